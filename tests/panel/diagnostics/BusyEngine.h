#pragma once
// The statistics of a busy engine as the plug-in would publish them, for the diagnostics tests.

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/engine/support/FieldByName.h"

namespace diagtest {

using Pokes = std::vector<std::pair<const char*, enginetest::FieldValue>>;

// A busy engine: every value distinct, mostly binary fractions so the golden texts need no
// rounding guesses.
inline const Pokes kBusyEngine = {
    {"sampleRateRequestHz", 0u}, {"virtualSampleRateHz", 48000u}, {"outputSampleRateHz", 44100u},
    {"virtualBufferFramesTarget", 0u}, {"observedVirtualIOBufferFrames", 512u}, {"activeVirtualPushFrames", 256u},
    {"outputBufferFrames", 128u}, {"activeCallbackFrames", 0u}, {"outputLatency", 24u}, {"outputSafetyOffset", 16u},
    {"mirrorHardwareLatency", 0u}, {"virtualLatencyOverrideEnabled", 1u}, {"outputHardwareLatency", 30u},
    {"outputHardwareSafetyOffset", 12u}, {"hostTimeLatencyValid", 1u}, {"hostTimeLatencyAvgSamples", 12.5},
    {"hostTimeLatencyP95Samples", 20.75}, {"callbackPhaseValid", 1u}, {"callbackPhaseSamples", 3.5},
    {"callbackPhaseTargetFrames", 64u}, {"callbackPhaseTargetErrorFrames", std::int32_t{-3}},
    {"underflowEventCount", std::uint64_t{7}}, {"underflowDeficitFramesTotal", std::uint64_t{100}},
    {"underflowEventsDeficitLE4", std::uint64_t{4}}, {"underflowEventsDeficit5To16", std::uint64_t{2}},
    {"underflowEventsDeficitGE17", std::uint64_t{1}}, {"underflowHardMissNoLastGoodFrame", std::uint64_t{5}},
    {"underflowHardMissNoStockCredit", std::uint64_t{6}}, {"concealSamplesTotal", std::uint64_t{70}},
    {"concealEventsRecovered", std::uint64_t{3}}, {"concealEventsExhausted", std::uint64_t{1}},
    {"underflowLastEventSource", 2u}, {"underflowLastDeficitFrames", std::uint64_t{9}},
    {"underflowLastIntervalMs", 12.5}, {"underflowBurstCurrent", std::uint64_t{2}},
    {"underflowBurstMax", std::uint64_t{4}}, {"underflowLastDeficitSource", 9u}, {"underflowLastRenderFrames", 128u},
    {"underflowLastPayloadTakenFrames", 100u}, {"underflowLastPayloadFrames", 120u},
    {"underflowLastCarryTakenFrames", 10u}, {"underflowLastWindowReserveFrames", 20u},
    {"underflowLastFixedCopiedFrames", 30u}, {"underflowLastFixedMissingFrames", 40u},
    {"underflowFixedCursorEvents", std::uint64_t{11}}, {"underflowFixedCursorFrames", std::uint64_t{12}},
    {"underflowPadDeficitEvents", std::uint64_t{13}}, {"underflowPadDeficitFrames", std::uint64_t{14}},
    {"underflowPayloadHardMissEvents", std::uint64_t{15}}, {"underflowPayloadHardMissFrames", std::uint64_t{16}},
    {"underflowCarryMissEvents", std::uint64_t{17}}, {"underflowCarryMissFrames", std::uint64_t{18}},
    {"underflowAudibleRiskEvents", std::uint64_t{19}}, {"underflowAudibleClickEvents", std::uint64_t{20}},
    {"sampleArrivalChecks", std::uint64_t{200}}, {"sampleArrivalHits", std::uint64_t{150}},
    // status
    {"powerState", 1u}, {"phaseLockStatus", 0u}, {"observedPowerSavingEnabled", 1u},
    {"outputSwitchFailureCount", 2u}, {"rateSwitchFailureCount", 0u}, {"ioLoadAvg", 0.25f},
    {"callbackLoadAvg", 0.5f}, {"dspLoadAvg", 0.125f}, {"controlLoadAvg", 0.75f}, {"controlRuntimeLoadAvg", 0.5f},
    {"controlPublishLoadAvg", 0.25f}, {"controlPropertyLoadAvg", 0.125f}, {"controlRateLoadAvg", 0.0f},
    {"controlProxyLoadAvg", 1.0f}, {"controlOtherLoadAvg", 0.375f}, {"runtimeUiLoadAvg", 0.5f},
    {"runtimeDeviceLoadAvg", 0.25f}, {"runtimeRateLoadAvg", 0.125f}, {"runtimeBufferLoadAvg", 0.0f},
    {"runtimeClockLoadAvg", 0.75f}, {"runtimeLatSafLoadAvg", 0.375f}, {"runtimePllLoadAvg", 0.625f},
    {"runtimeDspLoadAvg", 0.875f}, {"runtimeStaticLoadAvg", 1.0f}, {"runtimeOtherLoadAvg", 0.5f},
    {"runtimeDevAliveLoadAvg", 0.25f}, {"runtimeDevResolveLoadAvg", 0.125f}, {"runtimeDevDefaultLoadAvg", 0.0f},
    {"runtimeDevVirtualLoadAvg", 0.5f}, {"runtimeDevVolumeLoadAvg", 0.75f}, {"runtimeDevSwitchLoadAvg", 0.375f},
    // pll
    {"pllLearningEnabledEffective", 1u}, {"learnedBaseRateScalar", 1.0000025}, {"pllRateEnabledEffective", 1u},
    {"pllPhaseEnabledEffective", 0u}, {"pllStrengthMultiplierEffective", 1.5}, {"lockStableHoldMsEffective", 500u},
    {"lockStableHoldMsRequest", 500u}, {"outputSwitchLockHoldMsEffective", 150u},
    {"outputSwitchLockHoldMsRequest", 150u}, {"observedTrackingRatePpm", 1.25}, {"observedTrackingPhasePpm", -0.5},
    // sync
    {"relativePhaseError", 0.125}, {"phaseErrorP95Samples", 1.5}, {"phaseErrorP99Samples", 2.25},
    {"phaseErrorMaxSamples", 4.0}, {"controlEffortP95", 0.25}, {"controlEffortMax", 0.5},
    {"controlSaturationRatio", 0.375}, {"controlSaturationEvents", std::uint64_t{11}}, {"routerModeEffective", 2u},
    {"routerModeRequest", 2u}, {"phaseOnlyOverlapFramesRequest", 8u}, {"fixedCursorActive", 0u},
    {"fixedCursorLatencyFrames", 0xFFFFFFFFu},
};

}  // namespace diagtest
