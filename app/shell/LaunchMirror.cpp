/*
 * Copies the plug-in's current settings into the user defaults, so that the stored keys agree with
 * what the plug-in reports. The delegate calls writeLaunchMirror once at launch, after refreshing
 * the snapshot and finding statistics available. A table pairs each key with a small function that
 * reads one value and brings it into range, and a single loop stores the results. The two latency
 * modes are not reported as such: they are worked out beforehand by comparing override sizes with
 * the device's own figures.
 */
#include "app/shell/LaunchMirror.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "app/engine/EngineClient.h"
#include "app/shell/Localization.h"
#include "protocol/Contract.h"

namespace shell {
namespace {

using platform::app::DefaultsValue;

// Widened to 64 bits before the comparison, so even the largest unsigned value yields 4096 and
// never a negative number.
std::int64_t atMost4096(std::uint32_t v) { return std::min<std::int64_t>(v, 4096); }

struct MirrorRow {
    const char* name;
    std::function<std::optional<DefaultsValue>()> value;  // nullopt: not written
};

// Fixes the stored type as a 64-bit integer, whatever integer width the getter returns.
DefaultsValue integer(std::int64_t v) { return DefaultsValue(v); }

}  // namespace

// With the override off, one flag sets both modes to 0 or 1. With it on, suppose the device
// latency is 128 and the resolved cursor latency 256: an override of 0 gives 0, 128 gives 1, 256
// gives 3 and 300 gives 2.
ReportedLatencyModes reportedLatencyModesFromSnapshot() {
    const std::uint32_t latFrames = QuorraToneRTVirtualLatencyOverrideFrames();
    const std::uint32_t safFrames = QuorraToneRTVirtualSafetyOverrideFrames();
    // The comparisons below use the capped sizes, so an override of 5000 is compared as 4096.
    const std::int64_t lat = atMost4096(latFrames), saf = atMost4096(safFrames);
    if (QuorraToneRTVirtualLatencySafetyOverrideEnabled() == 0) {
        const std::int64_t mirror = QuorraToneRTMirrorHardwareLatency() != 0 ? 1 : 0;
        return {mirror, mirror};
    }
    ReportedLatencyModes m;
    // The device's own latency is tested first: a value equal to both counts as the device's.
    if (latFrames == 0) m.latency = 0;
    else if (lat == QuorraToneRTOutputHardwareLatency()) m.latency = 1;
    else if (lat == QuorraToneRTResolvedFixedCursorLatencyFrames()) m.latency = 3;
    else m.latency = 2;
    // Safety has no cursor case, so its mode stays within 0 to 2.
    if (safFrames == 0) m.safety = 0;
    else if (saf == QuorraToneRTOutputHardwareSafetyOffset()) m.safety = 1;
    else m.safety = 2;
    return m;
}

void writeLaunchMirror(platform::app::UserDefaults& defaults) {
    // Read once before the table; the rows capture these locals by reference, which holds because
    // the table is used up inside this function.
    const ReportedLatencyModes modes = reportedLatencyModesFromSnapshot();
    const bool cursorAuto = QuorraToneRTFixedCursorLatencyAuto();
    const std::uint32_t routerMode = QuorraToneRTRouterMode();
    const auto pllFlag = [](bool on) { return integer(on ? 1 : 0); };

    const MirrorRow rows[] = {
        {"RTClockMode", [] { return integer(QuorraToneRTClockMode()); }},
        {"RTRateFallback", [] { return integer(QuorraToneRTRateFallbackPolicy()); }},
        {"RTSampleRateRequest",
         []() -> std::optional<DefaultsValue> {
             // Zero writes nothing, so a rate stored earlier survives.
             const std::uint32_t hz = QuorraToneRTSampleRateRequestHz();
             if (hz == 0) return std::nullopt;
             return integer(hz);
         }},
        {"RTPowerSavingTimeout", [] { return integer(QuorraToneRTIdleTimeout()); }},
        {"RT_MirrorLatency", [&] { return integer(modes.latency); }},
        {"RT_VirtualSafetyMode", [&] { return integer(modes.safety); }},
        {"RT_VirtualLatencyOverrideEnabled",
         [] { return DefaultsValue(QuorraToneRTVirtualLatencySafetyOverrideEnabled() != 0); }},
        {"RT_VirtualLatencyOverrideLatency", [] { return integer(atMost4096(QuorraToneRTVirtualLatencyOverrideFrames())); }},
        {"RT_VirtualLatencyOverrideSafety", [] { return integer(atMost4096(QuorraToneRTVirtualSafetyOverrideFrames())); }},
        {"RT_ReportedSafetyOffsetMode",
         [] {
             // Modes 0 and 1 pass; anything higher is stored as 0.
             const std::uint32_t mode = QuorraToneRTReportedSafetyOffsetMode();
             return integer(mode < 2 ? mode : 0);
         }},
        {"RT_ReportedSafetyOffset",
         [] { return integer(std::clamp<std::int64_t>(QuorraToneRTReportedSafetyOffsetFrames(), -4096, 4096)); }},
        {"RT_FixedCursorTargetEnabled", [&] { return DefaultsValue(!cursorAuto); }},
        {"RT_FixedCursorTargetFrames",
         [&] { return integer(cursorAuto ? 0 : atMost4096(QuorraToneRTFixedCursorLatencyFrames())); }},
        {"RT_LatencyStrategy",
         [] {
             const std::uint32_t s = QuorraToneRTLatencyStrategy();
             return integer(s == 0 ? 8 : s);
         }},
        {"RT_ConcealSlidingThreshold", [] { return integer(QuorraToneRTConcealSlidingThresholdFrames()); }},
        {"RT_CapAutoLeadMax", [] { return integer(QuorraToneRTCapAutoLeadMaxFrames()); }},
        {"RT_OutputBufferFrames",
         [] {
             // The render-only target is tested first. Its all-ones value is stored as -1, and the
             // ordinary target is then not consulted.
             if (QuorraToneRTRenderOnlyOutputBufferFramesTarget() == 0xFFFFFFFFu) return integer(-1);
             return integer(QuorraToneRTOutputBufferFramesTarget());
         }},
        {"RT_VirtualBufferFrames", [] { return integer(QuorraToneRTVirtualBufferFramesTarget()); }},
        {"RT_RouterMode", [&] { return integer(routerMode > 3 ? 0 : routerMode); }},
        {"RT_RouterPhaseOnly", [&] { return DefaultsValue(routerMode == 1); }},
        {"RT_PhaseOnlyOverlap", [] { return integer(QuorraToneRTPhaseOnlyOverlapFrames()); }},
        {"RT_RouterSnapOutputOffset", [] { return integer(QuorraToneRTRouterSnapOutputOffsetFrames()); }},
        {"RT_RouterSnapIngressOffset", [] { return integer(QuorraToneRTRouterSnapIngressOffsetFrames()); }},
        {"RT_InstantSync", [] { return integer(QuorraToneRTInstantSync()); }},
        {"RT_ClockPath",
         [] {
             // Out-of-range paths become 1, not 0 as for the router mode: 5 is stored as 1, while
             // 0, 1 and 2 are kept.
             const std::uint32_t path = QuorraToneRTClockPath();
             return integer(path > 2 ? 1 : path);
         }},
        {"RT_ClockPathDefaultHardCopyMigrated", [] { return DefaultsValue(true); }},
        {"RT_PllEnabled", [&] { return pllFlag(QuorraToneRTPllEnabled()); }},
        {"RT_PllLearningEnabled", [&] { return pllFlag(QuorraToneRTPllLearningEnabled()); }},
        {"RT_PllRateEnabled", [&] { return pllFlag(QuorraToneRTPllRateEnabled()); }},
        {"RT_PllPhaseEnabled", [&] { return pllFlag(QuorraToneRTPllPhaseEnabled()); }},
        {"RT_PllStrengthMultiplier",
         [] {
             double m = QuorraToneRTPllStrengthMultiplier();
             // This test precedes the cap, so infinity becomes 1.0 and not 8.0; an ordinary 12.0
             // is cut to 8.0.
             if (!std::isfinite(m) || m < 0.0) m = 1.0;
             return DefaultsValue(std::min(m, 8.0));
         }},
        {"RT_LockStableHoldMs",
         [] {
             const std::uint32_t ms = QuorraToneRTLockStableHoldMs();
             // Zero must be caught before the clamp, which would raise it to 50. So 0 gives 500,
             // 20 gives 50 and 9000 gives 6000.
             return integer(ms == 0 ? 500 : std::clamp<std::int64_t>(ms, 50, 6000));
         }},
        {"RT_OutputSwitchLockHoldMs",
         [] { return integer(std::min<std::int64_t>(QuorraToneRTOutputSwitchLockHoldMs(), 6000)); }},
        {"RTDriverMode",
         [] {
             const std::uint32_t mode = QuorraToneRTDriverMode();
             return integer(mode < 2 ? mode : 0);
         }},
        {"OPTIMIZER_Enabled", [] { return DefaultsValue(QuorraToneRTOptimizerEnabled()); }},
    };
    // Each getter runs here, when its row is reached, not when the table is built.
    for (const auto& row : rows)
        if (auto v = row.value()) defaults.set(defaultsKey(row.name), std::move(*v));
    // Band keys carry a number from 0 to kEqBandCount - 1, so they are built in a loop of their
    // own.
    for (std::uint32_t band = 0; band < rt::kEqBandCount; ++band)
        defaults.setFloat(defaultsKey("OPTIMIZER_EqGain_" + std::to_string(band)), QuorraToneRTOptimizerEqGain(band));
}

}  // namespace shell
