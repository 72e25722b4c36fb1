/*
 * Turns engine-setting values between their forms: stored keys, typed text, popup tags and what
 * the plug-in reports. The sanitisers, parsers and formatter work on their arguments alone.
 * deriveReportModes and resolveLatencyChoice are near inverses, one reading modes out of reported
 * frames and the other turning chosen modes into frames. At start-up
 * syncDriverBackedDefaultsForStartup walks one seed table, whose live getters reuse the same
 * sanitisers and deriveReportModes, so seeded keys obey the same ranges as edited ones.
 */
#include "app/settings/SettingsRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/engine/EngineClient.h"
#include "app/shell/Localization.h"
#include "platform/app/UserDefaults.h"

namespace settings {

std::string pllTuneKey(std::uint32_t index) { return "RT_PllTune_" + std::to_string(index); }

// The limit is inclusive: stamped at 1 s, a control is still held at exactly 5 s and released just
// after. The caller must pass the same monotonic clock that made the stamp.
bool heldAfterChange(const Stamp& stamp, std::int64_t nowNanos) {
    if (!stamp) return false;
    return static_cast<double>(nowNanos - *stamp) <= kReadBackHoldSeconds * 1e9;
}

double sanitizePllStrength(double v) {
    // NaN has to be caught here, because std::min(NaN, 8.0) would hand the NaN back.
    if (!std::isfinite(v) || v < 0) return 1.0;
    return std::min(v, 8.0);
}

// Needs lo <= hi, otherwise std::clamp is undefined.
std::int64_t clampTo(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::clamp(v, lo, hi); }

// Small positive values go to the lower bound and not to the default: 20 gives 50, while 0 gives
// 500.
std::int64_t sanitizeLockStableHoldMs(std::int64_t ms) { return ms <= 0 ? 500 : clampTo(ms, 50, 6000); }

// Zero is a legal hold here, unlike in sanitizeLockStableHoldMs, so only negatives take the
// default.
std::int64_t sanitizeOutputSwitchHoldMs(std::int64_t ms) { return ms < 0 ? 150 : std::min<std::int64_t>(ms, 6000); }

std::int64_t legacyLockPollsToMs(std::int64_t polls) {
    // Keeping the low 32 bits makes a stored -1 read as 4294967295, which ends at the 6000 cap; 10
    // polls give 500 ms.
    const std::uint64_t p = static_cast<std::uint32_t>(polls);
    if (p == 0) return 50;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(p * 50u, 6000u));  // 2^32 × 50 fits in 64 bits
}

// Rounds because products can fall just short: 0.29 × 100 is slightly under 29 in binary and
// truncation would give tag 28. Expects sanitizePllStrength's output, so tags run from 0 to 800.
int strengthTag(double sanitized) { return static_cast<int>(std::lround(sanitized * 100.0)); }

namespace {
// Strips leading blanks only; trailing text needs no trimming because both parsers stop at the
// first character that doesn't fit.
std::string_view trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n')) t.remove_prefix(1);
    return t;
}
}  // namespace

std::int64_t parseSaturatingInteger(std::string_view text) {
    text = trimmed(text);
    // The sign is taken off by hand so that the digits can be read as an unsigned magnitude, which
    // has room for one more than the signed maximum.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Limiting the conversion to a counted run of digits leaves overflow as its only possible
    // failure: "12ab" reads 12, and a lone "-" has no digits and reads 0.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return 0;
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + digits, magnitude);
    (void)ptr;
    // The most negative integer has a magnitude of kMax + 1, so it takes the saturating branch and
    // still comes out exact. This also keeps the cast and negation below from overflowing.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (ec == std::errc::result_out_of_range || magnitude > static_cast<std::uint64_t>(kMax))
        return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

double parseReal(std::string_view text) {
    text = trimmed(text);
    // std::from_chars accepts a leading minus but not a plus. It also accepts "inf" and "nan", so
    // callers that need a finite number must sanitise the result.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    (void)ptr;
    if (ec == std::errc::invalid_argument) return 0.0;
    if (ec == std::errc::result_out_of_range) {
        // Too large in magnitude reads as infinity; too small as zero.
        const bool negative = !text.empty() && text.front() == '-';
        // A range error leaves v untouched, so the direction is taken from the exponent's sign:
        // "1e999" gives infinity, "-1e999" negative infinity and "1e-999" zero.
        std::size_t e = text.find_first_of("eE");
        const bool bigExponent = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] != '-';
        if (bigExponent) return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return 0.0;
    }
    return v;
}

