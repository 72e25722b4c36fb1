#pragma once
// The statistics getters that follow the family rule: `QuorraToneRT` + Name reads the field of
// the same name (first letter lower case; a trailing ID is spelled Id in four fields) and gives
// 0 while the snapshot is unavailable. StatsReaders.h and StatsReaders.cpp expand the rows; the
// members with rules of their own are written out by hand.

// clang-format off

// X(Name, Type, field)
#define QUORRA_STATS_GETTERS(X) \
    /* underflow */ \
    X(UnderflowDeficitFramesTotal, std::uint64_t, underflowDeficitFramesTotal) \
    X(UnderflowEventsDeficitLE4, std::uint64_t, underflowEventsDeficitLE4) \
    X(UnderflowEventsDeficit5To16, std::uint64_t, underflowEventsDeficit5To16) \
    X(UnderflowEventsDeficitGE17, std::uint64_t, underflowEventsDeficitGE17) \
    X(UnderflowAudibleRiskEvents, std::uint64_t, underflowAudibleRiskEvents) \
    X(UnderflowAudibleClickEvents, std::uint64_t, underflowAudibleClickEvents) \
    X(UnderflowLastDeficitFrames, std::uint64_t, underflowLastDeficitFrames) \
    X(UnderflowLastIntervalMs, double, underflowLastIntervalMs) \
    X(UnderflowBurstCurrent, std::uint64_t, underflowBurstCurrent) \
    X(UnderflowBurstMax, std::uint64_t, underflowBurstMax) \
    X(UnderflowHardMissNoLastGoodFrame, std::uint64_t, underflowHardMissNoLastGoodFrame) \
    X(UnderflowHardMissNoStockCredit, std::uint64_t, underflowHardMissNoStockCredit) \
    X(UnderflowLastEventSource, std::uint32_t, underflowLastEventSource) \
    X(UnderflowLastDeficitSource, std::uint32_t, underflowLastDeficitSource) \
    X(UnderflowLastRenderFrames, std::uint32_t, underflowLastRenderFrames) \
    X(UnderflowLastPayloadFrames, std::uint32_t, underflowLastPayloadFrames) \
    X(UnderflowLastPayloadTakenFrames, std::uint32_t, underflowLastPayloadTakenFrames) \
    X(UnderflowLastWindowReserveFrames, std::uint32_t, underflowLastWindowReserveFrames) \
    X(UnderflowLastCarryTakenFrames, std::uint32_t, underflowLastCarryTakenFrames) \
    X(UnderflowLastFixedCopiedFrames, std::uint32_t, underflowLastFixedCopiedFrames) \
    X(UnderflowLastFixedMissingFrames, std::uint32_t, underflowLastFixedMissingFrames) \
    X(UnderflowFixedCursorEvents, std::uint64_t, underflowFixedCursorEvents) \
    X(UnderflowFixedCursorFrames, std::uint64_t, underflowFixedCursorFrames) \
    X(UnderflowPadDeficitEvents, std::uint64_t, underflowPadDeficitEvents) \
    X(UnderflowPadDeficitFrames, std::uint64_t, underflowPadDeficitFrames) \
    X(UnderflowPayloadHardMissEvents, std::uint64_t, underflowPayloadHardMissEvents) \
    X(UnderflowPayloadHardMissFrames, std::uint64_t, underflowPayloadHardMissFrames) \
    X(UnderflowCarryMissEvents, std::uint64_t, underflowCarryMissEvents) \
    X(UnderflowCarryMissFrames, std::uint64_t, underflowCarryMissFrames) \
    /* concealment and arrival */ \
    X(ConcealSamplesTotal, std::uint64_t, concealSamplesTotal) \
    X(ConcealEventsRecovered, std::uint64_t, concealEventsRecovered) \
    X(ConcealEventsExhausted, std::uint64_t, concealEventsExhausted) \
    X(SampleArrivalChecks, std::uint64_t, sampleArrivalChecks) \
    X(SampleArrivalHits, std::uint64_t, sampleArrivalHits) \
    /* rates, buffers and latency */ \
    X(VirtualSampleRateHz, std::uint32_t, virtualSampleRateHz) \
    X(OutputSampleRateHz, std::uint32_t, outputSampleRateHz) \
    X(OutputBufferFrames, std::uint32_t, outputBufferFrames) \
    X(ActiveCallbackFrames, std::uint32_t, activeCallbackFrames) \
    X(OutputLatency, std::uint32_t, outputLatency) \
    X(OutputSafetyOffset, std::uint32_t, outputSafetyOffset) \
    X(OutputHardwareLatency, std::uint32_t, outputHardwareLatency) \
    X(OutputHardwareSafetyOffset, std::uint32_t, outputHardwareSafetyOffset) \
    X(AppSurplus, std::uint32_t, appSurplus) \
    X(ObservedVirtualIOBufferFrames, std::uint32_t, observedVirtualIOBufferFrames) \
    X(ActiveVirtualPushFrames, std::uint32_t, activeVirtualPushFrames) \
    X(ObservedPowerSavingEnabled, std::uint32_t, observedPowerSavingEnabled) \
    /* devices and switching */ \
    X(VirtualDeviceID, std::uint32_t, virtualDeviceId) \
    X(OutputRequestID, std::uint32_t, outputRequestId) \
    X(OutputObservedRequestID, std::uint32_t, outputObservedRequestId) \
    X(RateSwitchFailureCount, std::uint32_t, rateSwitchFailureCount) \
    /* phase and servo */ \
    X(PhaseLockStatus, std::uint32_t, phaseLockStatus) \
    X(RelativePhaseError, double, relativePhaseError) \
    X(PhaseErrorP95Samples, double, phaseErrorP95Samples) \
    X(PhaseErrorP99Samples, double, phaseErrorP99Samples) \
    X(PhaseErrorMaxSamples, double, phaseErrorMaxSamples) \
    X(ControlEffortP95, double, controlEffortP95) \
    X(ControlEffortMax, double, controlEffortMax) \
    X(ControlSaturationRatio, double, controlSaturationRatio) \
    X(ControlSaturationEvents, std::uint64_t, controlSaturationEvents) \
    X(ControlSaturationHoldMs, double, controlSaturationHoldMs) \
    X(ControlObservedMs, double, controlObservedMs) \
    X(ObservedTrackingRatePpm, double, observedTrackingRatePpm) \
    X(ObservedTrackingPhasePpm, double, observedTrackingPhasePpm) \
    X(ObservedAnchorOffset, double, observedAnchorOffset) \
    X(ReportedHostTimeOffsetSamples, double, reportedHostTimeOffsetSamples) \
    X(CallbackPhaseTargetErrorFrames, std::int32_t, callbackPhaseTargetErrorFrames) \
    /* workgroup */ \
    X(ProducerAudioWorkgroupState, std::uint32_t, producerAudioWorkgroupState) \
    X(ProducerAudioWorkgroupLastErr, std::int32_t, producerAudioWorkgroupLastErr) \
    X(ProducerAudioWorkgroupJoinCount, std::uint32_t, producerAudioWorkgroupJoinCount) \
    X(ProducerAudioWorkgroupFailCount, std::uint32_t, producerAudioWorkgroupFailCount) \
    X(ProducerAudioWorkgroupDeviceID, std::uint32_t, producerAudioWorkgroupDeviceID) \
    /* load */ \
    X(IoLoadAvg, float, ioLoadAvg) \
    X(CallbackLoadAvg, float, callbackLoadAvg) \
    X(DspLoadAvg, float, dspLoadAvg) \
    X(ControlLoadAvg, float, controlLoadAvg) \
    X(ControlRuntimeLoadAvg, float, controlRuntimeLoadAvg) \
    X(ControlPublishLoadAvg, float, controlPublishLoadAvg) \
    X(ControlPropertyLoadAvg, float, controlPropertyLoadAvg) \
    X(ControlRateLoadAvg, float, controlRateLoadAvg) \
    X(ControlProxyLoadAvg, float, controlProxyLoadAvg) \
    X(ControlOtherLoadAvg, float, controlOtherLoadAvg) \
    X(RuntimeUiLoadAvg, float, runtimeUiLoadAvg) \
    X(RuntimeDeviceLoadAvg, float, runtimeDeviceLoadAvg) \
    X(RuntimeRateLoadAvg, float, runtimeRateLoadAvg) \
    X(RuntimeBufferLoadAvg, float, runtimeBufferLoadAvg) \
    X(RuntimeClockLoadAvg, float, runtimeClockLoadAvg) \
    X(RuntimeLatSafLoadAvg, float, runtimeLatSafLoadAvg) \
    X(RuntimePllLoadAvg, float, runtimePllLoadAvg) \
    X(RuntimeDspLoadAvg, float, runtimeDspLoadAvg) \
    X(RuntimeStaticLoadAvg, float, runtimeStaticLoadAvg) \
    X(RuntimeOtherLoadAvg, float, runtimeOtherLoadAvg) \
    X(RuntimeDevAliveLoadAvg, float, runtimeDevAliveLoadAvg) \
    X(RuntimeDevResolveLoadAvg, float, runtimeDevResolveLoadAvg) \
    X(RuntimeDevDefaultLoadAvg, float, runtimeDevDefaultLoadAvg) \
    X(RuntimeDevVirtualLoadAvg, float, runtimeDevVirtualLoadAvg) \
    X(RuntimeDevVolumeLoadAvg, float, runtimeDevVolumeLoadAvg) \
    X(RuntimeDevSwitchLoadAvg, float, runtimeDevSwitchLoadAvg)

