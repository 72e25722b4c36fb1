/*
 * Turns the raw request fields of the stats block into bounded values, and derives the phase
 * target, the physical buffer size and the snap offsets from them. The two request readers also
 * write corrected values and Effective fields back to the block, whereas the calculations work
 * only on their arguments. The PlainRequests result feeds routerSnap, and the PushSizes result
 * feeds both buffer size rules. Zero mostly stands for unset or unknown here, and lets the next
 * source in a fixed order decide.
 */
#include "driver/router/control/RequestRules.h"

#include <algorithm>
#include <cmath>

#include "driver/router/SettingsTable.h"
#include "driver/router/fifo/RouterFifo.h"
#include "protocol/FieldAccess.h"

namespace driver::router {
namespace {

using U32 = std::uint32_t;

bool withinBufferRange(U32 v) { return v >= 16 && v <= kMaxFrames; }

// A request through its setting's rule, written back; the rows read here refuse no value.
template <class T>
T readSanitised(RTDirectStats& s, const ScalarSetting<T>& row) {
    return readRequest(s, row).value_or(rt::load(s.*row.fields[0]));
}

// The same, and the value goes into the setting's Effective twin.
template <class T>
T readSanitisedWithTwin(RTDirectStats& s, const ScalarSetting<T>& row) {
    const T value = readSanitised(s, row);
    // Publishes the value in force next to the request, so the row passed in must have a second
    // field.
    rt::store(s.*row.fields[1], value);
    return value;
}

}  // namespace

std::uint32_t roundFrames(double value) {
    if (!(value > 0)) return 0;  // also NaN
    // Saturates before the cast, which would otherwise wrap: 4294967296.0 would become 0.
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<U32>(std::llround(value));
}

// Zero and a heartbeat ahead of the clock both count as stale. Testing the order first keeps the
// unsigned subtraction from wrapping. At now = 10000, a heartbeat of 8500 is fresh and 8499 is
// not.
bool uiHeartbeatFresh(std::uint64_t heartbeatMs, std::int64_t wallNowMs) {
    if (heartbeatMs == 0 || wallNowMs < 0) return false;
    const auto now = static_cast<std::uint64_t>(wallNowMs);
    return heartbeatMs <= now && now - heartbeatMs <= 1500;
}

PlainRequests readPlainRequests(RTDirectStats& s) {
    PlainRequests r;
    r.concealSlidingThresholdFrames = readSanitised(s, u32Setting("ConcealSlidingThresholdFrames"));
    r.outputBufferFramesTarget = readSanitised(s, u32Setting("OutputBufferFrames"));
    r.outputChannelBase = readSanitised(s, u32Setting("OutputChannelBase"));
    r.renderOnlyOutputBufferFramesTarget = readSanitised(s, u32Setting("RenderOnlyOutputBufferFrames"));
    r.virtualLatencyOverrideEnabled = readSanitised(s, u32Setting("VirtualLatencyOverrideEnabled"));
    r.virtualLatencyOverrideFrames = readSanitised(s, u32Setting("VirtualLatencyFrames"));
    r.virtualSafetyOverrideFrames = readSanitised(s, u32Setting("VirtualSafetyFrames"));
    r.reportedSafetyOffsetMode = readSanitisedWithTwin(s, u32Setting("ReportedSafetyOffsetMode"));
    r.reportedSafetyOffsetFrames = readSanitised(s, setting<I32Setting>("ReportedSafetyOffsetFrames"));
    r.fixedCursorLatencyFrames = readSanitised(s, u32Setting("FixedCursorLatencyFrames"));
    r.pllTuningEnabled = readSanitised(s, u32Setting("PllTuningEnabled"));

    // Router snap: the mode request wins; the legacy phase-only flag stands for mode 1.
    const U32 modeRequest = rt::load(s.routerModeRequest);
    const U32 legacyRequest = rt::load(s.routerPhaseOnlyModeRequest);
    // Mode 0 or one above 3 leaves the choice to the legacy flag: mode 7 with the flag set gives
    // 1. Mode 2 with the flag set stays 2, and the flag is written back as 0 below.
    r.routerMode = modeRequest >= 1 && modeRequest <= 3 ? modeRequest : (legacyRequest != 0 ? 1u : 0u);
    r.phaseOnly = r.routerMode == 1;
    rt::writeBackIfUnchanged(s.routerModeRequest, modeRequest, r.routerMode);
    rt::store(s.routerModeEffective, r.routerMode);
    rt::writeBackIfUnchanged(s.routerPhaseOnlyModeRequest, legacyRequest, r.phaseOnly ? 1u : 0u);
    rt::store(s.routerPhaseOnlyModeEffective, r.phaseOnly ? 1u : 0u);
    // The Read field keeps the value as loaded, while the Request field may take a default.
    // Neither offset is written back to the block here.
    r.snapOutputOffsetRead = rt::load(s.routerSnapOutputOffsetFramesRequest);
    r.snapOutputOffsetRequest = r.snapOutputOffsetRead;
    if (r.phaseOnly && r.snapOutputOffsetRequest == 0) r.snapOutputOffsetRequest = 4;
    r.snapIngressOffsetRead = rt::load(s.routerSnapIngressOffsetFramesRequest);
    r.snapIngressOffsetRequest = r.snapIngressOffsetRead;
    if (r.phaseOnly && r.snapIngressOffsetRequest == 0) r.snapIngressOffsetRequest = 32;
    r.overlapRequest = readSanitisedWithTwin(s, u32Setting("PhaseOnlyOverlapFrames"));

    // The application stores the ID last, with release, after the UID and name it names.
    r.outputRequestId = rt::load(s.outputRequestId, std::memory_order_acquire);
    // The result is dereferenced unchecked, so this rule and the RateFallbackPolicy one must yield
    // a value for every input. Unlike the settings above, these two are not written back.
    r.clockMode = *u32Setting("ClockMode").request(rt::load(s.clockMode));
    r.sampleRateRequestHz = rt::load(s.sampleRateRequestHz);
    r.rateFallbackPolicy = *u32Setting("RateFallbackPolicy").request(rt::load(s.rateFallbackPolicy));
    r.latencyStrategy = rt::load(s.latencyStrategy);
    r.capAutoLeadMaxFrames = rt::load(s.capAutoLeadMaxFrames);
    r.powerStateRequest = rt::load(s.powerStateRequest);
    return r;
}

PllRequests readPllRequests(RTDirectStats& s) {
    PllRequests p;
    const U32 mode = rt::load(s.pllModeRequest);
    // An unknown mode becomes 1, not the nearest valid one: 9 gives 1, while 0 to 3 pass
    // unchanged.
    p.pllMode = mode > 3 ? 1u : mode;
    rt::writeBackIfUnchanged(s.pllModeRequest, mode, p.pllMode);
    rt::store(s.pllModeEffective, p.pllMode);
    p.clockPath = readSanitised(s, u32Setting("ClockPath"));
    p.pllEnabled = readSanitised(s, u32Setting("PllEnabled"));
    p.pllLearningEnabled = readSanitisedWithTwin(s, u32Setting("PllLearningEnabled"));
    p.pllRateEnabled = readSanitisedWithTwin(s, u32Setting("PllRateEnabled"));
    p.pllPhaseEnabled = readSanitisedWithTwin(s, u32Setting("PllPhaseEnabled"));
    p.pllStrengthMultiplier = readSanitisedWithTwin(s, setting<F64Setting>("PllStrengthMultiplier"));
    p.lockStableHoldMs = readSanitisedWithTwin(s, u32Setting("LockStableHoldMs"));
    p.outputSwitchLockHoldMs = readSanitisedWithTwin(s, u32Setting("OutputSwitchLockHoldMs"));
    return p;
}

// Places the current and the requested phase on a circle of m frames and returns the signed
// shortest step between them. The modulus comes from the measured period if that is usable,
// otherwise from the first nonzero buffer size.
PhaseTarget computePhaseTarget(const PhaseTargetInputs& in) {
    PhaseTarget out;
    const bool periodUsable = in.phaseValid && std::isfinite(in.periodSamples) && in.periodSamples >= 1;
    // Capping before rounding bounds the period at 4096; a period of 512.4 gives 512. A usable
    // period is at least 1, so 0 here means there was none.
    U32 m = periodUsable ? roundFrames(std::min(in.periodSamples, 4096.0)) : 0;
    if (m == 0) {
        for (U32 candidate : {in.activeCallbackFrames, in.outputBufferFrames, in.appliedFrames})
            if (candidate != 0) {
                m = candidate;
                break;
            }
    }
    // The modulus must not be zero, since the remainders below divide by it. The cap applies again
    // because the fallback sizes have not been through it.
    m = m == 0 ? 64u : std::min<U32>(m, 4096);
    out.modulus = m;

    if (in.phaseValid && std::isfinite(in.phaseSamples)) {
        double phase = std::fmod(in.phaseSamples, static_cast<double>(m));
        // fmod keeps the sign of its input: with m = 512, a phase of -10 stays -10 and becomes 502
        // here.
        if (phase < 0) phase += m;
        // Rounding can reach the modulus itself, so the remainder is taken again: 511.7 rounds to
        // 512 and wraps to 0.
        out.current = roundFrames(phase) % m;
    } else {
        // Without a valid phase the previous target stands in for the current position, provided
        // it still fits a modulus that may have shrunk.
        out.current = in.previousTargetFrames < m ? in.previousTargetFrames : in.latencyStrategy % m;
    }
    out.target = in.requestedFrames % m;
    // The remainder picks the shorter way round: with m = 512, going from 500 to 10 is -490
    // directly but 22 across the wrap. A distance of exactly m/2 keeps its sign.
    const double way = std::remainder(static_cast<double>(out.target) - static_cast<double>(out.current), static_cast<double>(m));
    out.delta = static_cast<std::int32_t>(std::lround(way));
    return out;
}

// The last push size comes from the caller; the others are loaded one by one, so they need not
// belong to the same moment.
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

// Chooses the buffer size in order of precedence: automatic render-only, explicit render-only,
// manual target, then the virtual device's own size. The rule returned with it says which one
// decided.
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
        // Half of a push below 32 would fall under the 16-frame minimum, so 512 is used instead. A
        // push of 32 gives 16, 512 gives 256, and an unknown push of 0 gives 512.
        const U32 frames = push < 32 ? 512u : (push < 8192 ? push / 2 : kMaxFrames);
        return {frames, BufferRule::RenderHalf};
    }
    // This and the manual target are returned without a range check, unlike the virtual size
    // below.
    if (renderOnly != 0) return {renderOnly, BufferRule::RenderOnly};
    if (outputBufferTarget != 0) return {outputBufferTarget, BufferRule::Manual};
    U32 frames = 0;
    for (U32 candidate : {p.lastPushFrames, p.activeVirtualPushFrames, roundFrames(p.pushFramesAvg)})
        if (withinBufferRange(candidate)) {
            frames = candidate;
            break;
        }
    // Measured push sizes come first; only if none is in range does the first nonzero configured
    // or observed size count, and it is range-checked afterwards.
    if (frames == 0)
        for (U32 candidate : {p.virtualBufferFramesTarget, p.observedVirtualIOBufferFrames, p.virtualBufferFrames})
            if (candidate != 0) {
                frames = candidate;
                break;
            }
    if (!withinBufferRange(frames)) return {};
    return {frames, BufferRule::Virtual};
}

