/*
 * Fixes the byte positions at which two processes find each other's settings, state and
 * measurements. The constants come first, since a reader needs the size to map the block and the
 * version to know which fields it can rely on. The struct has no methods and no lock: each scalar
 * is atomic by itself, and a group of them forms no common snapshot unless both sides order their
 * accesses. A new field has to take its bytes from an unassigned range, so that the offsets after
 * it stay put. The assertions at the end tie the literal array lengths to the counts in
 * Contract.h.
 */
#pragma once
// The statistics and control block shared by the plug-in and the application.
//
// This is a wire format between two processes: every member sits at a fixed byte offset
// (checked against the layout table in RTDirectStatsLayout.h), little-endian, naturally
// aligned, with explicit byte arrays for the ranges that carry no field. Access every member
// through the helpers of FieldAccess.h, never with plain loads and stores: the other side
// writes concurrently.

#include <cstdint>

#include "protocol/Contract.h"

// Higher than each of the minimum versions below, so a block that carries this number meets them
// all.
inline constexpr std::uint32_t kRTDirectStatsLayoutVersion = 91;
// The last named range starts at 4040 and is 3032 bytes long, which gives 7072. That is a multiple
// of 8, as zeroShared() requires. Passed as the size to SharedMapping::map(), it makes a shorter
// block fail as TooShort before any field is read.
inline constexpr std::uint32_t kRTDirectStatsSize = 7072;
// Readers of a block left by another build gate on these versions.
inline constexpr std::uint32_t kRTDirectStatsMinTimingVersion = 18;
// Lower than the timing minimum: versions 10 to 17 meet this one but not that one, so one test
// cannot stand for both.
inline constexpr std::uint32_t kRTDirectStatsMinClockSourceIdVersion = 10;
// A block at version 26 meets this minimum but neither 27 nor 28, which is why the three clock
// fields need their own tests.
inline constexpr std::uint32_t kRTDirectStatsMinClockDomainVersion = 26;
inline constexpr std::uint32_t kRTDirectStatsMinUnknownClockNameVersion = 27;
inline constexpr std::uint32_t kRTDirectStatsMinClockKindVersion = 28;
// Marks "automatic" in a setting and "not yet resolved" in a value the plug-in works out.
inline constexpr std::uint32_t kRTAutomaticOrUnresolved = 0xFFFFFFFFu;

