#pragma once
// The regular engine settings, one row each. SettingsApi.h expands the rows into declarations
// and SettingsApi.cpp into thin wrappers over the templates of SettingAccess.h; the irregular
// setters and getters are written out by hand there. Rules name functions of SettingRules.h
// (parenthesised where their template arguments hold a comma).

// clang-format off

// u32 argument, sanitised, stored into one field; ResetGeneration Advance also bumps
// `resetGeneration` in the same write.
// X(Name, field, rule, resetGeneration)
#define QUORRA_VALUE_SETTERS(X) \
    X(ClockMode, clockMode, (replaceAbove<2, 0>), Keep) \
    X(RateFallbackPolicy, rateFallbackPolicy, (replaceAbove<1, 0>), Keep) \
    X(SampleRateRequestHz, sampleRateRequestHz, rateRequest, Keep) \
    X(ClockPath, clockPathRequest, (replaceAbove<2, 1>), Keep) \
    X(InstantSync, instantSyncRequest, (replaceAbove<2, 1>), Keep) \
    X(LatencyStrategy, latencyStrategy, asGiven, Advance) \
    X(ConcealSlidingThresholdFrames, concealSlidingThresholdFrames, asGiven, Advance) \
    X(CapAutoLeadMaxFrames, capAutoLeadMaxFrames, atMost<rt::kAutoLeadCapMaxFrames>, Advance) \
    X(PhaseOnlyOverlapFrames, phaseOnlyOverlapFramesRequest, atMost<64>, Keep) \
    X(RouterSnapOutputOffsetFrames, routerSnapOutputOffsetFramesRequest, atMost<4095>, Keep) \
    X(RouterSnapIngressOffsetFrames, routerSnapIngressOffsetFramesRequest, atMost<4096>, Keep) \
    X(PublishChunkFrames, publishChunkFramesRequest, (clampTo<1, 512>), Keep) \
    X(FixedCursorLatencyFrames, fixedCursorLatencyFrames, atMost<4096>, Keep) \
    X(OptimizerModules, optimizerModules, asGiven, Keep) \
    X(DriverMode, driverMode, asGiven, Keep) \
    X(IdleTimeout, idleTimeout, asGiven, Keep)

// bool argument stored as u32 0 or 1.
// X(Name, field, resetGeneration)
#define QUORRA_FLAG_SETTERS(X) \
    X(MirrorHardwareLatency, mirrorHardwareLatency, Keep) \
    X(PllLearningEnabled, pllLearningEnabledRequest, Keep) \
    X(PllRateEnabled, pllRateEnabledRequest, Keep) \
    X(PllPhaseEnabled, pllPhaseEnabledRequest, Keep) \
    X(PllTuningEnabled, pllTuningEnabled, Keep) \
    X(OptimizerEnabled, optimizerEnabled, Keep) \
    X(PowerState, powerStateRequest, Advance) \
    X(UIProcessActive, uiProcessActive, Keep)

// No argument: a fixed value stored into one field.
// X(Name, field, value, resetGeneration)
#define QUORRA_FIXED_SETTERS(X) \
    X(VirtualBufferAuto, virtualBufferFramesTarget, 0u, Advance) \
    X(FixedCursorLatencyAuto, fixedCursorLatencyFrames, kRTAutomaticOrUnresolved, Keep)