// Gives the size the rules call for as a plain number, or 0 when that is out of range. Its order
// differs from physicalBufferTarget: without render-only, the manual target is followed directly
// by the virtual buffer sizes, and push sizes are not consulted.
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
        // None shares the name of Virtual, so the text alone cannot tell the two apart.
        case BufferRule::Virtual:
        case BufferRule::None:
            break;
    }
    return "virtual";
}

SnapValues routerSnap(const PlainRequests& r, std::uint32_t appliedFrames) {
    // At least 1, so that n - 1 in the overlap limit cannot wrap around.
    const U32 n = std::max<U32>(appliedFrames, 1);
    SnapValues v;
    if (r.routerMode != 2) {
        // In phase-only mode an offset that fills the buffer falls back to 4 instead of being
        // clamped: with n = 512, a request of 600 gives 4 there and 512 in modes 0 and 3. Mode 2
        // skips this and keeps the default of SnapValues.
        const U32 request = r.phaseOnly && r.snapOutputOffsetRequest >= n ? 4u : r.snapOutputOffsetRequest;
        v.outputOffset = std::min(request, n);
    }
    // Phase-only mode already got its 32 in readPlainRequests; this covers mode 2, while modes 0
    // and 3 keep a zero.
    v.ingressOffset = r.snapIngressOffsetRequest == 0 && r.routerMode == 2 ? 32u : r.snapIngressOffsetRequest;
    // The ingress distance indexes the FIFO behind the anchor: it cannot reach past the FIFO.
    v.ingressOffset = std::min<U32>(v.ingressOffset, kFifoFrames - 1);
    // The overlap stays shorter than the buffer: at most 511 for 512 frames, and 0 for a single
    // frame.
    v.overlap = std::min(r.overlapRequest, n - 1);
    return v;
}

}  // namespace driver::router
