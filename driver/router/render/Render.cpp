// The render callback, top to bottom: reset check, callback size, the silent and early paths,
// the settings of the callback, start-up, and the playing callback (drops, servos, reader,
// gain path, duck, measurements). See RenderPass.h for the invariants every path keeps.

#include <algorithm>
#include <cmath>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/fifo/FifoConsumer.h"
#include "driver/router/render/RenderPass.h"
#include "protocol/FieldAccess.h"

using namespace driver::router;

void DriverDirectOutputRouter::render(float* out, std::uint32_t frames, std::uint32_t channels) {
    RenderPass(*this, out, frames, channels).run();
}

namespace driver::router {

namespace {
constexpr std::int64_t kReserveBoostNs = 350'000'000;
constexpr std::int64_t kQuietAfterNs = 120'000'000;
constexpr std::int64_t kSwitchHardDeadlineNs = 1'200'000'000;
constexpr std::uint32_t kConcealFadeFrames = 64;
constexpr float kAudibleClickLevel = 0.0025f;
}  // namespace

RenderPass::RenderPass(DriverDirectOutputRouter& router, float* out, std::uint32_t frames, std::uint32_t channels)
    : RenderPass(router, router.renderView(), out, frames, channels) {}

RenderPass::RenderPass(DriverDirectOutputRouter& router, const DriverDirectOutputRouter::RenderView& view, float* out,
                       std::uint32_t frames, std::uint32_t channels)
    : router_(router),
      s_(view.state),
      fifo_(view.fifo),
      block_(view.block),
      outputIOStarted_(view.outputIOStarted),
      out_(out),
      frames_(frames),
      channels_(channels),
      now_(platform::clock().hostTicks()),
      steadyNow_(platform::clock().steadyNanos()),
      timebase_(view.timebase) {
    const double rate = router.outputDevice.currentOutputNominalRate.load(std::memory_order_relaxed);
    rate_ = std::isfinite(rate) && rate > 1.0 ? rate : 0.0;
    ticksPerFrame_ = rate_ > 1.0 && timebaseKnown() ? (1e9 / rate_) * timebase_.denom / timebase_.numer : 0.0;
    boostDeadlineAtStart_ = s_.reserveBoostDeadline;
}

void RenderPass::run() {
    // 1. Reset, the callback size into the block.
    s_.renderCalls.fetch_add(1, std::memory_order_relaxed);
    applyResetIfRequested();
    if (block_) rt::store(block_->outputBufferFrames, frames_);
    if (out_ == nullptr || channels_ == 0 || frames_ == 0) return;
    serveClearRequests();

    // 2. Callback size.
    const std::uint32_t previous = s_.lastCallbackFrames.exchange(frames_, std::memory_order_acq_rel);
    if (router_.signals.renderStarted.load(std::memory_order_acquire) && previous != 0 && previous != frames_) {
        s_.callbackSizeChanged.store(true, std::memory_order_release);
        if (frames_ > previous) s_.conceal.firstMissArmed = true;
    }

    // 3-6. Silent, no-producer and stopped-stream paths.
    if (silentPathApplies()) {
        finishSilentPath();
        return;
    }
    countPushCallbacks();
    if (noProducerPath() || streamStoppedPath()) return;

    // 7-9. The settings, the start-up while not started, then the playing callback.
    takeSettings();
    if (!router_.signals.renderStarted.load(std::memory_order_acquire) && !startUp()) return;
    playingCallback();
}

void RenderPass::playingCallback() {
    const std::uint64_t keepOne = std::max(frames_, 1u);

    // Drops from the oldest end: a callback gap, a callback size change, the start's latency
    // snap, a requested cap-stock clear, the cap window.
    if (router_.outputCallback.callbackGapFlag.exchange(false, std::memory_order_acq_rel) && fifo_.fill() > 0)
        dropBuffered(fifo_.writePos.load(std::memory_order_acquire));
    if (s_.callbackSizeChanged.exchange(false, std::memory_order_acq_rel) && fifo_.fill() > keepOne)
        dropBuffered(fifo_.writePos.load(std::memory_order_acquire) - keepOne);
    if (s_.justStarted.exchange(false, std::memory_order_acq_rel) && fifo_.fill() > 0)
        snapLatency(std::uint64_t{adaptiveLead_} + ls_);
    serveCapStockClear();
    if (rules_.phaseOnly) sampleInputHandoff(fifo_.readPos.load(std::memory_order_acquire));
    else trimCapWindow();

    settleSwitch();
    runServos();
    if (watchStart()) {
        writeSilence();
        processGainPathMeasured(out_, frames_, channels_, enabledAnalyzer(), false, true);
        applySwitchDuck(out_, frames_, channels_);
        finishCallback();
        return;
    }

    // The reader. Misses count as underflows only while the producer is delivering and no relock
    // hold keeps the output silent; the gain path is bypassed while the input is quiet.
    lockEligible_ = !s_.cursor.holdActive && s_.noPushCallbacks < 4;
    producerAway_ = !s_.cursor.holdActive && !lockEligible_;
    if (lockEligible_) countDeferredMiss();
    const std::int64_t audible = router_.producer.lastAudiblePushTime.load(std::memory_order_acquire);
    quiet_ = audible == DriverDirectOutputRouter::kUnsetTime || steadyNow_ - audible > kQuietAfterNs;
    cursorPlayed_ = !rules_.phaseOnly && readFixedCursor();
    if (rules_.phaseOnly && block_) rt::store(block_->fixedCursorActive, 0u);
    if (!cursorPlayed_) {
        if (capTrimmed_) s_.declickRemaining = kDeclickFrames;
        // Taking over from the cursor, the payload reader starts at the read position: what lies
        // between the cursor's end and it is skipped.
        const CursorState& c = s_.cursor;
        const std::uint64_t r = fifo_.readPos.load(std::memory_order_acquire);
        if (c.reading && c.lastEndValid && r > c.lastEnd)
            fifo_.droppedFrames.fetch_add(r - c.lastEnd, std::memory_order_relaxed);
        readPayload();
        raiseCursorFloor();
    }
    s_.cursor.reading = cursorPlayed_;
    finishBuffer();

    processGainPathMeasured(out_, frames_, channels_, enabledAnalyzer(), false, quiet_);
    applySwitchDuck(out_, frames_, channels_);

    const float* last = out_ + std::size_t{frames_ - 1} * channels_;
    s_.lastGood.previous = s_.lastGood.current;
    s_.lastGood.previousValid = s_.lastGood.valid;
    s_.lastGood.current = {last[0], channels_ > 1 ? last[1] : last[0]};
    s_.lastGood.valid = true;

    sampleReadPath();
    if (cursorPlayed_) {
        sampleArrival(cursorPosition_ + cursorCopied_);
        sampleHostTimeLatency(cursorPosition_);
    }
    if (rules_.phaseOnly) samplePhaseOnlyInputs();
    finishCallback();
}

std::uint64_t RenderPass::dropRead(std::uint64_t to) {
    return s_.cursor.reading ? skipTo(fifo_, to) : dropTo(fifo_, to);
}

void RenderPass::dropBuffered(std::uint64_t to) {
    dropRead(to);
    s_.clearCarryState();
    s_.declickRemaining = kDeclickFrames;
    raiseCursorFloor();
}

// The fixed cursor keeps to the timeline, below the read position where that lies; it is held
// above what the payload reader played and what was dropped on purpose (a gap, a size change, a
// cap-stock clear). The latency snap and the cap window move the read position alone.
void RenderPass::raiseCursorFloor() {
    s_.cursor.floor = std::max(s_.cursor.floor, fifo_.readPos.load(std::memory_order_acquire));
}

void RenderPass::snapLatency(std::uint64_t target) {
    const std::uint64_t w = fifo_.writePos.load(std::memory_order_acquire);
    const std::uint64_t r = fifo_.readPos.load(std::memory_order_acquire);
    if (w <= r || w - r <= target) return;
    dropRead(w - target);
    s_.clearCarryState();
}

void RenderPass::serveCapStockClear() {
    if (block_ == nullptr) return;
    const std::uint32_t seq = rt::load(block_->capStockClearRequestSeq);
    if (seq == 0 || seq == s_.lastCapStockClearSeq) return;
    s_.lastCapStockClearSeq = seq;
    const std::uint64_t keep = std::uint64_t{ls_} + adaptiveLead_;
    std::uint64_t dropped = 0;
    if (fifo_.fill() > keep) dropped = dropRead(fifo_.writePos.load(std::memory_order_acquire) - keep);
    s_.carry.clear();
    s_.clearServos();
    raiseCursorFloor();
    rt::store(block_->capStockClearAck, seq);
    rt::store(block_->capStockLastClearedFrames, static_cast<std::uint32_t>(std::min<std::uint64_t>(dropped, 0xFFFFFFFFu)));
}

void RenderPass::trimCapWindow() {
    const std::uint64_t threshold = std::max({ls_ / 2, frames_ / 8, 1u});
    const std::uint64_t keep = std::max(frames_, 1u);
    if (fifo_.fill() <= threshold + keep) return;
    const std::uint64_t dropped = dropRead(fifo_.writePos.load(std::memory_order_acquire) - keep);
    s_.capStockFrames -= std::min(dropped, s_.capStockFrames);
    capTrimmed_ = true;  // a discontinuity only for the payload reader, which reads from here
}

void RenderPass::settleSwitch() {
    OutputFade& fade = s_.fade;
    if (!fade.switchDuckArmed.load(std::memory_order_acquire)) return;
    std::uint32_t hold = 1;  // without the block only the deadlines decide
    if (block_) {
        const std::uint32_t read = rt::load(block_->outputSwitchLockHoldMsRequest);
        hold = std::min(read, kMaxSwitchHoldMs);
        rt::writeBackIfUnchanged(block_->outputSwitchLockHoldMsRequest, read, hold);
        rt::store(block_->outputSwitchLockHoldMsEffective, hold);
    }
    const bool settled = switchSettled(hold, steadyNow_, fade.settleHoldDeadline.load(std::memory_order_relaxed),
                                       fade.settleHardDeadline.load(std::memory_order_relaxed), phaseLocked_);
    const bool open = fadeGateOpen(steadyNow_, fade.gateTime.load(std::memory_order_relaxed),
                                   fade.unlockTime.load(std::memory_order_relaxed), phaseLocked_);
    if (s_.muteCallbacksRemaining.load(std::memory_order_acquire) == 0 && open && settled &&
        fifo_.fill() >= frames_) {
        fade.target.store(1.0f, std::memory_order_release);
        fade.switchDuckArmed.store(false, std::memory_order_release);
        fade.settleHoldDeadline.store(0, std::memory_order_relaxed);
        fade.gateTime.store(0, std::memory_order_relaxed);
        fade.unlockTime.store(0, std::memory_order_relaxed);
    }
}

void RenderPass::runServos() {
    const std::uint64_t hardMiss = s_.underflow.hardMissNoStockCredit.load(std::memory_order_relaxed);
    LeadServoInput lead;
    lead.windowValid = s_.readPath.valid.load(std::memory_order_relaxed);
    lead.rate = rate_;
    lead.measure = s_.readPath.average.load(std::memory_order_relaxed);
    lead.latencyStrategy = ls_;
    lead.hardMissRose = hardMiss > s_.leadPrevHardMiss;
    stepLeadServo(s_.lead, lead);
    s_.leadPrevHardMiss = hardMiss;
    s_.leadFramesPublished.store(s_.lead.frames, std::memory_order_relaxed);

    const double target = rules_.phaseOnly
                              ? std::min(s_.applied.snapOutputOffsetFrames.load(std::memory_order_relaxed), 4096u)
                              : std::max(ls_, 1u);
    stepBufferServo(s_.buffer, static_cast<double>(fifo_.fill()), target, hardMiss > s_.bufferPrevHardMiss);
    s_.bufferPrevHardMiss = hardMiss;

    const bool boost = s_.reserveBoostDeadline != 0 && s_.reserveBoostDeadline > steadyNow_;
    reserve_ = windowReserve(s_.buffer.frames, rules_.phaseOnly, adaptiveLead_, ls_, boost);
}

bool RenderPass::watchStart() {
    StartWatch& w = s_.startWatch;
    if (!w.watching) return false;
    ++w.callbacks;
    const std::uint64_t hardMiss = s_.underflow.hardMissNoStockCredit.load(std::memory_order_relaxed);
    const bool expired = w.callbacks >= 750 || steadyNow_ - w.startTime >= 500'000'000;
    if (!expired && w.callbacks >= 16 && hardMiss > w.hardMissAtStart) {
        w.watching = false;
        router_.signals.renderStarted.store(false, std::memory_order_release);
        s_.waitStartHostTime = 0;
        if (block_) rt::store(block_->referenceRunning, 0u);
        return true;
    }
    if (expired) w.watching = false;
    return false;
}

void RenderPass::noteUnderflow(std::uint32_t source, std::uint64_t deficit, const UnderflowContext& context,
                               float level) {
    if (!recordUnderflow(s_.underflow, source, deficit, true, context, steadyNow_)) return;
    hadUnderflow_ = true;
    s_.reserveBoostDeadline = steadyNow_ + kReserveBoostNs;
    if (s_.conceal.firstMissArmed) {
        firstMissExempt_ = true;
        s_.conceal.firstMissArmed = false;
    }
    if (level >= kAudibleClickLevel) s_.underflow.audibleClick.fetch_add(1, std::memory_order_relaxed);
}

void RenderPass::deferMiss(std::uint32_t source, std::uint64_t deficit, const UnderflowContext& context) {
    if (producerAway_ && deficit > 0) s_.conceal.deferredMiss.add(source, deficit, context);
}

// The producer is back and playback went on: the silence it left was an underflow. It is only
// counted; the dropout is over, and the stream resumed through the cursor jump's de-click.
void RenderPass::countDeferredMiss() {
    DeferredMiss& miss = s_.conceal.deferredMiss;
    if (miss.frames == 0) return;
    recordUnderflow(s_.underflow, miss.source, miss.frames, true, miss.context, steadyNow_);
    miss.clear();
}

bool RenderPass::hardResyncDue() const {
    return hadUnderflow_ && !firstMissExempt_ && boostDeadlineAtStart_ != 0 && steadyNow_ < boostDeadlineAtStart_;
}

void RenderPass::hardResync() {
    writeSilence();
    if (s_.conceal.fade.armed) s_.conceal.eventsExhausted.fetch_add(1, std::memory_order_relaxed);
    s_.clearCarryState();
    s_.clearLastGood();
    s_.clearConceal();
    dropTo(fifo_, fifo_.writePos.load(std::memory_order_acquire));
    router_.signals.renderStarted.store(false, std::memory_order_release);
    if (block_) {
        rt::store(block_->referenceRunning, 0u);
        rt::store(block_->phaseLockStatus, 1u);
    }
    // Back through the switch gain restore; the hard deadline keeps an absent lock from holding
    // the output at 0.
    OutputFade& fade = s_.fade;
    fade.target.store(0.0f, std::memory_order_release);
    fade.settleHardDeadline.store(steadyNow_ + kSwitchHardDeadlineNs, std::memory_order_relaxed);
    fade.switchDuckArmed.store(true, std::memory_order_release);
    std::uint32_t none = 0;
    s_.muteCallbacksRemaining.compare_exchange_strong(none, 1, std::memory_order_acq_rel);
    if (s_.consecutiveResyncs.fetch_add(1, std::memory_order_relaxed) >= 2) {
        s_.resyncWakeRequested.store(true, std::memory_order_release);
        router_.notifyControlLoop();
    }
}

void RenderPass::finishBuffer() {
    if (hardResyncDue()) {
        hardResync();
        return;
    }
    CursorState& c = s_.cursor;
    if (!rules_.phaseOnly && c.holdActive) {
        ++c.holdCallbacksCounted;
        ++c.holdSilentCallbacks;
        writeSilence();
        if (c.holdCallbacksCounted >= c.holdCallbacks && steadyNow_ >= c.holdDeadline && phaseLocked_) {
            c.holdActive = false;
            s_.fadeInPending = true;
        }
    } else {
        if (s_.fadeInPending) {
            applyFadeIn(out_, frames_, channels_);
            s_.fadeInPending = false;
        }
        if (s_.declickRemaining > 0) s_.declickRemaining = applyDeclick(out_, frames_, channels_, s_.declickRemaining);
        if (s_.conceal.fade.armed) {
            const std::uint32_t n = applyConcealFade(s_.conceal.fade, out_, frames_, channels_);
            s_.conceal.samplesTotal.fetch_add(std::uint64_t{n} * channels_, std::memory_order_relaxed);
            if (!s_.conceal.fade.armed) s_.conceal.eventsRecovered.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // The gap a counted miss left is faded back in from the next buffer on.
    if (hadUnderflow_) s_.conceal.fade.arm(0, kConcealFadeFrames);
    else if (steadyNow_ >= s_.reserveBoostDeadline) s_.consecutiveResyncs.store(0, std::memory_order_relaxed);
}

}  // namespace driver::router