// Each scalar sits at a multiple of its own size, so the compiler has no reason to insert hidden
// padding, even on a platform that aligns 8-byte members to 4. The alignment of 8 on the whole
// struct carries this over to real addresses, which std::atomic_ref needs for the 64-bit fields.
// The number in a filler's name is its byte offset, a quick check after an edit.
struct alignas(8) RTDirectStats {
    // Zero-filling leaves 0 here, below every minimum version, so a cleared block meets none of
    // them. Relaxed stores order nothing: announcing a filled block through this word takes a
    // release store here and an acquire load on the other side.
    std::uint32_t layoutVersion;
    std::uint32_t routerRunning;
    std::uint32_t outputDeviceId;
    // A u32 sequence wraps from 4294967295 to 0, so a change shows as "different", not as
    // "greater".
    std::uint32_t routerResetRequestSeq;
    std::uint32_t powerStateRequest;
    std::uint32_t routerResetAck;
    std::uint32_t virtualClientActive;
    // Seven u32 fields end at 28; these four bytes bring the next 64-bit field to 32.
    std::uint8_t unassigned28[4];  // unassigned, kept zero
    // The two positions are loaded at two moments. If the read position is loaded later and has
    // passed the older write position, the unsigned difference wraps: 100 - 101 gives
    // 18446744073709551615, not -1.
    std::uint64_t fifoWriteFrames;
    std::uint64_t fifoReadFrames;
    std::uint64_t underflowEventCount;
    // Holds a PowerState number. A zero-filled block reads as Running, while 3 or more becomes
    // Sleeping in powerStateFromWire().
    std::uint32_t powerState;
    std::uint32_t resetGeneration;
    std::uint64_t uiHeartbeatMs;
    std::uint8_t unassigned72[24];  // unassigned, kept zero
    std::uint32_t referenceRunning;
    // Zero means Locked here, and anything above 2 becomes NotLocked in phaseLockStatusFromWire().
    std::uint32_t phaseLockStatus;
    std::uint32_t outputHardwareSafetyOffset;
    std::uint32_t outputHardwareLatency;
    std::uint8_t unassigned112[16];  // unassigned, kept zero
    std::uint32_t outputLatency;
    std::uint32_t outputSafetyOffset;
    std::uint32_t targetLatency;
    std::uint32_t currentBufferLevel;
    std::uint32_t outputRequestId;
    std::uint32_t outputObservedRequestId;
    std::uint32_t outputChannelBase;
    std::uint32_t outputChannelBaseEffective;
    std::uint32_t outputChannelCount;
    std::uint8_t unassigned164[4];  // unassigned, kept zero
    // A ClockMode number: clockModeFromWire() turns 3 or more into FollowOutput, the same mode
    // that a zero-filled block gives.
    std::uint32_t clockMode;
    std::uint32_t sampleRateRequestHz;
    std::uint32_t rateFallbackPolicy;
    std::uint32_t latencyStrategy;
    std::uint32_t virtualBufferFrames;
    std::uint32_t uiProcessActive;
    std::uint32_t mirrorHardwareLatency;
    std::uint32_t virtualLatencyOverrideEnabled;
    std::uint32_t virtualLatencyOverrideFrames;
    std::uint32_t virtualSafetyOverrideFrames;
    std::uint32_t reportedSafetyOffsetMode;
    std::uint32_t reportedSafetyOffsetModeEffective;
    // Signed, unlike the fields before it: loaded as u32, an offset of -16 would come out as
    // 4294967280.
    std::int32_t reportedSafetyOffsetFrames;
    std::int32_t resolvedReportedSafetyOffsetFrames;
    std::uint32_t virtualDeviceId;
    std::uint32_t outputBufferFrames;
    std::uint32_t virtualSampleRateHz;
    std::uint32_t outputSampleRateHz;
    std::uint32_t rateSwitchCount;
    std::uint32_t rateSwitchFailureCount;
    std::uint32_t rateLastErrorCode;
    std::uint8_t unassigned252[4];  // unassigned, kept zero
    std::uint32_t concealSlidingThresholdFrames;
    std::uint32_t capAutoLeadMaxFrames;
    std::uint32_t outputBufferFramesTarget;
    // Starts at 268, which is fine for bytes but not for a 64-bit field; the two arrays end at
    // 652, hence the filler up to 656. writeString() leaves room for 127 bytes and a NUL. In a
    // longer name, a two-byte character that starts at index 126 is dropped whole, leaving 126
    // bytes.
    char outputTargetName[128];
    // Holds at most 255 bytes; a longer identifier is stored cut and no longer equals the full
    // one.
    char outputTargetUid[256];
    std::uint8_t unassigned652[4];  // unassigned, kept zero
    std::uint64_t outputSwitchCount;
    std::uint32_t outputSwitchFailureCount;
    std::uint32_t outputSwitchLastErrorCode;
    std::uint32_t outputResolveState;
    std::uint8_t unassigned676[12];  // unassigned, kept zero
    float outputPeakL;
    float outputPeakR;
    float outputRmsL;
    float outputRmsR;
    float outputNominalRateHz;
    // This u32 and the float before it fill 704 to 711, so the doubles start aligned at 712
    // without a filler.
    std::uint32_t referenceTimingSeq;
    // No single double can be seen half-written, but this one and the four 64-bit values after it
    // are five separate loads and may come from different updates.
    double rateScalar;
    double virtualRateScalar;
    std::uint64_t referenceHostTime;
    std::uint64_t referenceSampleTime;
    std::uint64_t virtualSmoothedHostTime;
    std::uint32_t clockSourceId;
    std::uint32_t clockDomain;
    std::uint32_t clockSourceKind;
    std::uint8_t unassigned764[4];  // unassigned, kept zero
    // Bytes are stored one at a time, so a read that overlaps a write can return a mix of the old
    // and the new name.
    char clockSourceName[64];
    char outputDeviceName[128];
    char outputDeviceUid[256];
    std::uint32_t learningResetRequestSeq;
    std::uint32_t learningResetAck;
    std::uint32_t appSurplus;
    std::uint32_t syncAnchor;
    double learnedBaseRateScalar;
    double relativePhaseError;
    double currentBaseRateScalar;
    // One gain per band, in dB. The block stores any float; clampEqGainDb() makes 20 into 12 and a
    // NaN into 0 before the filter takes it.
    float optimizerEqGainDb[7];
    std::uint32_t optimizerEnabled;
    std::uint32_t optimizerClippedLeft;
    std::uint32_t optimizerClippedRight;
    std::uint8_t reserved1296[60];  // reserved, kept zero
    std::uint32_t optimizerModules;
    std::uint32_t idleTimeout;
    std::uint32_t observedPowerSavingEnabled;
    // driverModeFromWire() reads 2 or more as Shared, so a damaged value never selects Exclusive.
    std::uint32_t driverMode;
    std::uint32_t pllModeRequest;
    std::uint32_t pllModeEffective;
    std::uint32_t adaptiveLeadFrames;
    // Zero and an unknown number differ here: 0 is SmoothedFollow, but clockPathFromWire() turns 3
    // or more into HardwareHardCopy.
    std::uint32_t clockPathRequest;
    std::uint32_t pllEnabledRequest;
    std::uint32_t clockPathEffective;
    std::uint32_t pllEnabledEffective;
    std::uint32_t pllLearningEnabledRequest;
    std::uint32_t pllLearningEnabledEffective;
    std::uint32_t pllRateEnabledRequest;
    std::uint32_t pllRateEnabledEffective;
    std::uint32_t pllPhaseEnabledRequest;
    std::uint32_t pllPhaseEnabledEffective;
    // writeBackIfUnchanged() suits a request that the reader limits. If 9.0 was read and limited
    // to 4.0 while the other side stored 2.0, the exchange fails and 2.0 stays for the next pass.
    double pllStrengthMultiplierRequest;
    double pllStrengthMultiplierEffective;
    std::uint32_t lockStableHoldMsRequest;
    std::uint32_t lockStableHoldMsEffective;
    std::uint32_t outputSwitchLockHoldMsRequest;
    std::uint32_t outputSwitchLockHoldMsEffective;
    std::uint64_t fifoDroppedFramesTotal;
    std::uint64_t fifoPadFramesTotal;
    std::uint64_t realWriteFrames;
    std::uint64_t realReadFrames;
    std::uint32_t preSyncMode;
    std::uint8_t unassigned1492[4];  // unassigned, kept zero
    double observedAnchorOffset;
    double observedTrackingRatePpm;
    double observedTrackingPhasePpm;
    std::uint32_t instantSyncRequest;
    std::uint32_t instantSyncEffective;
    std::uint64_t syncSnapCount;
    float ioLoadPeak;
    float ioLoadAvg;
    float callbackLoadPeak;
    float callbackLoadAvg;
    float dspLoadPeak;
    float dspLoadAvg;
    float controlLoadPeak;
    float controlLoadAvg;
    float controlRuntimeLoadAvg;
    float controlPublishLoadAvg;
    float controlPropertyLoadAvg;
    float controlRateLoadAvg;
    float controlProxyLoadAvg;
    // Thirteen floats from 1536 end at 1588; removing these bytes would shift every later load
    // figure by four.
    std::uint8_t reserved1588[4];  // reserved, kept zero
    float controlOtherLoadAvg;
    float runtimeUiLoadAvg;
    float runtimeDeviceLoadAvg;
    float runtimeRateLoadAvg;
    float runtimeBufferLoadAvg;
    float runtimeClockLoadAvg;
    float runtimeLatSafLoadAvg;
    float runtimePllLoadAvg;
    float runtimeDspLoadAvg;
    float runtimeStaticLoadAvg;
    float runtimeOtherLoadAvg;
    float runtimeDevAliveLoadAvg;
    float runtimeDevResolveLoadAvg;
    float runtimeDevDefaultLoadAvg;
    float runtimeDevVirtualLoadAvg;
    float runtimeDevVolumeLoadAvg;
    float runtimeDevSwitchLoadAvg;
    std::uint8_t unassigned1660[4];  // unassigned, kept zero
    double strictCorrectionPpm;
    double reportedNudgeFrames;
    double strictLeadFrames;
    double phaseErrorP95Samples;
    double phaseErrorP99Samples;
    double phaseErrorMaxSamples;
    double controlEffortP95;
    double controlEffortMax;
    double controlSaturationRatio;
    std::uint64_t controlSaturationEvents;
    double controlSaturationHoldMs;
    double controlObservedMs;
    std::uint8_t unassigned1760[8];  // unassigned, kept zero
    std::uint64_t underflowDeficitFramesTotal;
    std::uint64_t underflowEventsDeficitLE4;
    std::uint64_t underflowEventsDeficit5To16;
    std::uint64_t underflowEventsDeficitGE17;
    std::uint64_t underflowAudibleRiskEvents;
    std::uint64_t underflowAudibleClickEvents;
    std::uint64_t sampleArrivalChecks;
    std::uint64_t sampleArrivalHits;
    std::uint64_t sampleArrivalPairCount;
    std::uint64_t sampleArrivalPairSum;
    std::uint64_t sampleArrivalAuxA;
    std::uint64_t sampleArrivalAuxB;
    std::uint32_t capStockMinFrames;
    std::uint32_t capStockMaxFrames;
    double capStockAvgFrames;
    std::uint64_t capStockSampleCount;
    std::uint64_t underflowLastDeficitFrames;
    double underflowLastIntervalMs;
    std::uint64_t underflowBurstCurrent;
    std::uint64_t underflowBurstMax;
    std::uint64_t underflowHardMissNoLastGoodFrame;
    std::uint64_t underflowHardMissNoStockCredit;
    std::uint64_t concealSamplesTotal;
    std::uint64_t concealEventsRecovered;
    std::uint64_t concealEventsExhausted;
    std::uint64_t ioProcCallbackCount;
    std::uint32_t activeCallbackFrames;
    std::uint32_t outputBufferFrameSizeMin;
    std::uint32_t outputBufferFrameSizeMax;
    std::uint8_t unassigned1980[4];  // unassigned, kept zero
    std::uint64_t virtualPushCount;
    std::uint32_t activeVirtualPushFrames;
    std::uint32_t reconfiguring;
    std::uint64_t sampleArrivalSplitA;
    std::uint64_t sampleArrivalSplitB;
    std::uint64_t sampleArrivalSplitC;
    std::uint32_t ioProcRtPolicyPublished;
    std::uint32_t ioProcRtPolicyApplied;
    std::int32_t ioProcRtPolicyLastKr;
    std::uint32_t ioProcRtPolicyRetryCountdown;
    std::uint32_t ioProcRtPolicyFrames;
    std::uint32_t ioProcRtPolicyPeriodTicks;
    std::uint32_t ioProcRtPolicyComputationTicks;
    std::uint32_t ioProcRtPolicyConstraintTicks;
    std::uint32_t ioProcRtPolicyApplyCount;
    std::uint32_t ioProcRtPolicyFailCount;
    std::uint8_t unassigned2064[8];  // unassigned, kept zero
    std::uint32_t ioProcAudioWorkgroupState;
    std::int32_t ioProcAudioWorkgroupLastErr;
    std::uint32_t ioProcAudioWorkgroupJoinCount;
    std::uint32_t ioProcAudioWorkgroupLeaveCount;
    std::uint32_t ioProcAudioWorkgroupFailCount;
    std::uint32_t ioProcAudioWorkgroupRetryCountdown;
    std::uint32_t ioProcAudioWorkgroupDeviceID;
    std::uint32_t producerAudioWorkgroupState;
    std::int32_t producerAudioWorkgroupLastErr;
    std::uint32_t producerAudioWorkgroupJoinCount;
    std::uint32_t producerAudioWorkgroupLeaveCount;
    std::uint32_t producerAudioWorkgroupFailCount;
    std::uint32_t producerAudioWorkgroupRetryCountdown;
    std::uint32_t producerAudioWorkgroupDeviceID;
    double rpTimingAvgSamples;
    double rpTimingAvgMs;
    double leadServoFrames;
    std::uint32_t rpTimingCount;
    std::uint32_t rpTimingValid;
    double blockTimingAvgSamples;
    std::uint8_t unassigned2168[8];  // unassigned, kept zero
    double blockTimingP99Samples;
    double blockTimingMaxSamples;
    double blockTimingAvgMs;
    std::uint8_t unassigned2200[4];  // unassigned, kept zero
    std::uint32_t blockTimingWindowValid;
    std::uint8_t unassigned2208[136];  // unassigned, kept zero
    double inputHandoffAvgSamples;
    double inputHandoffP99Samples;
    double inputHandoffMaxSamples;
    std::uint8_t unassigned2368[16];  // unassigned, kept zero
    double inputHandoffAvgMs;
    std::uint8_t unassigned2392[12];  // unassigned, kept zero
    std::uint32_t inputHandoffWindowValid;
    std::uint8_t unassigned2408[176];  // unassigned, kept zero
    double callbackPhaseSamples;
    double callbackPhasePeriodSamples;
    std::uint8_t unassigned2600[28];  // unassigned, kept zero
    std::uint32_t callbackPhaseValid;
    std::uint32_t internalMarkerArmRequestSeq;
    std::uint32_t internalMarkerArmAck;
    std::uint32_t internalMarkerStatus;
    std::uint32_t internalMarkerLatencyValid;
    std::uint8_t unassigned2648[16];  // unassigned, kept zero
    double internalMarkerLatencySamples;
    double internalMarkerLatencyMs;
    double internalMarkerCopyLatencySamples;
    double internalMarkerCopyLatencyMs;
    std::uint32_t internalMarkerOneWayValid;
    std::uint8_t unassigned2700[4];  // unassigned, kept zero
    double internalMarkerOneWaySamples;
    double internalMarkerOneWayMs;
    std::uint8_t unassigned2720[96];  // unassigned, kept zero
    // The number and its argument are separate fields, and their order in the struct says nothing
    // about the order of stores. Sending both together takes storing the argument first, then the
    // number with release, and loading the number with acquire before the argument.
    std::uint32_t alignedRestartRequestSeq;
    std::uint32_t alignedRestartPhaseFrames;
    std::uint32_t alignedRestartAck;
    std::uint32_t alignedRestartAppliedFrames;
    double alignedRestartStartLatencyFrames;
    std::uint32_t alignedRestartResult;
    std::uint8_t unassigned2844[4];  // unassigned, kept zero
    double reportedHostTimeOffsetSamples;
    double reportedHostTimeOffsetEffective;
    std::uint32_t strictMirrorModeRequest;
    std::uint32_t strictMirrorModeEffective;
    std::uint32_t publishChunkFramesRequest;
    std::uint32_t publishChunkFramesEffective;
    double blockTimingTargetSamplesRequest;
    double blockTimingTargetSamplesEffective;
    std::uint32_t blockTimingServoEnabledRequest;
    std::uint32_t blockTimingServoEnabledEffective;
    std::uint64_t renderEventCount;
    std::uint64_t renderEventHostTime;
    std::uint8_t unassigned2920[40];  // unassigned, kept zero
    std::uint32_t pllTuningEnabled;
    std::uint8_t unassigned2964[4];  // unassigned, kept zero
    // Entry i has the meaning listed for entry i of kServoTuningDefaults: index 15, at 2968 + 15 *
    // 8 = 3088, is the dead band in frames.
    double pllTuningParams[16];
    std::uint32_t routerSnapOutputOffsetFramesRequest;
    std::uint32_t routerSnapOutputOffsetFramesEffective;
    // Not needed for alignment, since the next field is a u32, but still part of the layout:
    // dropping it would move that field from 3108 to 3104.
    std::uint8_t unassigned3104[4];  // unassigned, kept zero
    std::uint32_t routerSnapIngressOffsetFramesRequest;
    std::uint32_t routerSnapIngressOffsetFramesEffective;
    std::uint8_t unassigned3116[8];  // unassigned, kept zero
    std::uint32_t routerPhaseOnlyModeRequest;
    std::uint32_t routerPhaseOnlyModeEffective;
    std::uint32_t phaseOnlyOverlapFramesRequest;
    std::uint32_t phaseOnlyOverlapFramesEffective;
    // routerModeFromWire() turns 4 or more into CapWindow.
    std::uint32_t routerModeRequest;
    std::uint32_t routerModeEffective;
    std::uint8_t unassigned3148[68];  // unassigned, kept zero
    double pushFramesAvg;
    double pushFramesP95;
    double pushFramesP99;
    double pushFramesMax;
    std::uint8_t unassigned3248[8];  // unassigned, kept zero
    std::uint32_t virtualBufferFramesTarget;
    std::uint32_t observedVirtualIOBufferFrames;
    std::uint32_t primerState;
    std::uint32_t primerWanted;
    std::uint64_t primerRenderCallbacks;
    std::uint32_t primerFrames;
    std::uint32_t primerLastRenderFrames;
    std::int32_t primerLastError;
    std::uint32_t primerStage;
    std::uint32_t capStockClearRequestSeq;
    std::uint32_t capStockClearAck;
    std::uint32_t capStockLastClearedFrames;
    std::uint32_t phaseTargetApplyRequestSeq;
    std::uint32_t phaseTargetFrames;
    std::uint32_t phaseTargetApplyAck;
    std::int32_t phaseTargetLastDeltaFrames;
    std::uint32_t resolvedLatencyTargetFrames;
    std::uint32_t resolvedFixedCursorLatencyFrames;
    std::uint32_t callbackPhaseTargetFrames;
    std::int32_t callbackPhaseTargetErrorFrames;
    // Brings the five doubles that follow from 3340 to 3344.
    std::uint8_t unassigned3340[4];  // unassigned, kept zero
    double phaseLockStepPhase;
    double phaseLockMeasuredPhase;
    double phaseLockMeasuredTarget;
    double phaseLockMeasuredPeriod;
    double phaseLockMeasuredError;
    std::int64_t phaseLockLastStepTicks;
    std::uint32_t phaseLockStepCount;
    std::uint32_t phaseLockState;
    std::uint32_t phaseLockConvergedCount;
    std::uint32_t phaseLockGiveUpCount;
    std::uint32_t renderOnlyOutputBufferFramesTarget;
    std::uint8_t unassigned3412[132];  // unassigned, kept zero
    std::uint32_t hostTimeLatencyValid;
    std::uint8_t unassigned3548[12];  // unassigned, kept zero
    double hostTimeLatencyAvgSamples;
    double hostTimeLatencyP95Samples;
    std::uint8_t unassigned3576[120];  // unassigned, kept zero
    std::uint32_t pushHostTimeAdjustFramesRequest;
    std::uint32_t pushHostTimeAdjustFramesEffective;
    std::uint32_t fixedCursorActive;
    std::uint32_t fixedCursorLatencyFrames;
    std::uint8_t unassigned3712[216];  // unassigned, kept zero
    // underflowSourceFromWire() reads 5 or more as None, so an unknown source is not blamed on a
    // known one.
    std::uint32_t underflowLastEventSource;
    std::uint32_t underflowLastDeficitSource;
    std::uint32_t underflowLastRenderFrames;
    std::uint32_t underflowLastPayloadFrames;
    std::uint32_t underflowLastPayloadTakenFrames;
    std::uint32_t underflowLastWindowReserveFrames;
    std::uint32_t underflowLastCarryTakenFrames;
    std::uint32_t underflowLastFixedCopiedFrames;
    std::uint32_t underflowLastFixedMissingFrames;
    std::uint32_t persistDefaultsRequestSeq;
    std::uint32_t persistDefaultsAck;
    std::uint8_t unassigned3972[4];  // unassigned, kept zero
    // Four pairs of an event count and a frame count, in the order of UnderflowSource values 1 to
    // 4. The two halves of a pair are separate atomics and can be one update apart.
    std::uint64_t underflowFixedCursorEvents;
    std::uint64_t underflowFixedCursorFrames;
    std::uint64_t underflowPadDeficitEvents;
    std::uint64_t underflowPadDeficitFrames;
    std::uint64_t underflowPayloadHardMissEvents;
    std::uint64_t underflowPayloadHardMissFrames;
    std::uint64_t underflowCarryMissEvents;
    std::uint64_t underflowCarryMissFrames;
    // Room for later fields. One placed here has to shorten this array by its own size, so that
    // 4040 + 3032 still adds up to kRTDirectStatsSize.
    std::uint8_t reserved4040[3032];  // reserved, kept zero
};
// Raising the band count to 8 would need 32 bytes where the array has 28, so the build stops
// instead of the two sides disagreeing on the count.
static_assert(sizeof(RTDirectStats::optimizerEqGainDb) == rt::kEqBandCount * sizeof(float));
// Compares 16 * 8 = 128 bytes; a change to only one of the two counts fails here.
static_assert(sizeof(RTDirectStats::pllTuningParams) == rt::kServoTuningCount * sizeof(double));