std::string FormatPllTuneValue(double v) {
    // Large enough for the longest fixed form of a double: 309 integer digits, a sign, the point
    // and 12 decimals.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 12);
    std::string s(buf, r.ptr);
    // Zeros may be stripped only behind a decimal point. 0.5 goes from "0.500000000000" to "0.5",
    // and 10 stops at "10." and loses just the point, keeping its own zero.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // 1e-15 has no digit within 12 decimals and shrinks to "0"; the general form gives "1e-15",
    // which parseReal can read back.
    if (v != 0 && std::isfinite(v) && (s == "0" || s == "-0")) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 12);
        s.assign(buf, r.ptr);
    }
    return s;
}

// The order of the tests decides ties. Zero is tested first, so it reads as None even if the
// hardware also reports 0. Mirror comes before the fixed target, so a latency equal to both reads
// as Mirror. With an override of 512, hardware 256 and a fixed target of 512, the result is the
// fixed target.
DerivedModes deriveReportModes(const ReportedValues& r) {
    DerivedModes m;
    if (r.overrideEnabled) {
        const std::uint32_t l = std::min<std::uint32_t>(r.overrideLatency, 4096);
        const std::uint32_t s = std::min<std::uint32_t>(r.overrideSafety, 4096);
        if (r.overrideLatency == 0) m.latency = kReportNone;
        else if (l == r.hardwareLatency) m.latency = kReportMirror;
        else if (l == r.resolvedFixedTarget) m.latency = kReportFixedTarget;
        else m.latency = kReportCustom;
        if (r.overrideSafety == 0) m.safety = kReportNone;
        else if (s == r.hardwareSafety) m.safety = kReportMirror;
        else m.safety = kReportCustom;
    } else {
        // Without an override only the single mirror flag is left to go by, so both modes come out
        // equal.
        m.latency = m.safety = r.mirrorOn ? kReportMirror : kReportNone;
    }
    return m;
}

// Works out the frames for each mode first, then decides whether mirroring or an override carries
// them. A custom value of 0 reads back through deriveReportModes as None, since the frames alone
// can't tell the two apart.
LatencyResult resolveLatencyChoice(const LatencyChoice& c) {
    LatencyResult r;
    if (c.offsetPopup) {
        // Tag -1 gives mode 0 with offset 0, whereas tag 0 gives mode 1 with offset 0, so an
        // explicit zero stays distinct from Auto. Tag 64 gives mode 1 and 64 frames. Without the
        // popup, mode and offset keep their zeros.
        r.offsetMode = c.offsetTag != -1 ? 1u : 0u;
        if (c.offsetTag == -2) {
            r.offset = static_cast<std::int32_t>(clampTo(c.customOffset, -4096, 4096));
            r.offsetCustom = true;
        } else {
            r.offset = std::max(c.offsetTag, 0);
        }
    }
    switch (c.latencyMode) {
    case kReportCustom: r.latency = static_cast<std::uint32_t>(clampTo(c.customLatency, 0, 4096)); break;
    case kReportMirror: r.latency = c.hardwareLatency; break;
    // A chosen target of 0 frames counts as set and gives latency 0; only an empty optional falls
    // back to the resolved one.
    case kReportFixedTarget: r.latency = c.fixedTargetFrames.value_or(c.resolvedFixedTarget); break;
    default: r.latency = 0;
    }
    switch (c.safetyMode) {
    case kReportMirror: r.safety = c.hardwareSafety; break;
    case kReportCustom: r.safety = static_cast<std::uint32_t>(clampTo(c.customSafety, 0, 4096)); break;
    default: r.safety = 0;
    }
    // Mirroring needs both modes on Mirror. Mirror latency with no safety becomes an override
    // carrying the hardware latency and safety 0. With both on None, neither flag is set.
    r.mirror = c.latencyMode == kReportMirror && c.safetyMode == kReportMirror;
    r.override = (c.latencyMode != 0 || c.safetyMode != 0) && !r.mirror;
    return r;
}

// --- seeding ---

void SetIntegerDefaultIfMissing(platform::app::UserDefaults& d, std::string_view name, std::int64_t v) {
    const auto k = shell::defaultsKey(name);
    // Tests for presence, not value, so a stored 0 is kept.
    if (!d.exists(k)) d.setInteger(k, v);
}

