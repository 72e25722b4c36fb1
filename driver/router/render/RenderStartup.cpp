// Start-up: align the read position when playback starts. From the newest timed push record
// when one is close enough; otherwise wait (at most 150 ms) for the write position to land on
// the ingress phase, and after that ask the producer for the fewest silent frames that put it
// there. The start itself arms the lock hold, the latency snap and the fade-in.

#include <algorithm>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/fifo/FifoConsumer.h"
#include "driver/router/render/PushRecordSearch.h"
#include "driver/router/render/RenderPass.h"
#include "protocol/FieldAccess.h"

namespace driver::router {

namespace {
constexpr std::uint64_t kAlignmentWaitNs = 150'000'000;
}  // namespace

// Returns true when playback started in this callback (it then plays); otherwise the buffer has
// been filled with silence.
bool RenderPass::startUp() {
    auto stayStopped = [&](bool clearReference) {
        writeSilence();
        if (clearReference && block_) rt::store(block_->referenceRunning, 0u);
        processGainPathMeasured(out_, frames_, channels_, enabledAnalyzer(), false, true);
        applySwitchDuck(out_, frames_, channels_);
        finishCallback();
        return false;
    };

    // A pad asked of the producer: start on the position it padded to.
    if (s_.awaitedPadSeq != 0) {
        FifoRequests& req = s_.fifoRequests;
        if (req.padAck.load(std::memory_order_acquire) != s_.awaitedPadSeq) return stayStopped(false);
        s_.awaitedPadSeq = 0;
        const std::uint32_t k = req.padResultFrames.load(std::memory_order_relaxed);
        if (k == 0) return stayStopped(true);
        SnapOffsets snap;
        snap.output = s_.pendingSnapOutput;
        snap.ingress = s_.pendingSnapIngress;
        startAfterWait(req.padResultWrite.load(std::memory_order_relaxed), snap, k);
        return true;
    }

    const std::uint64_t write = fifo_.writePos.load(std::memory_order_acquire);
    if (!rules_.phaseOnly) {
        if (const auto start = newestTimedRecordStart(fifo_, write, 2 * std::uint64_t{m_})) {
            startFromRecord(*start);
            return true;
        }
    }

    const SnapOffsets snap =
        waitForFillOffsets(rules_, pushFrames_, m_, s_.applied.snapOutputOffsetFrames.load(std::memory_order_relaxed),
                           s_.applied.snapIngressOffsetFrames.load(std::memory_order_relaxed));
    if (block_) {
        rt::store(block_->routerSnapOutputOffsetFramesRequest, snap.output);
        rt::store(block_->routerSnapOutputOffsetFramesEffective, snap.output);
        rt::store(block_->routerSnapIngressOffsetFramesEffective, snap.ingress);
        rt::store(block_->targetLatency, ls_);
    }

    const std::uint64_t realWrite = fifo_.realWritePos.load(std::memory_order_acquire);
    const std::uint64_t realRead = fifo_.realReadPos.load(std::memory_order_acquire);
    const std::uint64_t realFill = realWrite > realRead ? realWrite - realRead : 0;
    if (realFill < m_ || fifo_.fill() < m_) return stayStopped(false);
    if (s_.waitStartHostTime == 0) s_.waitStartHostTime = now_;

    if (writeIsAligned(write, pushFrames_, snap.ingressPhase, snap.output)) {
        startAfterWait(write, snap, 0);
        return true;
    }
    // Without a timebase the wait never times out.
    if (!timebaseKnown() || now_ - s_.waitStartHostTime < platform::nanosToTicks(kAlignmentWaitNs, timebase_))
        return stayStopped(true);

    // Pad: checked here so that a hopeless request is never posted; the producer searches again
    // from where its write position is when it acts.
    const std::uint32_t limit = padSearchLimit(frames_, pushFrames_);
    if (smallestPadFrames(write, pushFrames_, snap.ingressPhase, snap.output, limit) == 0) return stayStopped(true);
    const std::uint32_t seq = postFifoPad(s_.fifoRequests, pushFrames_, snap.ingressPhase, snap.output, limit);
    if (seq != 0) {
        s_.awaitedPadSeq = seq;
        s_.pendingSnapOutput = snap.output;
        s_.pendingSnapIngress = snap.ingress;
    }
    return stayStopped(true);
}

void RenderPass::startFromRecord(std::uint64_t start) {
    dropTo(fifo_, start);
    s_.cursor = CursorState{};
    s_.cursor.pendingStart = start;
    s_.cursor.pendingStartValid = true;
    s_.startDiagnostics = StartDiagnostics{};
    beginPlayback(false);
}

void RenderPass::startAfterWait(std::uint64_t write, const SnapOffsets& snap, std::uint32_t pad) {
    std::uint64_t read = write > snap.output ? write - snap.output : 0;
    if (!rules_.phaseOnly) {
        const std::uint64_t keep = std::max(std::min(snap.output, frames_), 1u);
        if (write > keep) read = std::max(read, write - keep);
    }
    dropTo(fifo_, read);
    const std::uint64_t startPos = std::max(read, fifo_.readPos.load(std::memory_order_acquire));
    s_.cursor = CursorState{};
    s_.cursor.pendingStart = startPos;
    s_.cursor.pendingStartValid = true;

    StartDiagnostics& d = s_.startDiagnostics;
    d.write = write;
    d.read = startPos;
    d.ls = ls_;
    d.frames = frames_;
    d.pushFrames = pushFrames_;
    d.readModFrames = static_cast<std::uint32_t>(startPos % frames_);
    d.readModPush = pushFrames_ ? static_cast<std::uint32_t>(startPos % pushFrames_) : 0;
    d.writeModPush = pushFrames_ ? static_cast<std::uint32_t>(write % pushFrames_) : 0;
    d.pad = pad;
    d.snapOutput = snap.output;
    d.snapIngress = snap.ingress;
    beginPlayback(true);
}

void RenderPass::beginPlayback(bool waitForFill) {
    if (!rules_.phaseOnly) {
        armLockHold(router_.signals.activitySeen.exchange(false, std::memory_order_acq_rel));
        s_.justStarted.store(true, std::memory_order_release);
    }
    router_.signals.renderStarted.store(true, std::memory_order_release);
    // The cursor plays from the start position, below the latency snap that follows.
    s_.cursor.reading = !rules_.phaseOnly;
    s_.waitStartHostTime = 0;
    s_.noPushCallbacks = 0;
    s_.conceal.deferredMiss.clear();  // a start is not a producer coming back
    s_.startWatch = StartWatch{};
    if (waitForFill && rules_.phaseOnly) {
        s_.startWatch.watching = true;
        s_.startWatch.startTime = steadyNow_;
        s_.startWatch.hardMissAtStart = s_.underflow.hardMissNoStockCredit.load(std::memory_order_relaxed);
    }
    if (router_.signals.reprimeRequested.exchange(false, std::memory_order_acq_rel) && block_)
        rt::fetchAdd(block_->resetGeneration, 1u, std::memory_order_release);
    // Playback comes out of silence: fade in, and forgive the first miss.
    s_.fadeInPending = true;
    s_.conceal.firstMissArmed = true;

    if (block_) {
        rt::store(block_->referenceRunning, 1u);
        rt::fetchAdd(block_->renderEventCount, std::uint64_t{1});
        rt::store(block_->renderEventHostTime, now_);
    }
}

void RenderPass::armLockHold(bool activity) {
    CursorState& c = s_.cursor;
    c.holdCallbacksCounted = 0;
    c.holdSilentCallbacks = 0;
    const std::uint32_t holdMs = lockHoldMs(block_ != nullptr, block_ ? rt::load(block_->lockStableHoldMsRequest) : 0);
    if (activity) {
        c.holdActive = true;
        c.holdDeadline = steadyNow_ + std::int64_t{holdMs} * 1'000'000;
        c.holdCallbacks = lockHoldCallbacks(block_ ? rt::load(block_->outputNominalRateHz) : 0.0f, holdMs, frames_);
        if (block_) rt::store(block_->phaseLockStatus, 1u);
    } else {
        c.holdActive = false;
        c.holdDeadline = kNoDeadline;
        c.holdCallbacks = 0;
    }
}

}  // namespace driver::router
