#pragma once
// The engine settings of the plug-in that the application can change: a setter and a getter
// each. A setter sanitises, writes in one transaction and returns whether the write happened; a
// getter reads the snapshot and returns its default while the snapshot is unavailable.

#include <cstdint>

#include "app/engine/SettingsTable.h"
#include "protocol/Contract.h"

#define QUORRA_DECLARE_VALUE_SETTER(Name, field, rule, reset) bool QuorraToneRTSet##Name(std::uint32_t value);
#define QUORRA_DECLARE_FLAG_SETTER(Name, field, reset) bool QuorraToneRTSet##Name(bool on);
#define QUORRA_DECLARE_FIXED_SETTER(Name, field, value, reset) bool QuorraToneRTSet##Name();
#define QUORRA_DECLARE_VALUE_GETTER(Name, Type, field, unavailable, rule) Type QuorraToneRT##Name();
#define QUORRA_DECLARE_FLAG_GETTER(Name, field) bool QuorraToneRT##Name();
#define QUORRA_DECLARE_PAIR_GETTER(Name, Type, effective, request, valid, fallback) Type QuorraToneRT##Name();
QUORRA_VALUE_SETTERS(QUORRA_DECLARE_VALUE_SETTER)
QUORRA_FLAG_SETTERS(QUORRA_DECLARE_FLAG_SETTER)
QUORRA_FIXED_SETTERS(QUORRA_DECLARE_FIXED_SETTER)
QUORRA_VALUE_GETTERS(QUORRA_DECLARE_VALUE_GETTER)
QUORRA_FLAG_GETTERS(QUORRA_DECLARE_FLAG_GETTER)
QUORRA_PAIR_GETTERS(QUORRA_DECLARE_PAIR_GETTER)
#undef QUORRA_DECLARE_VALUE_SETTER
#undef QUORRA_DECLARE_FLAG_SETTER
#undef QUORRA_DECLARE_FIXED_SETTER
#undef QUORRA_DECLARE_VALUE_GETTER
#undef QUORRA_DECLARE_FLAG_GETTER
#undef QUORRA_DECLARE_PAIR_GETTER

// --- setters of their own shape ---

// min(channel, 126) rounded down to even; patches the snapshot's base while it is available.
bool QuorraToneRTSetOutputChannelBase(std::uint32_t channel);
// 0 is refused; else clamped to 16..4096, with `resetGeneration`; then sets the virtual device's
// buffer size in the output, input and global scopes. True when the write or any of the three
// property sets succeeded.
bool QuorraToneRTSetVirtualBufferFrames(std::uint32_t frames);
// 0 automatic, 1..15 become 16, above 4096 becomes 4096; clears the half-of-virtual rule.
bool QuorraToneRTSetOutputBufferFrames(std::uint32_t frames);
// The real output's buffer follows half of the virtual block.
bool QuorraToneRTSetOutputBufferHalfOfVirtual();
// Above 3 becomes 0; writes the legacy phase-only flag with it.
bool QuorraToneRTSetRouterMode(std::uint32_t mode);
bool QuorraToneRTSetRouterPhaseOnlyMode(bool on);
// Each frame count above 4096 becomes 4096.
bool QuorraToneRTSetVirtualLatencySafetyOverride(bool enabled, std::uint32_t latencyFrames, std::uint32_t safetyFrames);
// Mode above 1 becomes 0; frames clamped to -4096..4096.
bool QuorraToneRTSetReportedSafetyOffset(std::uint32_t mode, std::int32_t frames);
// Patches request and effective in the snapshot and marks it available.
bool QuorraToneRTSetPllEnabled(bool on);
// Negative (not -0), infinite or NaN becomes 1.0; above 8 becomes 8.
bool QuorraToneRTSetPllStrengthMultiplier(double multiplier);
// 0 becomes 500, else clamped to 50..6000. Patches request and effective, marks available.
bool QuorraToneRTSetLockStableHoldMs(std::uint32_t ms);
// Above 6000 becomes 6000. Patches request and effective, marks available.
bool QuorraToneRTSetOutputSwitchLockHoldMs(std::uint32_t ms);
// Index above 15, or a value that is not finite and positive, is refused.
bool QuorraToneRTSetPllTuningParam(std::uint32_t index, double value);
// Tuning off and the 16 built-in coefficients.
bool QuorraToneRTResetPllTuningDefaults();
// Band above 6 or a non-finite gain is refused; the gain is clamped to -12..+12 dB.
bool QuorraToneRTSetOptimizerEqGain(std::uint32_t band, float gainDb);
// Stores the heartbeat (ms since 1970) and marks the panel process active.
bool QuorraToneRTPostUIHeartbeat(std::uint64_t unixMillis);
// One-shot requests, acknowledged by the plug-in in capStockClearAck / phaseTargetApplyAck.
bool QuorraToneRTClearCapStock();
// Frames above 4095 become 4095.
bool QuorraToneRTApplyPhaseTarget(std::uint32_t frames);
// The gain path has a single mode: nothing to write.
bool QuorraToneRTSetGainPathMode(std::uint32_t mode);
// Reads and clears the plug-in's sticky clip flags. Null pointers: false, nothing touched.
bool QuorraToneRTReadOptimizerClipped(bool* left, bool* right);

// --- getters of their own shape ---

std::uint32_t QuorraToneRTVirtualBufferFrames();
bool QuorraToneRTRouterPhaseOnlyMode();
bool QuorraToneRTBlockTimingServoEnabled();
bool QuorraToneRTFixedCursorLatencyAuto();
std::uint32_t QuorraToneRTResolvedFixedCursorLatencyFrames();
std::uint32_t QuorraToneRTLockStableHoldMs();
std::uint32_t QuorraToneRTOutputSwitchLockHoldMs();
double QuorraToneRTPllTuningParam(std::uint32_t index);
float QuorraToneRTOptimizerEqGain(std::uint32_t band);

namespace engine {

// The contract's numbers, so that the application sanitises with the plug-in's.
inline constexpr auto kPllTuningParamCount = static_cast<std::uint32_t>(rt::kServoTuningCount);
inline constexpr const auto& kPllTuningDefaults = rt::kServoTuningDefaults;
inline constexpr std::uint32_t kEqBandCount = rt::kEqBandCount;

}  // namespace engine