// One field, with a read rule; `unavailable` while the snapshot is not available.
// X(Name, Type, field, unavailable, rule)
#define QUORRA_VALUE_GETTERS(X) \
    X(ClockMode, std::uint32_t, clockMode, 0u, asGiven) \
    X(RateFallbackPolicy, std::uint32_t, rateFallbackPolicy, 0u, asGiven) \
    X(SampleRateRequestHz, std::uint32_t, sampleRateRequestHz, 0u, asGiven) \
    X(InstantSync, std::uint32_t, instantSyncEffective, 0u, asGiven) \
    X(OutputChannelBase, std::uint32_t, outputChannelBase, 0u, asGiven) \
    X(VirtualBufferFramesTarget, std::uint32_t, virtualBufferFramesTarget, 0u, asGiven) \
    X(OutputBufferFramesTarget, std::uint32_t, outputBufferFramesTarget, 0u, asGiven) \
    X(RenderOnlyOutputBufferFramesTarget, std::uint32_t, renderOnlyOutputBufferFramesTarget, 0u, asGiven) \
    X(LatencyStrategy, std::uint32_t, latencyStrategy, 0u, asGiven) \
    X(ConcealSlidingThresholdFrames, std::uint32_t, concealSlidingThresholdFrames, 0u, asGiven) \
    X(CapAutoLeadMaxFrames, std::uint32_t, capAutoLeadMaxFrames, 0u, asGiven) \
    X(PhaseOnlyOverlapFrames, std::uint32_t, phaseOnlyOverlapFramesRequest, 0u, atMost<64>) \
    X(RouterSnapOutputOffsetFrames, std::uint32_t, routerSnapOutputOffsetFramesRequest, 0u, atMost<4095>) \
    X(RouterSnapIngressOffsetFrames, std::uint32_t, routerSnapIngressOffsetFramesRequest, 0u, atMost<4096>) \
    X(MirrorHardwareLatency, std::uint32_t, mirrorHardwareLatency, 0u, asGiven) \
    X(VirtualLatencySafetyOverrideEnabled, std::uint32_t, virtualLatencyOverrideEnabled, 0u, asGiven) \
    X(VirtualLatencyOverrideFrames, std::uint32_t, virtualLatencyOverrideFrames, 0u, asGiven) \
    X(VirtualSafetyOverrideFrames, std::uint32_t, virtualSafetyOverrideFrames, 0u, asGiven) \
    X(ReportedSafetyOffsetMode, std::uint32_t, reportedSafetyOffsetMode, 0u, asGiven) \
    X(ReportedSafetyOffsetFrames, std::int32_t, reportedSafetyOffsetFrames, 0, asGiven) \
    X(ResolvedReportedSafetyOffsetFrames, std::int32_t, resolvedReportedSafetyOffsetFrames, 0, asGiven) \
    X(FixedCursorLatencyFrames, std::uint32_t, fixedCursorLatencyFrames, kRTAutomaticOrUnresolved, asGiven) \
    X(PllStrengthMultiplier, double, pllStrengthMultiplierEffective, 1.0, strengthMultiplier) \
    X(DriverMode, std::uint32_t, driverMode, 0u, asGiven) \
    X(IdleTimeout, std::uint32_t, idleTimeout, 0u, asGiven) \
    X(PowerState, std::uint32_t, powerState, 0u, asGiven)

// bool: the field is non-zero; false while unavailable.
// X(Name, field)
#define QUORRA_FLAG_GETTERS(X) \
    X(PllEnabled, pllEnabledRequest) \
    X(PllLearningEnabled, pllLearningEnabledEffective) \
    X(PllRateEnabled, pllRateEnabledEffective) \
    X(PllPhaseEnabled, pllPhaseEnabledEffective) \
    X(PllTuningEnabled, pllTuningEnabled) \
    X(OptimizerEnabled, optimizerEnabled)

// Effective over requested: the effective value if valid, else the request if valid, else
// `fallback` (also the result while unavailable).
// X(Name, Type, effective, request, valid, fallback)
#define QUORRA_PAIR_GETTERS(X) \
    X(ClockPath, std::uint32_t, clockPathEffective, clockPathRequest, below<3>, 1u) \
    X(RouterMode, std::uint32_t, routerModeEffective, routerModeRequest, below<4>, 0u) \
    X(PublishChunkFrames, std::uint32_t, publishChunkFramesEffective, publishChunkFramesRequest, (within<1, 512>), 4u) \
    X(BlockTimingTargetSamples, double, blockTimingTargetSamplesEffective, blockTimingTargetSamplesRequest, \
      isBlockTimingTarget, 8.0)

// clang-format on
