// The render's paths that do not play from the FIFO, the settings of a callback, and the end of
// every callback.

#include <algorithm>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/fifo/FifoConsumer.h"
#include "driver/router/render/RenderPass.h"
#include "protocol/FieldAccess.h"

namespace driver::router {

namespace {
constexpr std::int64_t kStreamStoppedNs = 300'000'000;
constexpr std::uint32_t kMaxPushFrames = 8192;  // two of them still fit the FIFO
constexpr std::uint32_t kMaxLatencyFrames = 4096;

// Returns whether the counter was non-zero before the call. It stops at 0, so 300 less 512 gives
// 0; a failed exchange reloads v, so a value stored meanwhile by another thread is not
// overwritten.
bool decrementIfNonZero(std::atomic<std::uint32_t>& counter, std::uint32_t by) {
    std::uint32_t v = counter.load(std::memory_order_acquire);
    while (v > 0 && !counter.compare_exchange_weak(v, v > by ? v - by : 0, std::memory_order_acq_rel)) {
    }
    return v > 0;
}
}  // namespace

void RenderPass::writeSilence() { std::fill(out_, out_ + std::size_t{frames_} * channels_, 0.0f); }

driver::DriverFFTAnalyzer* RenderPass::enabledAnalyzer() const {
    driver::DriverFFTAnalyzer* a = router_.analyzer.get();
    return a != nullptr && a->isAnalysisEnabled() ? a : nullptr;
}

// Clears asked for by other threads: the producer after a flush (carry, stock and pad credit),
// the device layer between runs (the whole run state); and the control side's fade change.
void RenderPass::serveClearRequests() {
    s_.fadeRequests.serve(s_.fade);
    const std::uint32_t consumer = router_.signals.consumerClearRequests.load(std::memory_order_acquire);
    // Requests are counters compared for inequality, so several requests between two callbacks
    // lead to one clear and a wrapped counter still works.
    if (consumer != s_.lastConsumerClears) {
        s_.lastConsumerClears = consumer;
        s_.clearCarryState();
        s_.declickRemaining = kDeclickFrames;
    }
    const std::uint32_t run = s_.runClearRequests.load(std::memory_order_acquire);
    if (run != s_.lastRunClears) {
        s_.lastRunClears = run;
        s_.clearRun();
    }
    const std::uint32_t statistics = s_.statisticsClearRequests.load(std::memory_order_acquire);
    if (statistics != s_.statisticsClearsServed.load(std::memory_order_acquire)) {
        s_.clearStatistics();
        // Published only after the clear, so a requester that acquires this number knows its clear
        // is done.
        s_.statisticsClearsServed.store(statistics, std::memory_order_release);
    }
}

// Call it once per callback, since it uses up the mute countdowns. The two early returns leave
// them untouched, so a mute only starts to run down afterwards.
bool RenderPass::silentPathApplies() {
    // A reset the producer has not carried out yet leaves positions that are about to change.
    if (s_.fifoRequests.resetPending()) return true;
    if (router_.outputDevice.reconfiguring.load(std::memory_order_acquire)) return true;
    // A countdown that was non-zero silences this callback (and is decremented).
    const bool byCallbacks = decrementIfNonZero(s_.muteCallbacksRemaining, 1);
    // Evaluated on its own line because a short-circuit would stop this countdown while the other
    // one runs. A remainder of 100 frames still silences a whole callback of 512.
    const bool byFrames = decrementIfNonZero(s_.muteFramesRemaining, frames_);
    return byCallbacks || byFrames;
}

// renderStarted is left as it is, so a playing stream goes on afterwards without a new start-up.
void RenderPass::finishSilentPath() {
    writeSilence();
    processGainPathMeasured(out_, frames_, channels_, enabledAnalyzer(), false, true);
    applySwitchDuck(out_, frames_, channels_);  // steps the ramp over the silence
    if (block_) rt::store(block_->fixedCursorActive, 0u);
    finishCallback();
}

void RenderPass::countPushCallbacks() {
    const std::uint64_t count = router_.producer.pushCount.load(std::memory_order_acquire);
    if (count != s_.lastSeenPushCount) {
        s_.lastSeenPushCount = count;
        s_.noPushCallbacks = 0;
    } else if (s_.noPushCallbacks < 0xFFFFFFFFu) {
        ++s_.noPushCallbacks;
    }
}

// Skips the settings and the start-up while nothing has been pushed for at least four callbacks.
// It requires that playback has not started and concealment is idle, so nothing audible is cut
// off.
bool RenderPass::noProducerPath() {
    if (block_ == nullptr || rt::load(block_->idleTimeout) != 0) return false;
    if (router_.outputDevice.powerState.load(std::memory_order_acquire) != 0 || s_.noPushCallbacks < 4) return false;
    if (router_.signals.renderStarted.load(std::memory_order_acquire) || !s_.conceal.idle()) return false;
    writeSilence();
    processGainPathMeasured(out_, frames_, channels_, enabledAnalyzer(), false, true);
    rt::store(block_->fixedCursorActive, 0u);
    finishCallback();
    return true;
}

bool RenderPass::streamStoppedPath() {
    if (!router_.signals.renderStarted.load(std::memory_order_acquire)) return false;
    if (router_.outputDevice.powerState.load(std::memory_order_acquire) != 0) return false;
    const std::int64_t activity = router_.producer.lastPushActivityTime.load(std::memory_order_acquire);
    // A started render with no recorded activity counts as stopped too, as does a pause of exactly
    // 300 ms.
    if (activity != DriverDirectOutputRouter::kUnsetTime && steadyNow_ - activity < kStreamStoppedNs) return false;

    writeSilence();
    // Everything still buffered is dropped so that the next start does not play old frames.
    dropTo(fifo_, fifo_.writePos.load(std::memory_order_acquire));
    s_.clearCarryState();
    s_.clearConceal();
    s_.clearLastGood();
    // With this cleared, the next callback that gets past the early paths must go through startUp
    // before it plays.
    router_.signals.renderStarted.store(false, std::memory_order_release);
    if (block_) {
        rt::store(block_->referenceRunning, 0u);
        rt::store(block_->fixedCursorActive, 0u);
    }
    processGainPathMeasured(out_, frames_, channels_, enabledAnalyzer(), false, true);
    finishCallback();
    return true;
}

// Runs before startUp and playingCallback, so both work with one set of values for the whole
// callback even if the block changes meanwhile.
void RenderPass::takeSettings() {
    std::uint32_t modeRequest = 0xFFFFFFFFu;
    std::uint32_t phaseOnlyRequest = 0;
    ls_ = 8;
    if (block_) {
        const std::uint32_t raw = rt::load(block_->latencyStrategy);
        if (raw == kRTAutomaticOrUnresolved) {
            // Automatic keeps the last explicit value, already clamped, or 8 if there has been
            // none.
            ls_ = s_.latencyStrategyCached ? s_.latencyStrategyCache : 8;
        } else {
            ls_ = std::min(raw, kMaxLatencyFrames);
            s_.latencyStrategyCache = ls_;
            s_.latencyStrategyCached = true;
        }
        modeRequest = rt::load(block_->routerModeRequest);
        phaseOnlyRequest = rt::load(block_->routerPhaseOnlyModeRequest);
        adaptiveLead_ = std::min(rt::load(block_->adaptiveLeadFrames), kMaxLatencyFrames);
        // Status 0 means locked. Without the block the member keeps its default of true, so a
        // missing block does not hold the output back.
        phaseLocked_ = rt::load(block_->phaseLockStatus) == 0;
    }
    rules_ = resolveModeRules(modeRequest, s_.applied.routerMode.load(std::memory_order_relaxed),
                              s_.applied.phaseOnly.load(std::memory_order_relaxed), phaseOnlyRequest);
    // Done after the cache is written, so the 0 of phase-only mode does not replace the remembered
    // strategy.
    if (rules_.phaseOnly) ls_ = 0;
    if (block_) {
        rt::store(block_->resolvedFixedCursorLatencyFrames, rt::load(block_->resolvedLatencyTargetFrames));
        rt::store(block_->routerModeEffective, static_cast<std::uint32_t>(rules_.mode));
        rt::store(block_->routerPhaseOnlyModeEffective, rules_.phaseOnly ? 1u : 0u);
    }

    // The push size falls back from the producer's last push to the virtual buffer size and then
    // to this callback's own size, so it is never 0 here. With 512 frames and pushes of 1024, m_
    // becomes 1024.
    std::uint32_t p = router_.producer.lastPushFrames.load(std::memory_order_acquire);
    if (p == 0 && block_) p = rt::load(block_->virtualBufferFrames);
    if (p == 0) p = frames_;
    pushFrames_ = std::min(p, kMaxPushFrames);
    m_ = std::max(frames_, pushFrames_);
}

void RenderPass::finishCallback() {
    const std::uint64_t end = platform::clock().hostTicks();
    // now_ was taken when the pass was constructed, so the load covers the whole callback except
    // the publishing below. The check keeps a clock reading before now_ from wrapping the
    // difference.
    if (end >= now_) recordLoadTicks(s_.ioLoad, end - now_, frames_, rate_, timebase_);
    publishOnDivider();
}

}  // namespace driver::router
