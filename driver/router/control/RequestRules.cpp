#include "driver/router/control/RequestRules.h"

#include <algorithm>
#include <cmath>

#include "driver/router/fifo/RouterFifo.h"
#include "protocol/FieldAccess.h"

namespace driver::router {
namespace {

using U32 = std::uint32_t;

U32 bufferFrames(U32 v) { return v == 0 ? 0u : std::clamp<U32>(v, 16, kMaxFrames); }
U32 bufferFramesOrHalf(U32 v) { return v == kRTAutomaticOrUnresolved ? v : bufferFrames(v); }
U32 asBool(U32 v) { return v != 0 ? 1u : 0u; }
bool withinBufferRange(U32 v) { return v >= 16 && v <= kMaxFrames; }

U32 readSanitised(U32& field, U32 (*rule)(U32)) {
    const U32 read = rt::load(field);
    const U32 value = rule(read);
    rt::writeBackIfUnchanged(field, read, value);
    return value;
}

// Writes the value into the request (while unchanged) and into its Effective twin.
U32 readSanitisedWithTwin(U32& request, U32& effective, U32 (*rule)(U32)) {
    const U32 value = readSanitised(request, rule);
    rt::store(effective, value);
    return value;
}

}  // namespace

std::uint32_t roundFrames(double value) {
    if (!(value > 0)) return 0;  // also NaN
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<U32>(std::llround(value));
}

bool uiHeartbeatFresh(std::uint64_t heartbeatMs, std::int64_t wallNowMs) {
    if (heartbeatMs == 0 || wallNowMs < 0) return false;
    const auto now = static_cast<std::uint64_t>(wallNowMs);
    return heartbeatMs <= now && now - heartbeatMs <= 1500;
}

PlainRequests readPlainRequests(RTDirectStats& s) {
    PlainRequests r;
    r.concealSlidingThresholdFrames = readSanitised(s.concealSlidingThresholdFrames, [](U32 v) { return std::min<U32>(v, 512); });
    r.outputBufferFramesTarget = readSanitised(s.outputBufferFramesTarget, bufferFrames);
    r.outputChannelBase = readSanitised(s.outputChannelBase, [](U32 v) { return v >= 126 ? 126u : (v & ~1u); });
    r.renderOnlyOutputBufferFramesTarget = readSanitised(s.renderOnlyOutputBufferFramesTarget, bufferFramesOrHalf);
    r.virtualLatencyOverrideEnabled = readSanitised(s.virtualLatencyOverrideEnabled, asBool);
    r.virtualLatencyOverrideFrames = readSanitised(s.virtualLatencyOverrideFrames, [](U32 v) { return std::min(v, kMaxFrames); });
    r.virtualSafetyOverrideFrames = readSanitised(s.virtualSafetyOverrideFrames, [](U32 v) { return std::min(v, kMaxFrames); });
    r.reportedSafetyOffsetMode = readSanitisedWithTwin(s.reportedSafetyOffsetMode, s.reportedSafetyOffsetModeEffective,
                                                       [](U32 v) { return v > 1 ? 0u : v; });
    {
        const std::int32_t read = rt::load(s.reportedSafetyOffsetFrames);
        r.reportedSafetyOffsetFrames = std::clamp<std::int32_t>(read, -4096, 4096);
        rt::writeBackIfUnchanged(s.reportedSafetyOffsetFrames, read, r.reportedSafetyOffsetFrames);
    }
    r.fixedCursorLatencyFrames = readSanitised(
        s.fixedCursorLatencyFrames, [](U32 v) { return v == kRTAutomaticOrUnresolved ? v : std::min(v, kMaxFrames); });
    r.pllTuningEnabled = readSanitised(s.pllTuningEnabled, asBool);

    // Router snap: the mode request wins; the legacy phase-only flag stands for mode 1.
    const U32 modeRequest = rt::load(s.routerModeRequest);
    const U32 legacyRequest = rt::load(s.routerPhaseOnlyModeRequest);
    r.routerMode = modeRequest >= 1 && modeRequest <= 3 ? modeRequest : (legacyRequest != 0 ? 1u : 0u);
    r.phaseOnly = r.routerMode == 1;
    rt::writeBackIfUnchanged(s.routerModeRequest, modeRequest, r.routerMode);
    rt::store(s.routerModeEffective, r.routerMode);
    rt::writeBackIfUnchanged(s.routerPhaseOnlyModeRequest, legacyRequest, r.phaseOnly ? 1u : 0u);
    rt::store(s.routerPhaseOnlyModeEffective, r.phaseOnly ? 1u : 0u);
    r.snapOutputOffsetRead = rt::load(s.routerSnapOutputOffsetFramesRequest);
    r.snapOutputOffsetRequest = r.snapOutputOffsetRead;
    if (r.phaseOnly && r.snapOutputOffsetRequest == 0) r.snapOutputOffsetRequest = 4;
    r.snapIngressOffsetRead = rt::load(s.routerSnapIngressOffsetFramesRequest);
    r.snapIngressOffsetRequest = r.snapIngressOffsetRead;
    if (r.phaseOnly && r.snapIngressOffsetRequest == 0) r.snapIngressOffsetRequest = 32;
    r.overlapRequest = readSanitisedWithTwin(s.phaseOnlyOverlapFramesRequest, s.phaseOnlyOverlapFramesEffective,
                                             [](U32 v) { return std::min<U32>(v, 64); });

    // The application stores the ID last, with release, after the UID and name it names.
    r.outputRequestId = rt::load(s.outputRequestId, std::memory_order_acquire);
    const U32 clockMode = rt::load(s.clockMode);
    r.clockMode = clockMode > 2 ? 0u : clockMode;
    r.sampleRateRequestHz = rt::load(s.sampleRateRequestHz);
    const U32 policy = rt::load(s.rateFallbackPolicy);
    r.rateFallbackPolicy = policy > 1 ? 0u : policy;
    r.latencyStrategy = rt::load(s.latencyStrategy);
    r.capAutoLeadMaxFrames = rt::load(s.capAutoLeadMaxFrames);
    r.powerStateRequest = rt::load(s.powerStateRequest);
    return r;
}

PllRequests readPllRequests(RTDirectStats& s) {
    PllRequests p;
    p.pllMode = readSanitisedWithTwin(s.pllModeRequest, s.pllModeEffective, [](U32 v) { return v > 3 ? 1u : v; });
    p.clockPath = readSanitised(s.clockPathRequest, [](U32 v) { return v > 2 ? 1u : v; });
    p.pllEnabled = readSanitised(s.pllEnabledRequest, asBool);
    p.pllLearningEnabled = readSanitisedWithTwin(s.pllLearningEnabledRequest, s.pllLearningEnabledEffective, asBool);
    p.pllRateEnabled = readSanitisedWithTwin(s.pllRateEnabledRequest, s.pllRateEnabledEffective, asBool);
    p.pllPhaseEnabled = readSanitisedWithTwin(s.pllPhaseEnabledRequest, s.pllPhaseEnabledEffective, asBool);
    {
        const double read = rt::load(s.pllStrengthMultiplierRequest);
        double value = std::isfinite(read) && read >= 0.0 ? read : 1.0;
        value = std::min(value, 8.0);
        rt::writeBackIfUnchanged(s.pllStrengthMultiplierRequest, read, value);
        rt::store(s.pllStrengthMultiplierEffective, value);
        p.pllStrengthMultiplier = value;
    }
    p.lockStableHoldMs = readSanitisedWithTwin(s.lockStableHoldMsRequest, s.lockStableHoldMsEffective,
                                               [](U32 v) { return v == 0 ? 500u : std::clamp<U32>(v, 50, 6000); });
    p.outputSwitchLockHoldMs = readSanitisedWithTwin(s.outputSwitchLockHoldMsRequest, s.outputSwitchLockHoldMsEffective,
                                                     [](U32 v) { return std::min<U32>(v, 6000); });
    return p;
}

PhaseTarget computePhaseTarget(const PhaseTargetInputs& in) {
    PhaseTarget out;
    const bool periodUsable = in.phaseValid && std::isfinite(in.periodSamples) && in.periodSamples >= 1;
    U32 m = periodUsable ? roundFrames(std::min(in.periodSamples, 4096.0)) : 0;
    if (m == 0) {
        for (U32 candidate : {in.activeCallbackFrames, in.outputBufferFrames, in.appliedFrames})
            if (candidate != 0) {
                m = candidate;
                break;
            }
    }
    m = m == 0 ? 64u : std::min<U32>(m, 4096);
    out.modulus = m;

    if (in.phaseValid && std::isfinite(in.phaseSamples)) {
        double phase = std::fmod(in.phaseSamples, static_cast<double>(m));
        if (phase < 0) phase += m;
        out.current = roundFrames(phase) % m;
    } else {
        out.current = in.previousTargetFrames < m ? in.previousTargetFrames : in.latencyStrategy % m;
    }
    out.target = in.requestedFrames % m;
    const double way = std::remainder(static_cast<double>(out.target) - static_cast<double>(out.current), static_cast<double>(m));
    out.delta = static_cast<std::int32_t>(std::lround(way));
    return out;
}

PushSizes readPushSizes(const RTDirectStats& s, std::uint32_t lastPushFrames) {
    PushSizes p;
    p.lastPushFrames = lastPushFrames;
    p.activeVirtualPushFrames = rt::load(s.activeVirtualPushFrames);
    p.pushFramesAvg = rt::load(s.pushFramesAvg);
    p.virtualBufferFramesTarget = rt::load(s.virtualBufferFramesTarget);
    p.observedVirtualIOBufferFrames = rt::load(s.observedVirtualIOBufferFrames);
    p.virtualBufferFrames = rt::load(s.virtualBufferFrames);
    return p;
}

BufferTarget physicalBufferTarget(std::uint32_t renderOnly, std::uint32_t outputBufferTarget, const PushSizes& p) {
    if (renderOnly == kRTAutomaticOrUnresolved) {
        // Half of the virtual device's push size.
        U32 push = p.activeVirtualPushFrames;
        if (withinBufferRange(p.lastPushFrames))
            push = p.lastPushFrames;
        else if (withinBufferRange(p.activeVirtualPushFrames))
            push = p.activeVirtualPushFrames;
        else if (roundFrames(p.pushFramesAvg) > 0)
            push = roundFrames(p.pushFramesAvg);
        const U32 frames = push < 32 ? 512u : (push < 8192 ? push / 2 : kMaxFrames);
        return {frames, BufferRule::RenderHalf};
    }
    if (renderOnly != 0) return {renderOnly, BufferRule::RenderOnly};
    if (outputBufferTarget != 0) return {outputBufferTarget, BufferRule::Manual};
    U32 frames = 0;
    for (U32 candidate : {p.lastPushFrames, p.activeVirtualPushFrames, roundFrames(p.pushFramesAvg)})
        if (withinBufferRange(candidate)) {
            frames = candidate;
            break;
        }
    if (frames == 0)
        for (U32 candidate : {p.virtualBufferFramesTarget, p.observedVirtualIOBufferFrames, p.virtualBufferFrames})
            if (candidate != 0) {
                frames = candidate;
                break;
            }
    if (!withinBufferRange(frames)) return {};
    return {frames, BufferRule::Virtual};
}

std::uint32_t bufferRuleAfterSizeChange(std::uint32_t renderOnly, std::uint32_t outputBufferTarget, const PushSizes& p) {
    U32 rule = 0;
    if (renderOnly == kRTAutomaticOrUnresolved) {
        const auto half = [](U32 push) { return push >= 32 && push <= kMaxFrames ? push / 2 : 512u; };
        if (withinBufferRange(p.lastPushFrames))
            rule = half(p.lastPushFrames);
        else if (p.activeVirtualPushFrames != 0)
            rule = half(p.activeVirtualPushFrames);
        else if (roundFrames(p.pushFramesAvg) > 0)
            rule = half(roundFrames(p.pushFramesAvg));
        else
            rule = 512;
    } else if (renderOnly != 0) {
        rule = renderOnly;
    } else {
        for (U32 candidate : {outputBufferTarget, p.virtualBufferFramesTarget, p.observedVirtualIOBufferFrames, p.virtualBufferFrames})
            if (candidate != 0) {
                rule = candidate;
                break;
            }
    }
    return withinBufferRange(rule) ? rule : 0u;
}

const char* bufferRuleName(BufferRule rule) {
    switch (rule) {
        case BufferRule::RenderHalf:
            return "render-half";
        case BufferRule::RenderOnly:
            return "render-only";
        case BufferRule::Manual:
            return "manual";
        case BufferRule::Virtual:
        case BufferRule::None:
            break;
    }
    return "virtual";
}

SnapValues routerSnap(const PlainRequests& r, std::uint32_t appliedFrames) {
    const U32 n = std::max<U32>(appliedFrames, 1);
    SnapValues v;
    if (r.routerMode != 2) {
        const U32 request = r.phaseOnly && r.snapOutputOffsetRequest >= n ? 4u : r.snapOutputOffsetRequest;
        v.outputOffset = std::min(request, n);
    }
    v.ingressOffset = r.snapIngressOffsetRequest == 0 && r.routerMode == 2 ? 32u : r.snapIngressOffsetRequest;
    // The ingress distance indexes the FIFO behind the anchor: it cannot reach past the FIFO.
    v.ingressOffset = std::min<U32>(v.ingressOffset, kFifoFrames - 1);
    v.overlap = std::min(r.overlapRequest, n - 1);
    return v;
}

}  // namespace driver::router