void SetBoolDefaultIfMissing(platform::app::UserDefaults& d, std::string_view name, bool v) {
    const auto k = shell::defaultsKey(name);
    if (!d.exists(k)) d.setBool(k, v);
}

namespace {

enum class Kind { Integer, Bool, Real };
// One key to seed. A double carries all three kinds so that one table and one getter type suffice;
// write() converts it to the key's real type.
struct Seed {
    const char* name;
    Kind kind;
    double absent;  // the row default written into a missing key
    double (*live)();  // the plug-in's value, already in the key's range
};

std::int64_t outputBufferFromDriver() {
    // An all-ones render-only target is stored as -1, the same value the seed table uses when
    // nothing is known; otherwise the ordinary output buffer target is stored.
    return QuorraToneRTRenderOnlyOutputBufferFramesTarget() == 0xFFFFFFFFu
               ? -1
               : static_cast<std::int64_t>(QuorraToneRTOutputBufferFramesTarget());
}

ReportedValues reportedFromDriver() {
    // Filled by position, so the order must follow the fields of ReportedValues. Several
    // neighbours share a type, and swapping them would still compile.
    return {QuorraToneRTVirtualLatencySafetyOverrideEnabled() != 0,
            QuorraToneRTVirtualLatencyOverrideFrames(),
            QuorraToneRTVirtualSafetyOverrideFrames(),
            QuorraToneRTMirrorHardwareLatency() != 0,
            QuorraToneRTOutputHardwareLatency(),
            QuorraToneRTOutputHardwareSafetyOffset(),
            QuorraToneRTResolvedFixedCursorLatencyFrames()};
}

double u(std::uint32_t v) { return static_cast<double>(v); }

// clang-format off
const Seed kSeeds[] = {
    {key::LatencyStrategy, Kind::Integer, 8, [] { auto v = QuorraToneRTLatencyStrategy(); return u(v == 0 ? 8 : v); }},
    {key::MirrorLatency, Kind::Integer, 0, [] { return double(deriveReportModes(reportedFromDriver()).latency); }},
    {key::VirtualSafetyMode, Kind::Integer, 1, [] { return double(deriveReportModes(reportedFromDriver()).safety); }},
    {key::OverrideEnabled, Kind::Bool, 1, [] { return double(QuorraToneRTVirtualLatencySafetyOverrideEnabled() != 0); }},
    {key::OverrideLatency, Kind::Integer, 0, [] { return u(std::min<std::uint32_t>(QuorraToneRTVirtualLatencyOverrideFrames(), 4096)); }},
    {key::OverrideSafety, Kind::Integer, 0, [] { return u(std::min<std::uint32_t>(QuorraToneRTVirtualSafetyOverrideFrames(), 4096)); }},
    {key::SafetyOffsetMode, Kind::Integer, 0, [] { auto m = QuorraToneRTReportedSafetyOffsetMode(); return u(m > 1 ? 0 : m); }},
    {key::SafetyOffset, Kind::Integer, 0, [] { return double(clampTo(QuorraToneRTReportedSafetyOffsetFrames(), -4096, 4096)); }},
    {key::FixedTargetEnabled, Kind::Bool, 1, [] { return double(!QuorraToneRTFixedCursorLatencyAuto()); }},
    {key::FixedTargetFrames, Kind::Integer, 0, [] {
         // An automatic target is stored as 0 frames, matching the false that FixedTargetEnabled
         // gets from the same query.
         return QuorraToneRTFixedCursorLatencyAuto() ? 0.0 : u(std::min<std::uint32_t>(QuorraToneRTFixedCursorLatencyFrames(), 4096)); }},
    {key::ConcealSlidingThreshold, Kind::Integer, 512, [] { return u(QuorraToneRTConcealSlidingThresholdFrames()); }},
    {key::CapAutoLeadMax, Kind::Integer, 0, [] { return u(QuorraToneRTCapAutoLeadMaxFrames()); }},
    {key::OutputBufferFrames, Kind::Integer, -1, [] { return double(outputBufferFromDriver()); }},
    {key::VirtualBufferFrames, Kind::Integer, 0, [] { return u(QuorraToneRTVirtualBufferFramesTarget()); }},
    {key::RouterMode, Kind::Integer, 0, [] { auto m = QuorraToneRTRouterMode(); return u(m > 3 ? 0 : m); }},
    {key::RouterPhaseOnly, Kind::Integer, 0, [] { return double(QuorraToneRTRouterMode() == 1); }},
    {key::PhaseOnlyOverlap, Kind::Integer, 0, [] { return u(QuorraToneRTPhaseOnlyOverlapFrames()); }},
    {key::RouterSnapOutputOffset, Kind::Integer, 0, [] { return u(QuorraToneRTRouterSnapOutputOffsetFrames()); }},
    {key::RouterSnapIngressOffset, Kind::Integer, 0, [] { return u(QuorraToneRTRouterSnapIngressOffsetFrames()); }},
    {key::PowerSavingTimeout, Kind::Integer, 0, [] { return u(QuorraToneRTIdleTimeout()); }},
    {key::ClockPath, Kind::Integer, 1, [] { auto p = QuorraToneRTClockPath(); return u(p > 2 ? 1 : p); }},
    {key::ClockPathMigrated, Kind::Bool, 1, [] { return 1.0; }},
    {key::PllEnabled, Kind::Integer, 0, [] { return double(QuorraToneRTPllEnabled()); }},
    {key::PllLearningEnabled, Kind::Integer, 0, [] { return double(QuorraToneRTPllLearningEnabled()); }},
    {key::PllRateEnabled, Kind::Integer, 0, [] { return double(QuorraToneRTPllRateEnabled()); }},
    {key::PllPhaseEnabled, Kind::Integer, 0, [] { return double(QuorraToneRTPllPhaseEnabled()); }},
    {key::PllStrength, Kind::Real, 1.0, [] { return sanitizePllStrength(QuorraToneRTPllStrengthMultiplier()); }},
    {key::LockStableHoldMs, Kind::Integer, 500, [] { return double(sanitizeLockStableHoldMs(QuorraToneRTLockStableHoldMs())); }},
    {key::OutputSwitchLockHoldMs, Kind::Integer, 150, [] { return u(std::min<std::uint32_t>(QuorraToneRTOutputSwitchLockHoldMs(), 6000)); }},
};
// clang-format on

void write(platform::app::UserDefaults& d, const Seed& s, double v) {
    const auto k = shell::defaultsKey(s.name);
    switch (s.kind) {
    case Kind::Integer: d.setInteger(k, static_cast<std::int64_t>(v)); break;
    case Kind::Bool: d.setBool(k, v != 0); break;
    case Kind::Real: d.setDouble(k, v); break;
    }
}

// Older builds stored the router mode as a phase-only flag and the lock hold as a poll count.
// They are carried over before the defaults fill the new keys, or they could never be read.
void migrateLegacyKeys(platform::app::UserDefaults& d) {
    const auto phaseOnly = shell::defaultsKey(key::RouterPhaseOnly);
    // An existing new key wins over the flag, so the carry-over can't overwrite a later choice.
    // The old flag stays in place.
    if (!d.exists(shell::defaultsKey(key::RouterMode)) && d.exists(phaseOnly))
        d.setInteger(shell::defaultsKey(key::RouterMode), d.integer(phaseOnly) != 0 ? 1 : 0);
    // A stored count of 10 becomes 500 ms and 200 becomes 6000 ms. The conversion already yields
    // 50 to 6000, so the sanitiser passes it through unchanged.
    const auto polls = shell::defaultsKey(key::LockEnterConsecutivePolls);
    if (!d.exists(shell::defaultsKey(key::LockStableHoldMs)) && d.exists(polls))
        d.setInteger(shell::defaultsKey(key::LockStableHoldMs),
                     sanitizeLockStableHoldMs(legacyLockPollsToMs(d.integer(polls))));
}

}  // namespace

void syncDriverBackedDefaultsForStartup(platform::app::UserDefaults& d) {
    // Refreshed before availability is asked, so that the check and the getters that follow work
    // from a current snapshot.
    QuorraToneRTUpdateStatsSnapshot();
    if (QuorraToneRTIsStatsAvailable()) {
        // The plug-in's values replace existing keys too. The successors of the legacy keys then
        // exist, so a later start without statistics won't migrate over them.
        for (const auto& s : kSeeds) write(d, s, s.live());
        return;
    }
    // Keys filled by the migration count as present in the loop below, which therefore leaves them
    // alone.
    migrateLegacyKeys(d);
    for (const auto& s : kSeeds)
        if (!d.exists(shell::defaultsKey(s.name))) write(d, s, s.absent);
}

}  // namespace settings
