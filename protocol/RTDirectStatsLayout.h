/*
 * Builds a compile-time description of RTDirectStats and makes compilation fail when the struct
 * and the description disagree. One X-macro list feeds two expansions: the first fills
 * kDirectStatsLayout, taking each offset from the list but each size from the real member, and the
 * second compares each listed offset with offsetof. tilesExactly then walks the array to show that
 * the rows meet end to end, and naturallyAligned checks offsets against the element width that
 * elementSize gives for a kind. The closing assertions cover what a row-by-row check can't see:
 * total size, alignment, object model and byte order. Nothing here has to be called at run time,
 * so including the header is enough to run the checks.
 */
#pragma once
// The layout of RTDirectStats as a table of (member, byte offset, kind), in offset order.
// Each offset here was transcribed independently of the member declarations, so the checks
// below catch a member of the wrong type or a mistyped offset: every member must sit at its
// offset, and the table must tile bytes 0..7071 with no overlap and no hole.

#include <array>
#include <bit>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "protocol/RTDirectStats.h"

namespace rt {

// Rows in the list use the bare enumerator, and RT_LAYOUT_ENTRY adds the FieldKind:: prefix. For
// an array member the kind names one element: optimizerEqGainDb is F32 although it fills bytes
// 1256 to 1283, which is seven 4-byte elements. A new kind whose elements are wider than one byte
// also needs a case in elementSize, because the default there treats it as byte data and its
// alignment would go unchecked.
enum class FieldKind { U32, I32, F32, U64, I64, F64, Chars, Bytes, Reserved, Unassigned };

// One row of the table. Offset and size come from different sources on purpose: if both were
// derived from the struct, the table would follow any accidental change and the tiling check would
// prove much less. To give a meaning to spare bytes, split their row: unassigned676 covers the 12
// bytes 676 to 687, so a new U32 at 676 leaves a spare row of 8 bytes starting at 680.
struct FieldExtent {
    // Views the string literal made by #name in the macro. Literals have static storage duration,
    // so the view stays valid for the whole program and owns nothing. It is the exact member
    // spelling, so renaming a member means renaming its row too.
    std::string_view name;
    // Byte distance from the start of the struct, as typed in the list and not computed.
    // RT_LAYOUT_OFFSET_CHECK is what ties it to the real member.
    std::size_t offset;
    // Whole size of the member in bytes, from sizeof on its declaration, so arrays count in full.
    // outputTargetName at 268 has to be 128 bytes for the next row to start at 396.
    std::size_t size;
    // Taken from the list as written. In this header it only selects the alignment that
    // naturallyAligned demands, so keep it in step with the member's declared type by hand.
    FieldKind kind;
};

// clang-format off
#define RT_DIRECT_STATS_LAYOUT(X) \
    X(layoutVersion, 0, U32) \
    X(routerRunning, 4, U32) \
    X(outputDeviceId, 8, U32) \
    X(routerResetRequestSeq, 12, U32) \
    X(powerStateRequest, 16, U32) \
    X(routerResetAck, 20, U32) \
    X(virtualClientActive, 24, U32) \
    X(unassigned28, 28, Unassigned) \
    X(fifoWriteFrames, 32, U64) \
    X(fifoReadFrames, 40, U64) \
    X(underflowEventCount, 48, U64) \
    X(powerState, 56, U32) \
    X(resetGeneration, 60, U32) \
    X(uiHeartbeatMs, 64, U64) \
    X(unassigned72, 72, Unassigned) \
    X(referenceRunning, 96, U32) \
    X(phaseLockStatus, 100, U32) \
    X(outputHardwareSafetyOffset, 104, U32) \
    X(outputHardwareLatency, 108, U32) \
    X(unassigned112, 112, Unassigned) \
    X(outputLatency, 128, U32) \
    X(outputSafetyOffset, 132, U32) \
    X(targetLatency, 136, U32) \
    X(currentBufferLevel, 140, U32) \
    X(outputRequestId, 144, U32) \
    X(outputObservedRequestId, 148, U32) \
    X(outputChannelBase, 152, U32) \
    X(outputChannelBaseEffective, 156, U32) \
    X(outputChannelCount, 160, U32) \
    X(unassigned164, 164, Unassigned) \
    X(clockMode, 168, U32) \
    X(sampleRateRequestHz, 172, U32) \
    X(rateFallbackPolicy, 176, U32) \
    X(latencyStrategy, 180, U32) \
    X(virtualBufferFrames, 184, U32) \
    X(uiProcessActive, 188, U32) \
    X(mirrorHardwareLatency, 192, U32) \
    X(virtualLatencyOverrideEnabled, 196, U32) \
    X(virtualLatencyOverrideFrames, 200, U32) \
    X(virtualSafetyOverrideFrames, 204, U32) \
    X(reportedSafetyOffsetMode, 208, U32) \
    X(reportedSafetyOffsetModeEffective, 212, U32) \
    X(reportedSafetyOffsetFrames, 216, I32) \
    X(resolvedReportedSafetyOffsetFrames, 220, I32) \
    X(virtualDeviceId, 224, U32) \
    X(outputBufferFrames, 228, U32) \
    X(virtualSampleRateHz, 232, U32) \
    X(outputSampleRateHz, 236, U32) \
    X(rateSwitchCount, 240, U32) \
    X(rateSwitchFailureCount, 244, U32) \
    X(rateLastErrorCode, 248, U32) \
    X(unassigned252, 252, Unassigned) \
    X(concealSlidingThresholdFrames, 256, U32) \
    X(capAutoLeadMaxFrames, 260, U32) \
    X(outputBufferFramesTarget, 264, U32) \
    X(outputTargetName, 268, Chars) \
    X(outputTargetUid, 396, Chars) \
    X(unassigned652, 652, Unassigned) \
    X(outputSwitchCount, 656, U64) \
    X(outputSwitchFailureCount, 664, U32) \
    X(outputSwitchLastErrorCode, 668, U32) \
    X(outputResolveState, 672, U32) \
    X(unassigned676, 676, Unassigned) \
    X(outputPeakL, 688, F32) \
    X(outputPeakR, 692, F32) \
    X(outputRmsL, 696, F32) \
    X(outputRmsR, 700, F32) \
    X(outputNominalRateHz, 704, F32) \
    X(referenceTimingSeq, 708, U32) \
    X(rateScalar, 712, F64) \
    X(virtualRateScalar, 720, F64) \
    X(referenceHostTime, 728, U64) \
    X(referenceSampleTime, 736, U64) \
    X(virtualSmoothedHostTime, 744, U64) \
    X(clockSourceId, 752, U32) \
    X(clockDomain, 756, U32) \
    X(clockSourceKind, 760, U32) \
    X(unassigned764, 764, Unassigned) \
    X(clockSourceName, 768, Chars) \
    X(outputDeviceName, 832, Chars) \
    X(outputDeviceUid, 960, Chars) \
    X(learningResetRequestSeq, 1216, U32) \
    X(learningResetAck, 1220, U32) \
    X(appSurplus, 1224, U32) \
    X(syncAnchor, 1228, U32) \
    X(learnedBaseRateScalar, 1232, F64) \
    X(relativePhaseError, 1240, F64) \
    X(currentBaseRateScalar, 1248, F64) \
    X(optimizerEqGainDb, 1256, F32) \
    X(optimizerEnabled, 1284, U32) \
    X(optimizerClippedLeft, 1288, U32) \
    X(optimizerClippedRight, 1292, U32) \
    X(reserved1296, 1296, Reserved) \
    X(optimizerModules, 1356, U32) \
    X(idleTimeout, 1360, U32) \
    X(observedPowerSavingEnabled, 1364, U32) \
    X(driverMode, 1368, U32) \
    X(pllModeRequest, 1372, U32) \
    X(pllModeEffective, 1376, U32) \
    X(adaptiveLeadFrames, 1380, U32) \
    X(clockPathRequest, 1384, U32) \
    X(pllEnabledRequest, 1388, U32) \
    X(clockPathEffective, 1392, U32) \
    X(pllEnabledEffective, 1396, U32) \
    X(pllLearningEnabledRequest, 1400, U32) \
    X(pllLearningEnabledEffective, 1404, U32) \
    X(pllRateEnabledRequest, 1408, U32) \
    X(pllRateEnabledEffective, 1412, U32) \
    X(pllPhaseEnabledRequest, 1416, U32) \
    X(pllPhaseEnabledEffective, 1420, U32) \
    X(pllStrengthMultiplierRequest, 1424, F64) \
    X(pllStrengthMultiplierEffective, 1432, F64) \
    X(lockStableHoldMsRequest, 1440, U32) \
    X(lockStableHoldMsEffective, 1444, U32) \
    X(outputSwitchLockHoldMsRequest, 1448, U32) \
    X(outputSwitchLockHoldMsEffective, 1452, U32) \
    X(fifoDroppedFramesTotal, 1456, U64) \
    X(fifoPadFramesTotal, 1464, U64) \
    X(realWriteFrames, 1472, U64) \
    X(realReadFrames, 1480, U64) \
    X(preSyncMode, 1488, U32) \
    X(unassigned1492, 1492, Unassigned) \
    X(observedAnchorOffset, 1496, F64) \
    X(observedTrackingRatePpm, 1504, F64) \
    X(observedTrackingPhasePpm, 1512, F64) \
    X(instantSyncRequest, 1520, U32) \
    X(instantSyncEffective, 1524, U32) \
    X(syncSnapCount, 1528, U64) \
    X(ioLoadPeak, 1536, F32) \
    X(ioLoadAvg, 1540, F32) \
    X(callbackLoadPeak, 1544, F32) \
    X(callbackLoadAvg, 1548, F32) \
    X(dspLoadPeak, 1552, F32) \
    X(dspLoadAvg, 1556, F32) \
    X(controlLoadPeak, 1560, F32) \
    X(controlLoadAvg, 1564, F32) \
    X(controlRuntimeLoadAvg, 1568, F32) \
    X(controlPublishLoadAvg, 1572, F32) \
    X(controlPropertyLoadAvg, 1576, F32) \
    X(controlRateLoadAvg, 1580, F32) \
    X(controlProxyLoadAvg, 1584, F32) \
    X(reserved1588, 1588, Reserved) \
    X(controlOtherLoadAvg, 1592, F32) \
    X(runtimeUiLoadAvg, 1596, F32) \
    X(runtimeDeviceLoadAvg, 1600, F32) \
    X(runtimeRateLoadAvg, 1604, F32) \
    X(runtimeBufferLoadAvg, 1608, F32) \
    X(runtimeClockLoadAvg, 1612, F32) \
    X(runtimeLatSafLoadAvg, 1616, F32) \
    X(runtimePllLoadAvg, 1620, F32) \
    X(runtimeDspLoadAvg, 1624, F32) \
    X(runtimeStaticLoadAvg, 1628, F32) \
    X(runtimeOtherLoadAvg, 1632, F32) \
    X(runtimeDevAliveLoadAvg, 1636, F32) \
    X(runtimeDevResolveLoadAvg, 1640, F32) \
    X(runtimeDevDefaultLoadAvg, 1644, F32) \
    X(runtimeDevVirtualLoadAvg, 1648, F32) \
    X(runtimeDevVolumeLoadAvg, 1652, F32) \
    X(runtimeDevSwitchLoadAvg, 1656, F32) \
    X(unassigned1660, 1660, Unassigned) \
    X(strictCorrectionPpm, 1664, F64) \
    X(reportedNudgeFrames, 1672, F64) \
    X(strictLeadFrames, 1680, F64) \
    X(phaseErrorP95Samples, 1688, F64) \
    X(phaseErrorP99Samples, 1696, F64) \
    X(phaseErrorMaxSamples, 1704, F64) \
    X(controlEffortP95, 1712, F64) \
    X(controlEffortMax, 1720, F64) \
    X(controlSaturationRatio, 1728, F64) \
    X(controlSaturationEvents, 1736, U64) \
    X(controlSaturationHoldMs, 1744, F64) \
    X(controlObservedMs, 1752, F64) \
    X(unassigned1760, 1760, Unassigned) \
    X(underflowDeficitFramesTotal, 1768, U64) \
    X(underflowEventsDeficitLE4, 1776, U64) \
    X(underflowEventsDeficit5To16, 1784, U64) \
    X(underflowEventsDeficitGE17, 1792, U64) \
    X(underflowAudibleRiskEvents, 1800, U64) \
    X(underflowAudibleClickEvents, 1808, U64) \
    X(sampleArrivalChecks, 1816, U64) \
    X(sampleArrivalHits, 1824, U64) \
    X(sampleArrivalPairCount, 1832, U64) \
    X(sampleArrivalPairSum, 1840, U64) \
    X(sampleArrivalAuxA, 1848, U64) \
    X(sampleArrivalAuxB, 1856, U64) \
    X(capStockMinFrames, 1864, U32) \
    X(capStockMaxFrames, 1868, U32) \
    X(capStockAvgFrames, 1872, F64) \
    X(capStockSampleCount, 1880, U64) \
    X(underflowLastDeficitFrames, 1888, U64) \
    X(underflowLastIntervalMs, 1896, F64) \
    X(underflowBurstCurrent, 1904, U64) \
    X(underflowBurstMax, 1912, U64) \
    X(underflowHardMissNoLastGoodFrame, 1920, U64) \
    X(underflowHardMissNoStockCredit, 1928, U64) \
    X(concealSamplesTotal, 1936, U64) \
    X(concealEventsRecovered, 1944, U64) \
    X(concealEventsExhausted, 1952, U64) \
    X(ioProcCallbackCount, 1960, U64) \
    X(activeCallbackFrames, 1968, U32) \
    X(outputBufferFrameSizeMin, 1972, U32) \
    X(outputBufferFrameSizeMax, 1976, U32) \
    X(unassigned1980, 1980, Unassigned) \
    X(virtualPushCount, 1984, U64) \
    X(activeVirtualPushFrames, 1992, U32) \
    X(reconfiguring, 1996, U32) \
    X(sampleArrivalSplitA, 2000, U64) \
    X(sampleArrivalSplitB, 2008, U64) \
    X(sampleArrivalSplitC, 2016, U64) \
    X(ioProcRtPolicyPublished, 2024, U32) \
    X(ioProcRtPolicyApplied, 2028, U32) \
    X(ioProcRtPolicyLastKr, 2032, I32) \
    X(ioProcRtPolicyRetryCountdown, 2036, U32) \
    X(ioProcRtPolicyFrames, 2040, U32) \
    X(ioProcRtPolicyPeriodTicks, 2044, U32) \
    X(ioProcRtPolicyComputationTicks, 2048, U32) \
    X(ioProcRtPolicyConstraintTicks, 2052, U32) \
    X(ioProcRtPolicyApplyCount, 2056, U32) \
    X(ioProcRtPolicyFailCount, 2060, U32) \
    X(unassigned2064, 2064, Unassigned) \
    X(ioProcAudioWorkgroupState, 2072, U32) \
    X(ioProcAudioWorkgroupLastErr, 2076, I32) \
    X(ioProcAudioWorkgroupJoinCount, 2080, U32) \
    X(ioProcAudioWorkgroupLeaveCount, 2084, U32) \
    X(ioProcAudioWorkgroupFailCount, 2088, U32) \
    X(ioProcAudioWorkgroupRetryCountdown, 2092, U32) \
    X(ioProcAudioWorkgroupDeviceID, 2096, U32) \
    X(producerAudioWorkgroupState, 2100, U32) \
    X(producerAudioWorkgroupLastErr, 2104, I32) \
    X(producerAudioWorkgroupJoinCount, 2108, U32) \
    X(producerAudioWorkgroupLeaveCount, 2112, U32) \
    X(producerAudioWorkgroupFailCount, 2116, U32) \
    X(producerAudioWorkgroupRetryCountdown, 2120, U32) \
    X(producerAudioWorkgroupDeviceID, 2124, U32) \
    X(rpTimingAvgSamples, 2128, F64) \
    X(rpTimingAvgMs, 2136, F64) \
    X(leadServoFrames, 2144, F64) \
    X(rpTimingCount, 2152, U32) \
    X(rpTimingValid, 2156, U32) \
    X(blockTimingAvgSamples, 2160, F64) \
    X(unassigned2168, 2168, Unassigned) \
    X(blockTimingP99Samples, 2176, F64) \
    X(blockTimingMaxSamples, 2184, F64) \
    X(blockTimingAvgMs, 2192, F64) \
    X(unassigned2200, 2200, Unassigned) \
    X(blockTimingWindowValid, 2204, U32) \
    X(unassigned2208, 2208, Unassigned) \
    X(inputHandoffAvgSamples, 2344, F64) \
    X(inputHandoffP99Samples, 2352, F64) \
    X(inputHandoffMaxSamples, 2360, F64) \
    X(unassigned2368, 2368, Unassigned) \
    X(inputHandoffAvgMs, 2384, F64) \
    X(unassigned2392, 2392, Unassigned) \
    X(inputHandoffWindowValid, 2404, U32) \
    X(unassigned2408, 2408, Unassigned) \
    X(callbackPhaseSamples, 2584, F64) \
    X(callbackPhasePeriodSamples, 2592, F64) \
    X(unassigned2600, 2600, Unassigned) \
    X(callbackPhaseValid, 2628, U32) \
    X(internalMarkerArmRequestSeq, 2632, U32) \
    X(internalMarkerArmAck, 2636, U32) \
    X(internalMarkerStatus, 2640, U32) \
    X(internalMarkerLatencyValid, 2644, U32) \
    X(unassigned2648, 2648, Unassigned) \
    X(internalMarkerLatencySamples, 2664, F64) \
    X(internalMarkerLatencyMs, 2672, F64) \
    X(internalMarkerCopyLatencySamples, 2680, F64) \
    X(internalMarkerCopyLatencyMs, 2688, F64) \
    X(internalMarkerOneWayValid, 2696, U32) \
    X(unassigned2700, 2700, Unassigned) \
    X(internalMarkerOneWaySamples, 2704, F64) \
    X(internalMarkerOneWayMs, 2712, F64) \
    X(unassigned2720, 2720, Unassigned) \
    X(alignedRestartRequestSeq, 2816, U32) \
    X(alignedRestartPhaseFrames, 2820, U32) \
    X(alignedRestartAck, 2824, U32) \
    X(alignedRestartAppliedFrames, 2828, U32) \
    X(alignedRestartStartLatencyFrames, 2832, F64) \
    X(alignedRestartResult, 2840, U32) \
    X(unassigned2844, 2844, Unassigned) \
    X(reportedHostTimeOffsetSamples, 2848, F64) \
    X(reportedHostTimeOffsetEffective, 2856, F64) \
    X(strictMirrorModeRequest, 2864, U32) \
    X(strictMirrorModeEffective, 2868, U32) \
    X(publishChunkFramesRequest, 2872, U32) \
    X(publishChunkFramesEffective, 2876, U32) \
    X(blockTimingTargetSamplesRequest, 2880, F64) \
    X(blockTimingTargetSamplesEffective, 2888, F64) \
    X(blockTimingServoEnabledRequest, 2896, U32) \
    X(blockTimingServoEnabledEffective, 2900, U32) \
    X(renderEventCount, 2904, U64) \
    X(renderEventHostTime, 2912, U64) \
    X(unassigned2920, 2920, Unassigned) \
    X(pllTuningEnabled, 2960, U32) \
    X(unassigned2964, 2964, Unassigned) \
    X(pllTuningParams, 2968, F64) \
    X(routerSnapOutputOffsetFramesRequest, 3096, U32) \
    X(routerSnapOutputOffsetFramesEffective, 3100, U32) \
    X(unassigned3104, 3104, Unassigned) \
    X(routerSnapIngressOffsetFramesRequest, 3108, U32) \
    X(routerSnapIngressOffsetFramesEffective, 3112, U32) \
    X(unassigned3116, 3116, Unassigned) \
    X(routerPhaseOnlyModeRequest, 3124, U32) \
    X(routerPhaseOnlyModeEffective, 3128, U32) \
    X(phaseOnlyOverlapFramesRequest, 3132, U32) \
    X(phaseOnlyOverlapFramesEffective, 3136, U32) \
    X(routerModeRequest, 3140, U32) \
    X(routerModeEffective, 3144, U32) \
    X(unassigned3148, 3148, Unassigned) \
    X(pushFramesAvg, 3216, F64) \
    X(pushFramesP95, 3224, F64) \
    X(pushFramesP99, 3232, F64) \
    X(pushFramesMax, 3240, F64) \
    X(unassigned3248, 3248, Unassigned) \
    X(virtualBufferFramesTarget, 3256, U32) \
    X(observedVirtualIOBufferFrames, 3260, U32) \
    X(primerState, 3264, U32) \
    X(primerWanted, 3268, U32) \
    X(primerRenderCallbacks, 3272, U64) \
    X(primerFrames, 3280, U32) \
    X(primerLastRenderFrames, 3284, U32) \
    X(primerLastError, 3288, I32) \
    X(primerStage, 3292, U32) \
    X(capStockClearRequestSeq, 3296, U32) \
    X(capStockClearAck, 3300, U32) \
    X(capStockLastClearedFrames, 3304, U32) \
    X(phaseTargetApplyRequestSeq, 3308, U32) \
    X(phaseTargetFrames, 3312, U32) \
    X(phaseTargetApplyAck, 3316, U32) \
    X(phaseTargetLastDeltaFrames, 3320, I32) \
    X(resolvedLatencyTargetFrames, 3324, U32) \
    X(resolvedFixedCursorLatencyFrames, 3328, U32) \
    X(callbackPhaseTargetFrames, 3332, U32) \
    X(callbackPhaseTargetErrorFrames, 3336, I32) \
    X(unassigned3340, 3340, Unassigned) \
    X(phaseLockStepPhase, 3344, F64) \
    X(phaseLockMeasuredPhase, 3352, F64) \
    X(phaseLockMeasuredTarget, 3360, F64) \
    X(phaseLockMeasuredPeriod, 3368, F64) \
    X(phaseLockMeasuredError, 3376, F64) \
    X(phaseLockLastStepTicks, 3384, I64) \
    X(phaseLockStepCount, 3392, U32) \
    X(phaseLockState, 3396, U32) \
    X(phaseLockConvergedCount, 3400, U32) \
    X(phaseLockGiveUpCount, 3404, U32) \
    X(renderOnlyOutputBufferFramesTarget, 3408, U32) \
    X(unassigned3412, 3412, Unassigned) \
    X(hostTimeLatencyValid, 3544, U32) \
    X(unassigned3548, 3548, Unassigned) \
    X(hostTimeLatencyAvgSamples, 3560, F64) \
    X(hostTimeLatencyP95Samples, 3568, F64) \
    X(unassigned3576, 3576, Unassigned) \
    X(pushHostTimeAdjustFramesRequest, 3696, U32) \
    X(pushHostTimeAdjustFramesEffective, 3700, U32) \
    X(fixedCursorActive, 3704, U32) \
    X(fixedCursorLatencyFrames, 3708, U32) \
    X(unassigned3712, 3712, Unassigned) \
    X(underflowLastEventSource, 3928, U32) \
    X(underflowLastDeficitSource, 3932, U32) \
    X(underflowLastRenderFrames, 3936, U32) \
    X(underflowLastPayloadFrames, 3940, U32) \
    X(underflowLastPayloadTakenFrames, 3944, U32) \
    X(underflowLastWindowReserveFrames, 3948, U32) \
    X(underflowLastCarryTakenFrames, 3952, U32) \
    X(underflowLastFixedCopiedFrames, 3956, U32) \
    X(underflowLastFixedMissingFrames, 3960, U32) \
    X(persistDefaultsRequestSeq, 3964, U32) \
    X(persistDefaultsAck, 3968, U32) \
    X(unassigned3972, 3972, Unassigned) \
    X(underflowFixedCursorEvents, 3976, U64) \
    X(underflowFixedCursorFrames, 3984, U64) \
    X(underflowPadDeficitEvents, 3992, U64) \
    X(underflowPadDeficitFrames, 4000, U64) \
    X(underflowPayloadHardMissEvents, 4008, U64) \
    X(underflowPayloadHardMissFrames, 4016, U64) \
    X(underflowCarryMissEvents, 4024, U64) \
    X(underflowCarryMissFrames, 4032, U64) \
    X(reserved4040, 4040, Reserved)
// clang-format on

inline constexpr auto kDirectStatsLayout = std::to_array<FieldExtent>({
#define RT_LAYOUT_ENTRY(name, offset, kind) {#name, offset, sizeof(RTDirectStats::name), FieldKind::kind},
    RT_DIRECT_STATS_LAYOUT(RT_LAYOUT_ENTRY)
#undef RT_LAYOUT_ENTRY
});

// Takes the same three parameters as RT_LAYOUT_ENTRY because the list passes all three to whatever
// macro it is given; kind is simply ignored here. The semicolon sits inside the macro since the
// list puts no separator between rows. Adjacent string literals join, so a failure reads, for
// example, "RTDirectStats::powerState is not at its offset".
#define RT_LAYOUT_OFFSET_CHECK(name, offset, kind) \
    static_assert(offsetof(RTDirectStats, name) == (offset), "RTDirectStats::" #name " is not at its offset");
// Gives one assertion per row, so a shifted member is reported by name. The tiling check can't
// replace this: if outputPeakL and outputPeakR swapped places in the struct, both would still be 4
// bytes and the table would still tile, but offsetof would give 692 and 688 instead of 688 and
// 692. After an insertion, the first failing row is usually nearest to the cause.
RT_DIRECT_STATS_LAYOUT(RT_LAYOUT_OFFSET_CHECK)
#undef RT_LAYOUT_OFFSET_CHECK

template <std::size_t N>
constexpr bool tilesExactly(const std::array<FieldExtent, N>& table, std::size_t total) {
    // First byte not yet covered by a row. Starting at 0 forces the first row to sit at the very
    // beginning of the struct.
    std::size_t end = 0;
    // Rows are taken as listed and are not sorted, so ascending offset order is part of what is
    // being checked. Two rows in the wrong order fail even if both offsets are right.
    for (const auto& f : table) {
        // Strict equality catches both errors at once: a larger offset is a hole, a smaller one an
        // overlap. uiHeartbeatMs at 64 with 8 bytes gives end 72, which matches unassigned72. Were
        // that member declared with 4 bytes, end would be 68 and the row at 72 would fail.
        // Deleting a row fails in the same way, which the per-member offset checks would not
        // notice.
        if (f.offset != end) return false;
        // Uses the size of the real member, so a spare or reserved array of the wrong length shows
        // up at the following row. unassigned72 must be 24 bytes long to reach referenceRunning at
        // 96.
        end = f.offset + f.size;
    }
    // The last row has no successor to expose a wrong length, so its end is compared with the
    // total instead. This is what pins the length of reserved4040. An empty table would pass only
    // for a total of 0.
    return end == total;
}

// Alignment unit for a kind, which is the width of one element and not the size of the member.
// pllTuningParams occupies 128 bytes from 2968 to 3095, yet it only needs an offset divisible by
// 8.
constexpr std::size_t elementSize(FieldKind k) {
    switch (k) {
        case FieldKind::U64: case FieldKind::I64: case FieldKind::F64: return 8;
        case FieldKind::U32: case FieldKind::I32: case FieldKind::F32: return 4;
        // Character, byte, reserved and unassigned ranges may start anywhere. Returning 1 rather
        // than 0 matters, because the caller uses the result as a divisor; any offset modulo 1 is
        // 0, so these rows pass.
        default: return 1;
    }
}

// Checks offsets relative to the start of the struct only. They become aligned addresses once the
// struct itself starts on an 8-byte boundary, which is why alignof is asserted separately below.
template <std::size_t N>
constexpr bool naturallyAligned(const std::array<FieldExtent, N>& table) {
    // Stops at the first misplaced row. rateScalar at 712 passes because 712 is 89 times 8; an F64
    // at 716 would leave a remainder of 4 and fail, while a U32 at 716 would be accepted.
    for (const auto& f : table)
        if (f.offset % elementSize(f.kind) != 0) return false;
    return true;
}

// Compares the rows with the size constant, not with sizeof, so it shows that the table is
// complete in itself. The message doesn't name the row; look for the first one whose offset
// differs from the previous offset plus size.
static_assert(tilesExactly(kDirectStatsLayout, kRTDirectStatsSize), "RTDirectStats layout table has a hole or overlap");
// A packed struct could satisfy the offset and tiling checks with an 8-byte member at an odd
// multiple of 4. This assertion rules that out, so wide members such as referenceHostTime at 728
// can be loaded and stored whole.
static_assert(naturallyAligned(kDirectStatsLayout), "an RTDirectStats field is not naturally aligned");
// Catches bytes beyond the last row, such as a member appended to the struct without a row or
// padding added at the tail. The table check can't see either, since it knows only the listed
// members.
static_assert(sizeof(RTDirectStats) == kRTDirectStatsSize);
// Requires exactly 8. Some ABIs align 64-bit members to 4 inside a struct, and there an object
// could start at an address that undoes the natural alignment of the offsets. A member with
// stricter alignment would fail as well.
static_assert(alignof(RTDirectStats) == 8);
// offsetof is guaranteed to be supported only for standard-layout types, so the per-row checks
// lean on this. It also excludes virtual functions, whose hidden pointer would take up space in
// the struct.
static_assert(std::is_standard_layout_v<RTDirectStats>);
// The contents must be meaningful as plain bytes, with no copy constructor or destructor that has
// to run. Adding a member such as std::string would break this, and its internal pointer would
// mean nothing in another process.
static_assert(std::is_trivially_copyable_v<RTDirectStats>);
// Offsets alone don't fix how a multi-byte value is stored. Members are used in native byte order
// with no swapping here, so a U32 of 1 must be the bytes 01 00 00 00. A big-endian build stops
// here instead of reading 16777216 from the same bytes.
static_assert(std::endian::native == std::endian::little, "the shared records are little-endian");

}  // namespace rt
