#pragma once
// The router's settings, one row each: the host-storage key, the member in use, the block fields
// it seeds, the rule a stored value passes, the rule a run-time request passes, the load notice,
// the row's place among the reset's writes, and the step of the control pass that takes it.
// Rows stand in load order. Every operation on settings walks this table:
//   load from host storage  rows with a load rule, in row order;
//   reset to defaults       every row, in reset-position order (storage) and into its fields;
//   block seeding           every row's fields;
//   run-time take           the rows of one take step, in row order (ByHand rows are taken by
//                           the control pass's own code, which looks their rows up by key).

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "driver/router/RouterSettings.h"
#include "protocol/Contract.h"
#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"

namespace driver::router {

// Where in the control pass a row's request is taken.
enum class TakeStep : std::uint8_t {
    ByHand,     // by the pass's own code (a rule or a consequence of its own), or not at run time
    Servo,      // the clock servo's settings
    Reporting,  // reported latency and safety overrides, right after the servo's
    Optimizer,  // the signal chain's settings
    Buffers,    // the conceal, lead and buffer settings, after the latency strategy
};

template <class T>
using Rule = std::optional<T> (*)(T);  // nullopt: the value is not taken

template <class T>
struct ScalarSetting {
    const char* key;
    T RouterSettings::*member;
    std::array<T RTDirectStats::*, 2> fields;  // seeded and reset; the first is the request taken at run time
    Rule<T> load;                              // null: never loaded; a load gives the construction value
    Rule<T> request;                           // null: the load rule
    const char* logName;                       // "loaded <name>=<value>" when loaded; null: silent
    std::uint8_t resetPosition;
    TakeStep take = TakeStep::ByHand;
    bool writeBack = false;          // the sanitised request is written back into the first field
    const char* updated = nullptr;   // notice text before the value when the pass takes a change
    T tolerance{};                   // a smaller change is none
    T (*published)(T) = nullptr;     // how seeding shows the value in use; null: as it is
    std::optional<T> (*whenAbsent)(const StorageHandle&) = nullptr;  // a legacy key standing in
    bool resetSkipsTwin = false;     // the second field belongs to the output callback after a reset
};

template <class T, std::size_t N>
struct IndexedSetting {
    const char* key;  // the prefix of the keys: the index follows in decimal
    std::array<T, N> RouterSettings::*member;
    T (RTDirectStats::*field)[N];
    Rule<T> load;
    std::optional<T> (*request)(T value, std::size_t index);
    std::uint8_t resetPosition;
    TakeStep take;
    bool writeBack;
    T tolerance;
};

using U32Setting = ScalarSetting<std::uint32_t>;
using I32Setting = ScalarSetting<std::int32_t>;
using F64Setting = ScalarSetting<double>;
using ServoTableSetting = IndexedSetting<double, rt::kServoTuningCount>;
using EqGainSetting = IndexedSetting<float, rt::kEqBandCount>;
using SettingRow = std::variant<U32Setting, I32Setting, F64Setting, ServoTableSetting, EqGainSetting>;

namespace rules {

using U32 = std::uint32_t;

constexpr std::optional<U32> asStored(U32 v) { return v; }
constexpr std::optional<U32> asBool(U32 v) { return v != 0 ? 1u : 0u; }
template <U32 Limit>
constexpr std::optional<U32> below(U32 v) {
    return v < Limit ? std::optional<U32>(v) : std::nullopt;
}
template <U32 Max, U32 Replacement>
constexpr std::optional<U32> replaceAbove(U32 v) {
    return v > Max ? Replacement : v;
}
template <U32 Max>
constexpr std::optional<U32> atMost(U32 v) {
    return v > Max ? Max : v;
}
template <U32 Min, U32 Max>
constexpr std::optional<U32> clampTo(U32 v) {
    return v < Min ? Min : (v > Max ? Max : v);
}
// 0 is automatic; otherwise 16..4096.
constexpr std::optional<U32> bufferFrames(U32 v) { return v == 0 ? 0u : *clampTo<16, 4096>(v); }
// Automatic (half the push size) kept; otherwise as a buffer size.
constexpr std::optional<U32> bufferFramesOrHalf(U32 v) { return v == kRTAutomaticOrUnresolved ? v : *bufferFrames(v); }
constexpr std::optional<U32> framesOrAutomatic(U32 v) { return v == kRTAutomaticOrUnresolved ? v : *atMost<4096>(v); }
// First channel of a stereo pair.
constexpr std::optional<U32> channelBase(U32 v) { return v >= 126 ? 126u : (v & ~1u); }
// A request of 0 asks for the default hold; a stored 0 is the shortest.
constexpr std::optional<U32> lockHoldRequest(U32 v) { return v == 0 ? 500u : *clampTo<50, 6000>(v); }
constexpr std::optional<U32> leadCap(U32 v) { return v > rt::kAutoLeadCapMaxFrames ? rt::kAutoLeadCapMaxFrames : v; }
constexpr U32 latencyShown(U32 v) { return v == kRTAutomaticOrUnresolved ? 8u : v; }

constexpr std::optional<std::int32_t> safetyOffset(std::int32_t v) { return v < -4096 ? -4096 : (v > 4096 ? 4096 : v); }

inline std::optional<double> strength(double v) {
    if (!std::isfinite(v) || v < 0.0) return 1.0;
    return v > 8.0 ? 8.0 : v;
}
inline std::optional<double> finiteOnly(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }
inline std::optional<double> finiteOrBuiltin(double v, std::size_t index) {
    return std::isfinite(v) ? v : rt::kServoTuningDefaults[index];
}
inline std::optional<float> eqGain(float v) { return rt::clampEqGainDb(v); }
inline std::optional<float> eqGainRequest(float v, std::size_t) { return rt::clampEqGainDb(v); }

// The hold a legacy "LockEnterConsecutivePolls" count stands for, when "LockStableHoldMs" is absent.
std::optional<U32> lockHoldFromLegacyPolls(const StorageHandle& storage);

}  // namespace rules

namespace settings_table {

using RS = RouterSettings;
using B = RTDirectStats;
using namespace rules;
using enum TakeStep;

// clang-format off
inline constexpr SettingRow kRows[] = {
    // key, member, fields, load rule, request rule (null: load), load notice, reset position, take, write back, notice
    U32Setting{"IdleTimeout", &RS::idleTimeout, {&B::idleTimeout}, asStored, nullptr, "idleTimeout", 28},
    U32Setting{"DriverMode", &RS::driverMode, {&B::driverMode}, below<2>, nullptr, "driverMode", 29},
    U32Setting{"ClockMode", &RS::clockMode, {&B::clockMode}, below<3>, replaceAbove<2, 0>, "clockMode", 0},
    U32Setting{"RateFallbackPolicy", &RS::rateFallbackPolicy, {&B::rateFallbackPolicy}, below<2>, replaceAbove<1, 0>,
               "rateFallbackPolicy", 1},
    U32Setting{"MirrorLatency", &RS::mirrorLatency, {&B::mirrorHardwareLatency}, asStored, nullptr, "mirrorLatency", 26},
    U32Setting{"LatencyStrategy", &RS::latencyStrategy, {&B::latencyStrategy}, asStored, nullptr, "latencyStrategy", 3,
               ByHand, false, nullptr, 0u, latencyShown},
    U32Setting{"ConcealSlidingThresholdFrames", &RS::concealSlidingThresholdFrames, {&B::concealSlidingThresholdFrames},
               atMost<512>, nullptr, "concealSlidingThreshold", 4, Buffers, true, "conceal sliding threshold updated: "},
    U32Setting{"CapAutoLeadMaxFrames", &RS::capAutoLeadMaxFrames, {&B::capAutoLeadMaxFrames}, leadCap, nullptr,
               "capAutoLeadMaxFrames", 5, Buffers, true, "cap auto lead max updated: "},
    U32Setting{"OutputBufferFrames", &RS::outputBufferFrames, {&B::outputBufferFramesTarget}, bufferFrames, nullptr,
               "outputBufferFrames", 6, Buffers, true, "output buffer request updated: "},
    U32Setting{"OutputChannelBase", &RS::outputChannelBase, {&B::outputChannelBase, &B::outputChannelBaseEffective},
               channelBase, nullptr, "outputChannelBase", 7, Buffers, true, "output channel base updated: ", 0u, nullptr,
               nullptr, true},
    U32Setting{"RenderOnlyOutputBufferFrames", &RS::renderOnlyOutputBufferFrames, {&B::renderOnlyOutputBufferFramesTarget},
               bufferFramesOrHalf, nullptr, "renderOnlyOutputBufferFrames", 8, Buffers, true,
               "render-only output buffer request updated: "},
    U32Setting{"VirtualLatencyOverrideEnabled", &RS::virtualLatencyOverrideEnabled, {&B::virtualLatencyOverrideEnabled},
               asBool, nullptr, nullptr, 9, Reporting, true},
    U32Setting{"VirtualLatencyFrames", &RS::virtualLatencyFrames, {&B::virtualLatencyOverrideFrames}, atMost<4096>, nullptr,
               nullptr, 10, Reporting, true},
    U32Setting{"VirtualSafetyFrames", &RS::virtualSafetyFrames, {&B::virtualSafetyOverrideFrames}, atMost<4096>, nullptr,
               nullptr, 11, Reporting, true},
    U32Setting{"ReportedSafetyOffsetMode", &RS::reportedSafetyOffsetMode,
               {&B::reportedSafetyOffsetMode, &B::reportedSafetyOffsetModeEffective}, replaceAbove<1, 0>, nullptr, nullptr,
               12, Reporting, true},
    I32Setting{"ReportedSafetyOffsetFrames", &RS::reportedSafetyOffsetFrames,
               {&B::reportedSafetyOffsetFrames, &B::resolvedReportedSafetyOffsetFrames}, safetyOffset, nullptr, nullptr, 13,
               Reporting, true},
    U32Setting{"FixedCursorLatencyFrames", &RS::fixedCursorLatencyFrames, {&B::fixedCursorLatencyFrames}, framesOrAutomatic,
               nullptr, "fixedCursorLatencyFrames", 14, Reporting, true},
    U32Setting{"PhaseOnlyOverlapFrames", &RS::phaseOnlyOverlapFrames,
               {&B::phaseOnlyOverlapFramesRequest, &B::phaseOnlyOverlapFramesEffective}, atMost<64>, nullptr,
               "phaseOnlyOverlapFrames", 15, ByHand, true},
    U32Setting{"RouterMode", &RS::routerMode, {&B::routerModeRequest, &B::routerModeEffective}, replaceAbove<3, 0>, nullptr,
               "routerMode", 16},
    U32Setting{"InstantSync", &RS::instantSync, {&B::instantSyncRequest, &B::instantSyncEffective}, replaceAbove<2, 1>,
               nullptr, "instantSync", 32, ByHand, true, "instantSync updated to "},
    U32Setting{"ClockPath", &RS::clockPath, {&B::clockPathRequest, &B::clockPathEffective}, replaceAbove<2, 1>, nullptr,
               "clockPath", 17, Servo, true},
    U32Setting{"PllEnabled", &RS::pllEnabled, {&B::pllEnabledRequest, &B::pllEnabledEffective}, asBool, nullptr, nullptr, 18,
               Servo, true},
    U32Setting{"PllLearningEnabled", &RS::pllLearningEnabled, {&B::pllLearningEnabledRequest, &B::pllLearningEnabledEffective},
               asBool, nullptr, nullptr, 19, Servo, true},
    U32Setting{"PllRateEnabled", &RS::pllRateEnabled, {&B::pllRateEnabledRequest, &B::pllRateEnabledEffective}, asBool,
               nullptr, nullptr, 20, Servo, true},
    U32Setting{"PllPhaseEnabled", &RS::pllPhaseEnabled, {&B::pllPhaseEnabledRequest, &B::pllPhaseEnabledEffective}, asBool,
               nullptr, nullptr, 21, Servo, true},
    F64Setting{"PllStrengthMultiplier", &RS::pllStrengthMultiplier,
               {&B::pllStrengthMultiplierRequest, &B::pllStrengthMultiplierEffective}, strength, nullptr, nullptr, 22, Servo,
               true, nullptr, 1e-6},
    U32Setting{"LockStableHoldMs", &RS::lockStableHoldMs, {&B::lockStableHoldMsRequest, &B::lockStableHoldMsEffective},
               clampTo<50, 6000>, lockHoldRequest, nullptr, 23, Servo, true, nullptr, 0u, nullptr, lockHoldFromLegacyPolls},
    U32Setting{"OutputSwitchLockHoldMs", &RS::outputSwitchLockHoldMs,
               {&B::outputSwitchLockHoldMsRequest, &B::outputSwitchLockHoldMsEffective}, atMost<6000>, nullptr, nullptr, 24,
               Servo, true},
    U32Setting{"PllTuningEnabled", &RS::pllTuningEnabled, {&B::pllTuningEnabled}, asBool, nullptr, nullptr, 25, Servo, true},
    ServoTableSetting{"PllTune_", &RS::pllTuningParams, &B::pllTuningParams, finiteOnly, finiteOrBuiltin, 33, Servo, true,
                      1e-12},
    U32Setting{"OptimizerEnabled", &RS::optimizerEnabled, {&B::optimizerEnabled}, asStored, nullptr, "optimizerEnabled", 30,
               Optimizer},
    U32Setting{"OptimizerModules", &RS::optimizerModules, {&B::optimizerModules}, asStored, nullptr, "optimizerModules", 31,
               Optimizer},
    EqGainSetting{"OptimizerEqGain_", &RS::optimizerEqGainDb, &B::optimizerEqGainDb, eqGain, eqGainRequest, 34, Optimizer,
                  false, 0.001f},
    U32Setting{"LockedSampleRateHz", &RS::lockedSampleRateHz, {&B::sampleRateRequestHz}, asStored, nullptr,
               "lockSampleRateHz", 2},
    U32Setting{"PreSyncMode", &RS::preSyncMode, {&B::preSyncMode}, nullptr, nullptr, nullptr, 27},
};
// clang-format on

}  // namespace settings_table

using settings_table::kRows;
inline constexpr std::size_t kSettingCount = std::size(kRows);

// The row of `key`; a key without a row of that type does not compile.
template <class Row>
consteval const Row& setting(std::string_view key) {
    // holds_alternative and get rather than get_if: a pointer test is no constant expression
    // under the null-pointer sanitizer.
    for (const auto& row : kRows)
        if (std::holds_alternative<Row>(row) && key == std::get<Row>(row).key) return std::get<Row>(row);
    throw "no setting of this type has that key";
}
consteval const U32Setting& u32Setting(std::string_view key) { return setting<U32Setting>(key); }

// Reads a row's request from the block through its rule; where the row says so, the sanitised
// value is written back (while the field still holds what was read).
template <class T>
std::optional<T> readRequest(RTDirectStats& block, const ScalarSetting<T>& row) {
    T& field = block.*row.fields[0];
    const T read = rt::load(field);
    const auto value = (row.request ? row.request : row.load)(read);
    if (value && row.writeBack) rt::writeBackIfUnchanged(field, read, *value);
    return value;
}

// Takes the requests of every row of `step`: each request passes its row's rule (and is written
// back where the row says so); a changed value is taken, persisted and noticed.
void takeRequests(TakeStep step, RouterSettings& settings, RTDirectStats& block, const StorageHandle& storage);

// The same for one row taken by hand; returns whether the value in use changed.
bool takeRequest(const U32Setting& row, RouterSettings& settings, RTDirectStats& block, const StorageHandle& storage);

}  // namespace driver::router
