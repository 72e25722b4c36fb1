#pragma once
// The engine-setting rows' rules that need no toolkit: the sanitisers every path (field, stored
// value, read-back) shares, the saturating number parsers, the coefficient text, the reported
// latency resolution and its inverse, the hold window of the read-back, and the start-up seeding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::app {
class UserDefaults;
}

namespace settings {

// --- keys (the name after the "QuorraTone_" prefix) ---
namespace key {
inline constexpr const char* SampleRateRequest = "RTSampleRateRequest";
inline constexpr const char* ClockMode = "RTClockMode";
inline constexpr const char* RateFallback = "RTRateFallback";
inline constexpr const char* PowerSavingTimeout = "RTPowerSavingTimeout";
inline constexpr const char* RouterMode = "RT_RouterMode";
inline constexpr const char* RouterPhaseOnly = "RT_RouterPhaseOnly";
inline constexpr const char* VirtualBufferFrames = "RT_VirtualBufferFrames";
inline constexpr const char* OutputBufferFrames = "RT_OutputBufferFrames";
inline constexpr const char* ClockPath = "RT_ClockPath";
inline constexpr const char* ClockPathMigrated = "RT_ClockPathDefaultHardCopyMigrated";
inline constexpr const char* PllEnabled = "RT_PllEnabled";
inline constexpr const char* PllLearningEnabled = "RT_PllLearningEnabled";
inline constexpr const char* PllRateEnabled = "RT_PllRateEnabled";
inline constexpr const char* PllPhaseEnabled = "RT_PllPhaseEnabled";
inline constexpr const char* PllStrength = "RT_PllStrengthMultiplier";
inline constexpr const char* LockStableHoldMs = "RT_LockStableHoldMs";
inline constexpr const char* LockEnterConsecutivePolls = "RT_LockEnterConsecutivePolls";
inline constexpr const char* OutputSwitchLockHoldMs = "RT_OutputSwitchLockHoldMs";
inline constexpr const char* FixedTargetEnabled = "RT_FixedCursorTargetEnabled";
inline constexpr const char* FixedTargetFrames = "RT_FixedCursorTargetFrames";
inline constexpr const char* MirrorLatency = "RT_MirrorLatency";
inline constexpr const char* VirtualSafetyMode = "RT_VirtualSafetyMode";
inline constexpr const char* OverrideEnabled = "RT_VirtualLatencyOverrideEnabled";
inline constexpr const char* OverrideLatency = "RT_VirtualLatencyOverrideLatency";
inline constexpr const char* OverrideSafety = "RT_VirtualLatencyOverrideSafety";
inline constexpr const char* SafetyOffsetMode = "RT_ReportedSafetyOffsetMode";
inline constexpr const char* SafetyOffset = "RT_ReportedSafetyOffset";
inline constexpr const char* PllTuningEnabled = "RT_PllTuningEnabled";
inline constexpr const char* PhaseOnlyOverlap = "RT_PhaseOnlyOverlap";
inline constexpr const char* LowLatencyMode = "RT_LowLatencyMode";
inline constexpr const char* PhaseTargetFrames = "RT_PhaseTargetFrames";
inline constexpr const char* LatencyStrategy = "RT_LatencyStrategy";
inline constexpr const char* CapAutoLeadMax = "RT_CapAutoLeadMax";
inline constexpr const char* ConcealSlidingThreshold = "RT_ConcealSlidingThreshold";
inline constexpr const char* RouterSnapOutputOffset = "RT_RouterSnapOutputOffset";
inline constexpr const char* RouterSnapIngressOffset = "RT_RouterSnapIngressOffset";
inline constexpr const char* DeveloperExpanded = "RT_DeveloperExpanded";
inline constexpr const char* ExperimentalExpanded = "RT_ExperimentalExpanded";
inline constexpr const char* PllTuningExpanded = "RT_PllTuningExpanded";
}  // namespace key

// "RT_PllTune_<index>".
std::string pllTuneKey(std::uint32_t index);

// --- hold window of the read-back ---
inline constexpr double kReadBackHoldSeconds = 4.0;
// A change stamp in monotonic nanoseconds; empty until the control is first changed.
using Stamp = std::optional<std::int64_t>;
// True while a control changed at `stamp` is still held from the read-back.
bool heldAfterChange(const Stamp& stamp, std::int64_t nowNanos);

// --- sanitisers ---
// Negative, infinite or NaN → 1.0 (zero stays), at most 8.0.
double sanitizePllStrength(double v);
// ≤ 0 → 500, else clamped to 50..6000.
std::int64_t sanitizeLockStableHoldMs(std::int64_t ms);
// < 0 → 150, else at most 6000.
std::int64_t sanitizeOutputSwitchHoldMs(std::int64_t ms);
// The legacy lock-enter poll count (low 32 bits) in milliseconds: 0 → 50, else count × 50 at
// most 6000, computed without wrapping.
std::int64_t legacyLockPollsToMs(std::int64_t polls);
std::int64_t clampTo(std::int64_t v, std::int64_t lo, std::int64_t hi);
// Item tag of a strength: round(v × 100), halves away from zero.
int strengthTag(double sanitized);

// --- parsing in the C locale ---
// The leading integer of `text` (after blanks, an optional sign); text that is no number reads 0;
// a number beyond the 64-bit range saturates rather than wrapping or reading as 0.
std::int64_t parseSaturatingInteger(std::string_view text);
// The leading real of `text`; no number reads 0.0; out of range reads ±infinity or 0.0.
double parseReal(std::string_view text);

// "%.12f" without trailing zeros and point; a non-zero value that would print as 0 keeps its
// digits in exponent form instead.
std::string FormatPllTuneValue(double v);

// --- reported latency and safety ---
enum LatencyReportMode : int { kReportNone = 0, kReportMirror = 1, kReportCustom = 2, kReportFixedTarget = 3 };

struct DerivedModes {
    int latency = 0;
    int safety = 0;
};
struct ReportedValues {  // what the plug-in publishes
    bool overrideEnabled = false;
    std::uint32_t overrideLatency = 0, overrideSafety = 0;
    bool mirrorOn = false;
    std::uint32_t hardwareLatency = 0, hardwareSafety = 0;
    std::uint32_t resolvedFixedTarget = 0;
};
// The modes that produce what the plug-in reports (a value equal to the hardware's reads back as
// "Mirror Device").
DerivedModes deriveReportModes(const ReportedValues& r);

struct LatencyChoice {
    int latencyMode = 0, safetyMode = 0;
    std::int64_t customLatency = 0, customSafety = 0;  // already clamped 0..4096
    bool offsetPopup = true;
    int offsetTag = -1;              // -1 Auto, -2 Custom, else frames
    std::int64_t customOffset = 0;   // already clamped −4096..4096
    std::uint32_t hardwareLatency = 0, hardwareSafety = 0;
    // The fixed target the latency follows in mode 3: the chosen frames when set, else the
    // plug-in's resolved one.
    std::optional<std::uint32_t> fixedTargetFrames;
    std::uint32_t resolvedFixedTarget = 0;
};
struct LatencyResult {
    bool mirror = false, override = false;
    std::uint32_t latency = 0, safety = 0;
    std::uint32_t offsetMode = 0;
    std::int32_t offset = 0;
    bool offsetCustom = false;
};
LatencyResult resolveLatencyChoice(const LatencyChoice& c);

// --- start-up seeding ---
void SetIntegerDefaultIfMissing(platform::app::UserDefaults& d, std::string_view name, std::int64_t v);
void SetBoolDefaultIfMissing(platform::app::UserDefaults& d, std::string_view name, bool v);
// Copies the plug-in's live engine settings into the keys; without the statistics block, first
// carries the legacy keys over into their successors, then fills only the missing keys.
void syncDriverBackedDefaultsForStartup(platform::app::UserDefaults& d);

}  // namespace settings