// double, 1.0 while unavailable.
// X(Name, field)
#define QUORRA_STATS_SCALAR_GETTERS(X) \
    X(RateScalar, rateScalar) \
    X(VirtualRateScalar, virtualRateScalar)

// double, 1.0 while unavailable and whenever the field is not greater than 0.
// X(Name, field)
#define QUORRA_STATS_POSITIVE_SCALAR_GETTERS(X) \
    X(LearnedBaseRateScalar, learnedBaseRateScalar) \
    X(CurrentBaseRateScalar, currentBaseRateScalar)

// double: the field while its window's validity flag is non-zero, else 0.0.
// X(Name, field, valid)
#define QUORRA_STATS_WINDOW_GETTERS(X) \
    X(CallbackPhaseSamples, callbackPhaseSamples, callbackPhaseValid) \
    X(HostTimeLatencyAvgSamples, hostTimeLatencyAvgSamples, hostTimeLatencyValid) \
    X(HostTimeLatencyP95Samples, hostTimeLatencyP95Samples, hostTimeLatencyValid) \
    X(BlockTimingAvgSamples, blockTimingAvgSamples, blockTimingWindowValid) \
    X(BlockTimingP99Samples, blockTimingP99Samples, blockTimingWindowValid) \
    X(BlockTimingMaxSamples, blockTimingMaxSamples, blockTimingWindowValid) \
    X(InputHandoffAvgSamples, inputHandoffAvgSamples, inputHandoffWindowValid) \
    X(InputHandoffP99Samples, inputHandoffP99Samples, inputHandoffWindowValid) \
    X(InputHandoffMaxSamples, inputHandoffMaxSamples, inputHandoffWindowValid)

// bool: the field is non-zero.
// X(Name, field)
#define QUORRA_STATS_FLAG_GETTERS(X) \
    X(HostTimeLatencyValid, hostTimeLatencyValid) \
    X(FixedCursorActive, fixedCursorActive)

// clang-format on
