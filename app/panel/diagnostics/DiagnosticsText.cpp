/*
 * Builds the diagnostics panel's text blocks and decides how often they are due. The block
 * formatters read the engine through one getter per value, with no snapshot across them, and hand
 * the values to cFormat; only the build block works purely from its argument. updatePeriods turns
 * the refresh interval into tick counts, which dueGroups tests against the running tick number.
 * formattedStats finally joins the label texts into one string.
 */
#include "app/panel/diagnostics/DiagnosticsText.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/engine/EngineClient.h"
#include "app/panel/diagnostics/CFormat.h"

namespace diagnostics {
namespace {

// The bounds check lets a state number this table does not know fall back to `other` instead of
// reading past the array.
template <std::size_t N>
std::string_view nameAt(const std::array<std::string_view, N>& names, std::uint32_t value, std::string_view other) {
    return value < N ? names[value] : other;
}

std::int64_t ticksFor(double perSecond) {
    // An exact half goes up; a nonsense interval (0, negative, not finite) runs every tick.
    if (!std::isfinite(perSecond) || perSecond < 1.0) return 1;
    // The cap keeps the value within what llround can return: an interval of 1e-300 s would
    // otherwise ask for 1e300 ticks.
    return std::max<std::int64_t>(1, std::llround(std::min(perSecond, 1e6)));
}

std::string_view onOff(bool on) { return on ? "on" : "off"; }

}  // namespace

// The engine's number is the index into the table, so the order of the names must not change. A
// number of 3 or more shows "-".
std::string_view powerStateName(std::uint32_t state) {
    static constexpr std::array<std::string_view, 3> names{"Running", "Idling", "Sleeping"};
    return nameAt(names, state, "-");
}

std::string_view phaseLockName(std::uint32_t status) {
    static constexpr std::array<std::string_view, 3> names{"Stable", "Tracking", "Resetting"};
    return nameAt(names, status, "-");
}

// An unknown source reads "none", the same as source 0, unlike the two functions above, which show
// "-".
std::string_view underflowSourceName(std::uint32_t source) {
    static constexpr std::array<std::string_view, 5> names{"none", "fixed-cursor-miss", "startup-pad-deficit",
                                                           "payload-hard-miss", "carry-reserve-miss"};
    return nameAt(names, source, "none");
}

// Gives the number of ticks in about one second and in about a fifth of a second. At t = 1/30 s
// that is 30 and 6 ticks; at t = 0.5 s it is 2 and 1, since a period is never shorter than one
// tick. An unusable interval yields the default periods.
UpdatePeriods updatePeriods(double t) {
    if (!std::isfinite(t) || t <= 0) return {};
    return {ticksFor(1.0 / t), ticksFor(1.0 / (5.0 * t))};
}

// Any of the three change flags makes both groups due at once, whatever the tick. Otherwise each
// group waits for a multiple of its period: with slow = 30 and fast = 6, tick 12 refreshes only
// the fast group and tick 30 both. Tick 0 is due for both. The periods must not be zero, because
// they are divisors here.
DueGroups dueGroups(std::int64_t n, const UpdatePeriods& p, bool statsChanged, bool initChanged, bool underflowChanged) {
    if (statsChanged || initChanged) return {true, true};
    return {n % p.slow == 0 || underflowChanged, n % p.fast == 0 || underflowChanged};
}

std::string versionText(std::string_view version, std::string_view build) {
    // A build of 14 or more characters is cut to its first 12, while one of 13 is shown whole.
    if (build.size() >= 14) build = build.substr(0, 12);
    return cFormat("%@ (%@)", {version.empty() ? std::string_view("Unknown") : version,
                               build.empty() ? std::string_view("Unknown") : build});
}

std::string formatBuildBlock(const BuildInfo& info) {
    // An empty version counts as no driver, and the installed build number is then ignored.
    const bool installed = info.installedVersion && !info.installedVersion->empty();
    const std::string driver =
        installed ? versionText(*info.installedVersion, info.installedBuild.value_or("")) : "Not installed";
    // Without a bundled version the text falls back to "1.0.1", and an absent build becomes
    // "Unknown" inside versionText.
    const std::string bundled = versionText(info.bundledVersion.value_or("1.0.1"), info.bundledBuild.value_or(""));
    const std::string machine =
        info.machineIdentifier && !info.machineIdentifier->empty() ? *info.machineIdentifier : "Unknown";
    return cFormat("[Build]\nMode: %@\nApp: %@\nDriver: %@\nBundled Driver: %@\nMachine ID: %@",
                   {"Release", versionText(info.appVersion, info.appBuild), driver, bundled, machine});
}

std::string formatDriverBlock() {
    const std::uint32_t virtualRate = QuorraToneRTVirtualSampleRateHz();
    const std::uint32_t outputRate = QuorraToneRTOutputSampleRateHz();
    const std::uint32_t requestRate = QuorraToneRTSampleRateRequestHz();
    // The first nonzero rate wins: requested, then virtual, then output. The state below compares
    // only the virtual and output rates, so a request of 96000 with both of those at 48000 shows
    // "96000 Hz (Matched)".
    const std::uint32_t rate = requestRate != 0 ? requestRate : (virtualRate != 0 ? virtualRate : outputRate);
    // Zero is tested first, otherwise two rates of 0 would read as "Matched".
    const std::string_view rateState =
        virtualRate == 0 ? "Internal Quartz" : (virtualRate == outputRate ? "Matched" : "Mismatched");

    const std::uint32_t vTarget = QuorraToneRTVirtualBufferFramesTarget();
    const std::string vTargetText = vTarget == 0 ? std::string("Auto") : cFormat("%u", {vTarget});
    const std::uint32_t outputBuffer = QuorraToneRTOutputBufferFrames();
    const std::uint32_t callback = QuorraToneRTActiveCallbackFrames();
    // Mirroring takes precedence, so "manual" appears only when the override is on and mirroring
    // is off.
    const std::string_view latencyMode = QuorraToneRTMirrorHardwareLatency() != 0 ? "mirror"
                                         : QuorraToneRTVirtualLatencySafetyOverrideEnabled() != 0 ? "manual"
                                                                                                  : "zero";

    // Read once, because it also stands in for both latency figures while the host-time
    // measurement is not valid. In that case avg, p95 and Callback Phase all show the same number.
    const double phase = QuorraToneRTCallbackPhaseSamples();
    const bool hostValid = QuorraToneRTHostTimeLatencyValid();
    const double latencyAvg = hostValid ? QuorraToneRTHostTimeLatencyAvgSamples() : phase;
    const double latencyP95 = hostValid ? QuorraToneRTHostTimeLatencyP95Samples() : phase;
    const std::uint32_t phaseTarget = QuorraToneRTCallbackPhaseTargetFrames();
    // The all-ones value means there is no target and leaves the suffix out, whereas a target of 0
    // is printed. A target of 128 with an error of -3 gives "  Target: 128 (err=-3)".
    const std::string targetText =
        phaseTarget == 0xFFFFFFFFu
            ? std::string()
            : cFormat("  Target: %u (err=%+d)", {phaseTarget, std::int64_t{QuorraToneRTCallbackPhaseTargetErrorFrames()}});

    const std::uint64_t checks = QuorraToneRTSampleArrivalChecks();
    const std::uint64_t hits = QuorraToneRTSampleArrivalHits();
    // The two counters are read by separate calls, so hits may be ahead of checks. Without this
    // test 9 checks and 10 hits would wrap around to a huge unsigned count.
    const std::uint64_t misses = checks < hits ? 0 : checks - hits;
    // Before the first check the rate shows as 0.0 instead of dividing by zero.
    const double hitPercent = checks == 0 ? 0.0 : static_cast<double>(hits) * 100.0 / static_cast<double>(checks);

    // Arguments match conversions by position only. An argument of the wrong kind shows "?", but
    // two swapped numbers print without any sign of it, so add or move a conversion and its
    // argument together. The callback size falls back to the output buffer size while it is 0. The
    // pairs under Source Totals are events and then frames.
    return cFormat(
        "[Driver]\nRate: %u Hz (%@)\nIO Buffer: VTarget:%@  VProp:%u  Push:%u\n           Physical:%u  Callback:%u\n"
        "Virtual Lat/Saf: %u/%u (%@)\nPhysical Lat/Saf: %u/%u\n\n[Latency]\n"
        "Real Add Latency: avg %.2f / p95 %.2f Sample\nCallback Phase: %.2f%@\n\n[Underflow]\n"
        "Events: %u  Missing: %llu Sample\nBuckets: <=4:%llu  5-16:%llu  >=17:%llu\nReasons:\n"
        "        no-last-good: %llu\n        no-stock-credit: %llu\nConceal:\n        samples: %llu\n"
        "        recovered/exhausted: %llu/%llu\nLast Event:\n        source: %@\n"
        "        deficit: %llu, interval: %.1f ms\n        burst: %llu/%llu\nLast Deficit Source: %@\n"
        "Last Context:\n        render: %u\n        payload: %u/%u\n        carry: %u/%u\n        fixed: %u/%u\n"
        "Source Totals:\n        fixed: %llu/%llu\n        pad: %llu/%llu\n        payload: %llu/%llu\n"
        "        carry: %llu/%llu\nRisk/Click: %llu/%llu\nArrival Hit/Miss: %llu/%llu (%.1f%%)",
        {rate,
         rateState,
         vTargetText,
         QuorraToneRTObservedVirtualIOBufferFrames(),
         QuorraToneRTActiveVirtualPushFrames(),
         outputBuffer,
         callback != 0 ? callback : outputBuffer,
         QuorraToneRTOutputLatency(),
         QuorraToneRTOutputSafetyOffset(),
         latencyMode,
         QuorraToneRTOutputHardwareLatency(),
         QuorraToneRTOutputHardwareSafetyOffset(),
         latencyAvg,
         latencyP95,
         phase,
         targetText,
         QuorraToneRTUnderflowEventCount(),
         QuorraToneRTUnderflowDeficitFramesTotal(),
         QuorraToneRTUnderflowEventsDeficitLE4(),
         QuorraToneRTUnderflowEventsDeficit5To16(),
         QuorraToneRTUnderflowEventsDeficitGE17(),
         QuorraToneRTUnderflowHardMissNoLastGoodFrame(),
         QuorraToneRTUnderflowHardMissNoStockCredit(),
         QuorraToneRTConcealSamplesTotal(),
         QuorraToneRTConcealEventsRecovered(),
         QuorraToneRTConcealEventsExhausted(),
         underflowSourceName(QuorraToneRTUnderflowLastEventSource()),
         QuorraToneRTUnderflowLastDeficitFrames(),
         QuorraToneRTUnderflowLastIntervalMs(),
         QuorraToneRTUnderflowBurstCurrent(),
         QuorraToneRTUnderflowBurstMax(),
         underflowSourceName(QuorraToneRTUnderflowLastDeficitSource()),
         QuorraToneRTUnderflowLastRenderFrames(),
         QuorraToneRTUnderflowLastPayloadTakenFrames(),
         QuorraToneRTUnderflowLastPayloadFrames(),
         QuorraToneRTUnderflowLastCarryTakenFrames(),
         QuorraToneRTUnderflowLastWindowReserveFrames(),
         QuorraToneRTUnderflowLastFixedCopiedFrames(),
         QuorraToneRTUnderflowLastFixedMissingFrames(),
         QuorraToneRTUnderflowFixedCursorEvents(),
         QuorraToneRTUnderflowFixedCursorFrames(),
         QuorraToneRTUnderflowPadDeficitEvents(),
         QuorraToneRTUnderflowPadDeficitFrames(),
         QuorraToneRTUnderflowPayloadHardMissEvents(),
         QuorraToneRTUnderflowPayloadHardMissFrames(),
         QuorraToneRTUnderflowCarryMissEvents(),
         QuorraToneRTUnderflowCarryMissFrames(),
         QuorraToneRTUnderflowAudibleRiskEvents(),
         QuorraToneRTUnderflowAudibleClickEvents(),
         hits,
         misses,
         hitPercent});
}

// The caller supplies the elapsed time and the CPU figure; everything else is read from the
// engine. The CPU value is already a percentage and is printed unscaled, with "N/A" when there is
// none.
std::string formatStatusBlock(std::uint64_t elapsedSeconds, std::optional<float> cpuPercent) {
    const std::string state =
        cFormat("%@(%@)%@", {powerStateName(QuorraToneRTPowerState()), phaseLockName(QuorraToneRTPhaseLockStatus()),
                             QuorraToneRTObservedPowerSavingEnabled() != 0 ? " [PS]" : ""});
    // Both counters are held in locals so that the test for "None" and the printed numbers use the
    // same readings.
    const std::uint64_t outFailures = QuorraToneRTOutputSwitchFailureCount();
    const std::uint64_t rateFailures = QuorraToneRTRateSwitchFailureCount();
    const std::string errors = outFailures == 0 && rateFailures == 0
                                   ? std::string("None")
                                   : cFormat("Switch Failure (Out:%llu, Rate:%llu)", {outFailures, rateFailures});
    const std::string cpu = cpuPercent ? cFormat("%.2f%%", {*cpuPercent}) : std::string("N/A");
    // Engine loads are fractions of one: 0.125 becomes 12.5, shown as "12.5%".
    const auto pct = [](float load) { return static_cast<double>(load) * 100.0; };

    std::string text = cFormat(
        "[Status]\nElapsed: %u sec  %@\nErrors: %@\nLoad: Render %.1f%%  Callback %.1f%%\n"
        "      DSP %.1f%%  Control %.1f%%  CoreAudio %@",
        {elapsedSeconds, state, errors, pct(QuorraToneRTIoLoadAvg()), pct(QuorraToneRTCallbackLoadAvg()),
         pct(QuorraToneRTDspLoadAvg()), pct(QuorraToneRTControlLoadAvg()), cpu});
    // This piece and the next two start with their own newline, so the block ends without one.
    text += cFormat("\nControl: Run %.1f%%  Pub %.1f%%  Prop %.1f%%\n         Rate %.1f%%  Proxy %.1f%%  Other %.1f%%",
                    {pct(QuorraToneRTControlRuntimeLoadAvg()), pct(QuorraToneRTControlPublishLoadAvg()),
                     pct(QuorraToneRTControlPropertyLoadAvg()), pct(QuorraToneRTControlRateLoadAvg()),
                     pct(QuorraToneRTControlProxyLoadAvg()), pct(QuorraToneRTControlOtherLoadAvg())});
    text += cFormat(
        "\nRuntime: UI %.1f%%  Dev %.1f%%  Rate %.1f%%  Buf %.1f%%\n"
        "         Clock %.1f%%  LatSaf %.1f%%  PLL %.1f%%  DSP %.1f%%\n         Static %.1f%%  Other %.1f%%",
        {pct(QuorraToneRTRuntimeUiLoadAvg()), pct(QuorraToneRTRuntimeDeviceLoadAvg()),
         pct(QuorraToneRTRuntimeRateLoadAvg()), pct(QuorraToneRTRuntimeBufferLoadAvg()),
         pct(QuorraToneRTRuntimeClockLoadAvg()), pct(QuorraToneRTRuntimeLatSafLoadAvg()),
         pct(QuorraToneRTRuntimePllLoadAvg()), pct(QuorraToneRTRuntimeDspLoadAvg()),
         pct(QuorraToneRTRuntimeStaticLoadAvg()), pct(QuorraToneRTRuntimeOtherLoadAvg())});
    text += cFormat("\nDev: Alive %.1f%%  Resolve %.1f%%  Default %.1f%%\n     Virtual %.1f%%  Volume %.1f%%  Switch %.1f%%",
                    {pct(QuorraToneRTRuntimeDevAliveLoadAvg()), pct(QuorraToneRTRuntimeDevResolveLoadAvg()),
                     pct(QuorraToneRTRuntimeDevDefaultLoadAvg()), pct(QuorraToneRTRuntimeDevVirtualLoadAvg()),
                     pct(QuorraToneRTRuntimeDevVolumeLoadAvg()), pct(QuorraToneRTRuntimeDevSwitchLoadAvg())});
    return text;
}

std::string formatPllBlock() {
    // The learned rate is a scalar around 1, shown as its distance from 1 in parts per million:
    // 1.00002 gives "20.0000 ppm".
    const std::string learning = QuorraToneRTPllLearningEnabled()
                                     ? cFormat("%.4f ppm", {(QuorraToneRTLearnedBaseRateScalar() - 1.0) * 1'000'000.0})
                                     : std::string("off");
    const std::string flags = cFormat("Rate:%@ Phase:%@ Strength:%.2fx Lock:%ums Switch:%ums",
                                      {onOff(QuorraToneRTPllRateEnabled()), onOff(QuorraToneRTPllPhaseEnabled()),
                                       QuorraToneRTPllStrengthMultiplier(), QuorraToneRTLockStableHoldMs(),
                                       QuorraToneRTOutputSwitchLockHoldMs()});
    // Held in locals so that the total is the sum of the same two readings that are shown: +1.2500
    // and -0.5000 give +0.7500.
    const double ratePpm = QuorraToneRTObservedTrackingRatePpm();
    const double phasePpm = QuorraToneRTObservedTrackingPhasePpm();
    return cFormat("[PLL]\nLearning: %@\n%@\nRate/Phase: %+.4f / %+.4f ppm\nTotal: %+.4f ppm",
                   {learning, flags, ratePpm, phasePpm, ratePpm + phasePpm});
}

std::string formatSyncBlock() {
    const std::uint32_t mode = QuorraToneRTRouterMode();
    const std::uint32_t overlap = QuorraToneRTPhaseOnlyOverlapFrames();
    // The fixed cursor counts as in use when it is active now or when its latency is not
    // automatic.
    const bool fixed = QuorraToneRTFixedCursorActive() || !QuorraToneRTFixedCursorLatencyAuto();
    std::string_view modeText;
    // The order of these tests matters: mode 3 wins over the fixed cursor, which in turn hides
    // modes 1 and 2. Mode 0 and any unknown mode end up as "cap-window".
    if (mode == 3) modeText = "timeline-only";
    else if (fixed) modeText = "fixed-target";
    else if (mode == 2) modeText = "stock-overlap";
    else if (mode == 1) modeText = overlap != 0 ? "phase-only-overlap" : "phase-only";
    else modeText = "cap-window";
    // The overlap is given as a number only where neither mode 3 nor the fixed cursor applies.
    // Mode 2 with 32 frames reads "stock-overlap (overlap=32)", and with the fixed cursor
    // "fixed-target (overlap=inactive)".
    const std::string overlapText =
        mode == 3 || fixed ? std::string("overlap=inactive") : cFormat("overlap=%u", {overlap});
    // Only the saturation ratio is held to 0 to 100%; the two control effort figures below are
    // scaled but not limited.
    const double saturation = std::clamp(QuorraToneRTControlSaturationRatio() * 100.0, 0.0, 100.0);
    // The leading newline leaves a blank line above this block when formattedStats places it after
    // the PLL text.
    return cFormat(
        "\n[Sync]\nPhase: %.4f samples\np95/p99/max: %.2f/%.2f/%.2f samples\nControl p95/max: %.1f%%/%.1f%%\n"
        "Saturation: %.1f%% (%llu ev)\nRouter: %@ (%@)",
        {QuorraToneRTRelativePhaseError(), QuorraToneRTPhaseErrorP95Samples(), QuorraToneRTPhaseErrorP99Samples(),
         QuorraToneRTPhaseErrorMaxSamples(), QuorraToneRTControlEffortP95() * 100.0,
         QuorraToneRTControlEffortMax() * 100.0, saturation, QuorraToneRTControlSaturationEvents(), modeText,
         overlapText});
}

std::string formattedStats(const LabelTexts& t) {
    // The parts are views into `t`, which outlives them, so no label text is copied before the
    // final join. An empty part becomes a blank line.
    std::vector<std::string_view> parts;
    if (!t.build.empty()) {
        parts.push_back(t.build);
        parts.push_back("");
    }
    if (!t.elapsed.empty()) parts.push_back(t.elapsed);
    if (!t.status.empty()) parts.push_back(t.status);
    // This separator and the one after the driver text are added even when their neighbours are
    // empty. With only elapsed "E" and driver "D" the result is "E", a blank line, "D" and a
    // trailing newline.
    parts.push_back("");
    if (!t.driver.empty()) parts.push_back(t.driver);
    parts.push_back("");
    if (!t.pll.empty()) parts.push_back(t.pll);
    if (!t.sync.empty()) parts.push_back(t.sync);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\n';
        out += parts[i];
    }
    return out;
}

}  // namespace diagnostics
