// The runtime-controls pass: everything the application writes into the block takes effect here,
// in a fixed order. Settings are level-triggered (each pass compares a request with the value in
// use); a setting is persisted only when it changed, so a pass neither rewrites storage nor
// repeats a notice every 250 ms.

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/log/DriverLog.h"
#include "driver/router/DevicePropertyReaders.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/SettingsTable.h"
#include "driver/router/control/RouterControl.h"
#include "driver/router/output/RatePolicy.h"
#include "platform/clock/Clock.h"
#include "protocol/Contract.h"
#include "protocol/FieldAccess.h"
#include "protocol/RequestCounters.h"

using namespace driver::router;

namespace {

using U32 = std::uint32_t;

void heartbeat(DriverDirectOutputRouter& r, RTDirectStats& s, ControlState& c) {
    const bool alive = uiHeartbeatFresh(rt::load(s.uiHeartbeatMs), platform::clock().wallMillis()) &&
                       rt::load(s.uiProcessActive) != 0;
    const bool changed = c.runtime.uiAlive.exchange(alive) != alive;
    if (!changed && c.runtime.uiGateApplied) return;
    c.runtime.uiGateApplied = true;
    r.pipeline.meter().setEnabled(alive);
    r.analyzer->setAnalysisEnabled(alive);
    if (!changed) return;  // the first pass only sets the gates
    if (alive)
        RT_LOG_NOTICE("QuorraToneRT: UI heartbeat restored, enabling VU/FFT");
    else
        RT_LOG_NOTICE("QuorraToneRT: UI heartbeat timed out, disabling VU/FFT");
    r.publishCounters();
}

}  // namespace

