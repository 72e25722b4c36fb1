#pragma once
// The rules the control pass applies to what the application wrote into the block: reading and
// sanitising the plain requests (writing the sanitised value back), the phase target, the
// physical IO buffer target and the router snap. Everything read from the block is treated as
// hostile: ranges are checked, non-finite values replaced, nothing indexes unbounded.

#include <cstdint>

#include "protocol/RTDirectStats.h"

namespace driver::router {

inline constexpr std::uint32_t kMaxFrames = 4096;

// The plain requests of one pass, sanitised. Reading them writes the sanitised values back into
// the request fields that are written back (only while a field still holds what was read, so an
// application write made meanwhile is not lost).
struct PlainRequests {
    std::uint32_t concealSlidingThresholdFrames = 0;
    std::uint32_t outputBufferFramesTarget = 0;
    std::uint32_t outputChannelBase = 0;
    std::uint32_t renderOnlyOutputBufferFramesTarget = 0;
    std::uint32_t virtualLatencyOverrideEnabled = 0;
    std::uint32_t virtualLatencyOverrideFrames = 0;
    std::uint32_t virtualSafetyOverrideFrames = 0;
    std::uint32_t reportedSafetyOffsetMode = 0;
    std::int32_t reportedSafetyOffsetFrames = 0;
    std::uint32_t fixedCursorLatencyFrames = 0;
    std::uint32_t pllTuningEnabled = 0;
    std::uint32_t routerMode = 0;
    bool phaseOnly = false;
    std::uint32_t snapOutputOffsetRequest = 0;
    std::uint32_t snapIngressOffsetRequest = 0;
    std::uint32_t snapOutputOffsetRead = 0;  // the fields as read, for the snap's write-back
    std::uint32_t snapIngressOffsetRead = 0;
    std::uint32_t overlapRequest = 0;
    // Read as they stand (applied by later steps).
    std::uint32_t outputRequestId = 0;
    std::uint32_t clockMode = 0;           // above 2 reads as 0
    std::uint32_t sampleRateRequestHz = 0;
    std::uint32_t rateFallbackPolicy = 0;  // above 1 reads as 0
    std::uint32_t latencyStrategy = 0;
    std::uint32_t capAutoLeadMaxFrames = 0;
    std::uint32_t powerStateRequest = 0;
};
PlainRequests readPlainRequests(RTDirectStats& s);

// The clock servo's settings, sanitised and written back; the Effective twins get the values.
struct PllRequests {
    std::uint32_t pllMode = 1;
    std::uint32_t clockPath = 1;
    std::uint32_t pllEnabled = 0;
    std::uint32_t pllLearningEnabled = 0;
    std::uint32_t pllRateEnabled = 0;
    std::uint32_t pllPhaseEnabled = 0;
    double pllStrengthMultiplier = 1.0;
    std::uint32_t lockStableHoldMs = 500;
    std::uint32_t outputSwitchLockHoldMs = 150;
};
PllRequests readPllRequests(RTDirectStats& s);

// Rounds a frame count given as a double; negative, non-finite or huge values saturate to 0 or
// the u32 maximum.
std::uint32_t roundFrames(double value);

bool uiHeartbeatFresh(std::uint64_t heartbeatMs, std::int64_t wallNowMs);

struct PhaseTargetInputs {
    bool phaseValid = false;
    double phaseSamples = 0;
    double periodSamples = 0;
    std::uint32_t activeCallbackFrames = 0;
    std::uint32_t outputBufferFrames = 0;
    std::uint32_t appliedFrames = 0;
    std::uint32_t previousTargetFrames = 0;  // callbackPhaseTargetFrames
    std::uint32_t latencyStrategy = 0;
    std::uint32_t requestedFrames = 0;  // phaseTargetFrames
};
struct PhaseTarget {
    std::uint32_t modulus = 0;
    std::uint32_t current = 0;
    std::uint32_t target = 0;
    std::int32_t delta = 0;  // the signed shortest way round from current to target
};
PhaseTarget computePhaseTarget(const PhaseTargetInputs& in);

// Push and virtual IO sizes the buffer rules fall back on.
struct PushSizes {
    std::uint32_t lastPushFrames = 0;
    std::uint32_t activeVirtualPushFrames = 0;
    double pushFramesAvg = 0;
    std::uint32_t virtualBufferFramesTarget = 0;
    std::uint32_t observedVirtualIOBufferFrames = 0;
    std::uint32_t virtualBufferFrames = 0;
};
PushSizes readPushSizes(const RTDirectStats& s, std::uint32_t lastPushFrames);

enum class BufferRule { None, RenderHalf, RenderOnly, Manual, Virtual };
struct BufferTarget {
    std::uint32_t frames = 0;  // 16..4096 unless the rule is None
    BufferRule rule = BufferRule::None;
};
// The physical IO buffer the control pass follows (sanitised requests).
BufferTarget physicalBufferTarget(std::uint32_t renderOnlyTarget, std::uint32_t outputBufferTarget, const PushSizes& p);
// The rule applied when the output's buffer size changed under us; 0 when none applies.
std::uint32_t bufferRuleAfterSizeChange(std::uint32_t renderOnlyTarget, std::uint32_t outputBufferTarget,
                                        const PushSizes& p);
const char* bufferRuleName(BufferRule rule);

struct SnapValues {
    std::uint32_t outputOffset = 0;
    std::uint32_t ingressOffset = 0;
    std::uint32_t overlap = 0;
};
SnapValues routerSnap(const PlainRequests& r, std::uint32_t appliedFrames);

}  // namespace driver::router