void RouterControl::applyRuntimeControls(Router& r, std::int64_t now) {
    RTDirectStats* block = r.stats();
    if (block == nullptr) return;
    RTDirectStats& s = *block;
    ControlState& c = r.control;
    RouterSettings& set = r.controlView().settings;
    const StorageHandle& storage = r.controlView().storage;
    Segments seg(c.load, platform::clock().steadyNanos());

    // Storage first: the one-time load must come before any comparison that could persist the
    // construction defaults over the stored values.
    loadStorageOnce(r);
    if (!c.runtime.persistedTrackersValid) {
        c.runtime.persistedClockMode = set.clockMode;
        c.runtime.persistedRateFallbackPolicy = set.rateFallbackPolicy;
        c.runtime.persistedLatencyStrategy = set.latencyStrategy;
        c.runtime.persistedTrackersValid = true;
    }

    // 1. UI heartbeat.
    heartbeat(r, s, c);
    seg.mark(ControlSegment::RuntimeUi);

    // 2. Reset generation.
    if (const U32 generation = rt::load(s.resetGeneration); generation != c.runtime.lastResetGeneration) {
        c.runtime.lastResetGeneration = generation;
        r.controlView().requestStatisticsClear();
        c.load.reset();
        r.publishCounters();
    }

    // 3. Phase target request.
    if (const U32 seq = rt::load(s.phaseTargetApplyRequestSeq); seq != 0 && seq != c.runtime.lastPhaseTargetSeq) {
        c.runtime.lastPhaseTargetSeq = seq;
        PhaseTargetInputs in;
        in.phaseValid = rt::load(s.callbackPhaseValid) != 0;
        in.phaseSamples = rt::load(s.callbackPhaseSamples);
        in.periodSamples = rt::load(s.callbackPhasePeriodSamples);
        in.activeCallbackFrames = rt::load(s.activeCallbackFrames);
        in.outputBufferFrames = rt::load(s.outputBufferFrames);
        in.appliedFrames = r.outputDevice.appliedOutputBufferFrames.load(std::memory_order_relaxed);
        in.previousTargetFrames = rt::load(s.callbackPhaseTargetFrames);
        in.latencyStrategy = rt::load(s.latencyStrategy);
        in.requestedFrames = rt::load(s.phaseTargetFrames);
        const PhaseTarget t = computePhaseTarget(in);
        rt::store(s.callbackPhaseTargetFrames, t.target);
        rt::store(s.phaseTargetApplyAck, seq);
        rt::store(s.phaseTargetLastDeltaFrames, t.delta);
        rt::store(s.callbackPhaseTargetErrorFrames, t.delta);
    }

    // 4. Reset to defaults. Acknowledged only once the defaults really reached storage: while
    // storage is not ready the request stays pending, and the application's wait says so.
    if (const U32 seq = rt::load(s.persistDefaultsRequestSeq); rt::isPendingRequest(seq, rt::load(s.persistDefaultsAck))) {
        if (IsStorageReady(storage)) {
            r.persistRuntimeDefaults();
            rt::store(s.persistDefaultsAck, seq);
            c.runtime.persistedClockMode = set.clockMode;
            c.runtime.persistedRateFallbackPolicy = set.rateFallbackPolicy;
            c.runtime.persistedLatencyStrategy = set.latencyStrategy;
        } else if (c.runtime.defaultsWarnedSeq != seq) {
            c.runtime.defaultsWarnedSeq = seq;
            RT_LOG_WARNING("QuorraToneRT: default persist requested but driver storage is unavailable");
        }
    }

    // 5. Plain requests, sanitised and written back.
    const PlainRequests req = readPlainRequests(s);

    // 6. Power.
    const U32 powerBefore = r.outputDevice.powerState.load(std::memory_order_acquire);
    applyPowerRequest(r, req.powerStateRequest, now);
    seg.mark(ControlSegment::RuntimeOther);

    // 7. Output target and storage.
    const std::int64_t deviceStart = platform::clock().steadyNanos();
    observeOutputTarget(r, s, req, now, seg);
    recordControlSegmentNs(c.load.segment(ControlSegment::RuntimeDevice),
                           static_cast<std::uint64_t>(std::max<std::int64_t>(platform::clock().steadyNanos() - deviceStart, 0)));

    // 8. Clock servo settings, then the reported latency and safety overrides.
    {
        readPllRequests(s);  // sanitises the servo requests and fills their Effective twins
        takeRequests(TakeStep::Servo, set, s, storage);
        takeRequests(TakeStep::Reporting, set, s, storage);
        if (set.clockPath != 0) rt::store(s.adaptiveLeadFrames, 0u);
    }
    seg.mark(ControlSegment::RuntimePll);

    // 9. Modes. Clock mode and rate fallback are taken over in step 14 only, so what storage got
    // is remembered separately.
    if (req.clockMode != set.clockMode && req.clockMode != c.runtime.persistedClockMode) {
        PersistUInt32(storage, u32Setting("ClockMode").key, req.clockMode);
        c.runtime.persistedClockMode = req.clockMode;
    }
    if (req.rateFallbackPolicy != set.rateFallbackPolicy && req.rateFallbackPolicy != c.runtime.persistedRateFallbackPolicy) {
        PersistUInt32(storage, u32Setting("RateFallbackPolicy").key, req.rateFallbackPolicy);
        c.runtime.persistedRateFallbackPolicy = req.rateFallbackPolicy;
    }
    takeRequest(u32Setting("MirrorLatency"), set, s, storage);
    rt::store(s.preSyncMode, 0u);
    takeRequest(u32Setting("InstantSync"), set, s, storage);
    rt::store(s.instantSyncEffective, set.instantSync);
    if (takeRequest(u32Setting("IdleTimeout"), set, s, storage))
        rt::store(s.observedPowerSavingEnabled, set.idleTimeout != 0 ? 1u : 0u);
    if (takeRequest(u32Setting("DriverMode"), set, s, storage)) {
        RT_LOG_NOTICE("QuorraToneRT: driverMode updated to %u, restarting device IO", set.driverMode);
        if (c.target.defaultIsVirtual) r.restartOutputDeviceIOForCurrentDevice();
    }
    seg.mark(ControlSegment::RuntimeClock);

    // 10. Optimizer.
    takeRequests(TakeStep::Optimizer, set, s, storage);
    seg.mark(ControlSegment::RuntimeDsp);

    // 11. Latency and buffer settings.
    if (set.latencyStrategy != req.latencyStrategy) {
        if (req.latencyStrategy != c.runtime.persistedLatencyStrategy) {
            if (set.latencyStrategy != kRTAutomaticOrUnresolved)
                RT_LOG_NOTICE("QuorraToneRT: capacity update requested: Driver=%u, UI=%u", set.latencyStrategy,
                              req.latencyStrategy);
            PersistUInt32(storage, u32Setting("LatencyStrategy").key, req.latencyStrategy);
            c.runtime.persistedLatencyStrategy = req.latencyStrategy;
        }
        // While running the render takes it over at its next start.
        if (powerBefore != 0) set.latencyStrategy = req.latencyStrategy;
    }
    takeRequests(TakeStep::Buffers, set, s, storage);
    r.outputDevice.outputChannelBaseApplied.store(set.outputChannelBase, std::memory_order_relaxed);
    seg.mark(ControlSegment::RuntimeLatSaf);

    // 12. Physical IO buffer follow.
    {
        const AudioObjectID output = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
        const BufferTarget target = physicalBufferTarget(
            req.renderOnlyOutputBufferFramesTarget, req.outputBufferFramesTarget,
            readPushSizes(s, r.producer.lastPushFrames.load(std::memory_order_relaxed)));
        if (c.target.pollPass && output != 0) {
            std::uint32_t frames = 0;
            if (getDeviceUInt32Property(output, kAudioDevicePropertyBufferFrameSize, &frames) && frames != 0) {
                r.outputDevice.appliedOutputBufferFrames.store(frames, std::memory_order_release);
                rt::store(s.outputBufferFrames, frames);
            }
        }
        const U32 applied = r.outputDevice.appliedOutputBufferFrames.load(std::memory_order_acquire);
        RuntimeState& rs = c.runtime;
        // The same target against the same applied size was tried already: a device that clamped
        // it is left alone, one that refused it is asked again after a second.
        const bool sameAttempt = target.frames == rs.bufferAttemptTarget && applied == rs.bufferAttemptApplied;
        const bool retryDue = rs.bufferAttemptFailed && now - rs.bufferAttemptTime >= 1'000'000'000;
        if (output != 0 && target.rule != BufferRule::None && target.frames != applied && (!sameAttempt || retryDue)) {
            std::uint32_t result = 0;
            rs.bufferAttemptTarget = target.frames;
            rs.bufferAttemptTime = now;
            if (setDeviceBufferFrameSize(output, target.frames, &result)) {
                const U32 kept = std::max<U32>(result, 1);
                r.outputDevice.appliedOutputBufferFrames.store(kept, std::memory_order_release);
                rt::store(s.outputBufferFrames, result);
                rs.bufferAttemptApplied = kept;
                rs.bufferAttemptFailed = false;
                RT_LOG_NOTICE("QuorraToneRT: physical IO buffer followed %s target=%u applied=%u", bufferRuleName(target.rule),
                              target.frames, kept);
            } else {
                rs.bufferAttemptApplied = applied;
                rs.bufferAttemptFailed = true;
                RT_LOG_WARNING("QuorraToneRT: failed to set physical IO buffer target=%u device=%u", target.frames, output);
            }
        }
    }
    seg.mark(ControlSegment::RuntimeBuffer);

    // 13. Router snap.
    {
        const SnapValues snap = routerSnap(req, r.outputDevice.appliedOutputBufferFrames.load(std::memory_order_acquire));
        rt::writeBackIfUnchanged(s.routerSnapOutputOffsetFramesRequest, req.snapOutputOffsetRead, snap.outputOffset);
        rt::store(s.routerSnapOutputOffsetFramesEffective, snap.outputOffset);
        rt::writeBackIfUnchanged(s.routerSnapIngressOffsetFramesRequest, req.snapIngressOffsetRead, snap.ingressOffset);
        rt::store(s.routerSnapIngressOffsetFramesEffective, snap.ingressOffset);
        // The overlap was written back when it was read; this is the snap's narrower value.
        rt::writeBackIfUnchanged(s.phaseOnlyOverlapFramesRequest, req.overlapRequest, snap.overlap);
        rt::store(s.phaseOnlyOverlapFramesEffective, snap.overlap);
        const U32 phaseOnly = req.phaseOnly ? 1u : 0u;
        if (snap.outputOffset != set.routerSnapOutputOffsetFrames || snap.ingressOffset != set.routerSnapIngressOffsetFrames ||
            phaseOnly != set.routerPhaseOnlyMode || req.routerMode != set.routerMode || snap.overlap != set.phaseOnlyOverlapFrames) {
            set.routerSnapOutputOffsetFrames = snap.outputOffset;
            set.routerSnapIngressOffsetFrames = snap.ingressOffset;
            set.routerPhaseOnlyMode = phaseOnly;
            set.routerMode = req.routerMode;
            set.phaseOnlyOverlapFrames = snap.overlap;
            PersistUInt32(storage, u32Setting("RouterMode").key, req.routerMode);
            PersistUInt32(storage, u32Setting("PhaseOnlyOverlapFrames").key, snap.overlap);
            reprimeRender(r);
            rt::store(s.referenceRunning, 0u);
            RT_LOG_NOTICE("QuorraToneRT: router snap updated: mode=%u out=%u ingress=%u phaseOnly=%u overlap=%u", req.routerMode,
                          snap.outputOffset, snap.ingressOffset, phaseOnly, snap.overlap);
        }
    }
    r.renderState.applied.storeFrom(set);
    // The publish chunk is answered by the publisher, which otherwise runs about once a second:
    // a changed request is answered on the pass its wake-up asked for.
    if (rt::load(s.publishChunkFramesRequest) != r.outputDevice.publishChunkFrames.load(std::memory_order_relaxed)) r.publishCounters();
    seg.mark(ControlSegment::RuntimeOther);

    // 14. Only while the system plays through the virtual device does the router hold an output.
    if (!c.target.defaultIsVirtual) {
        releasePhysicalOutput(r);
        r.publishCounters();
        seg.mark(ControlSegment::RuntimeStatic);
        return;
    }
    set.clockMode = req.clockMode;
    set.rateFallbackPolicy = req.rateFallbackPolicy;
    r.outputDevice.pendingRateRequestHz.store(req.sampleRateRequestHz, std::memory_order_relaxed);
    const bool goOn = switchToTarget(r, s, req, now);
    seg.mark(ControlSegment::DevSwitch);
    if (!goOn) return;
    followVirtualVolume(r, now, seg);
    applySampleRatePolicy(r, s, req);
    seg.mark(ControlSegment::RuntimeRate);
    auto& eq = r.pipeline.eq();
    eq.setEnabled(rt::load(s.optimizerEnabled) != 0);
    for (U32 band = 0; band < kEqBandCount; ++band) eq.setBandGainDb(band, rt::clampEqGainDb(rt::load(s.optimizerEqGainDb[band])));
    seg.mark(ControlSegment::RuntimeDsp);
}

void DriverDirectOutputRouter::applyRuntimeControls() {
    RouterControl::applyRuntimeControls(*this, platform::clock().steadyNanos());
}
