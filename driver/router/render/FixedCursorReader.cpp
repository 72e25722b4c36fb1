// The fixed cursor: places the read position on the output's timeline through the push records,
// so that each output buffer plays the frames the virtual device meant for that moment.
// "Cap window" and "Stock overlap" continue from the end of the previous copy while it agrees
// with the timeline; "Timeline only" always follows the timeline. Frames below the read position
// may be read here, as long as their slots are intact (FifoConsumer.h).

#include <algorithm>
#include <cmath>
#include <optional>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/render/CursorPlacement.h"
#include "driver/router/fifo/FifoConsumer.h"
#include "driver/router/render/LevelMeasure.h"
#include "driver/router/render/PushRecordSearch.h"
#include "driver/router/render/RenderPass.h"
#include "protocol/FieldAccess.h"

namespace driver::router {

namespace {

void writeCursorDiagnostics(FixedCursorDiagnostics& d, const CursorState& c, std::uint32_t latency, double target,
                            std::optional<std::uint64_t> timeline, const CursorPlacement& placed) {
    d.latency.store(latency, std::memory_order_relaxed);
    d.hostLatencyAverage.store(latency, std::memory_order_relaxed);
    d.hostLatencyP95.store(latency, std::memory_order_relaxed);
    d.hostLatencyValid.store(true, std::memory_order_relaxed);
    d.targetHostTime.store(target, std::memory_order_relaxed);
    d.timelineFound.store(timeline.has_value(), std::memory_order_relaxed);
    d.timelinePosition.store(timeline.value_or(0), std::memory_order_relaxed);
    d.positionFound.store(placed.found, std::memory_order_relaxed);
    d.position.store(placed.position, std::memory_order_relaxed);
    d.jumpCount.store(c.jumpCount, std::memory_order_relaxed);
    d.largestJump.store(c.largestJump, std::memory_order_relaxed);
    d.backwardJumps.store(c.backwardJumps, std::memory_order_relaxed);
    d.lastJump.store(c.lastJump, std::memory_order_relaxed);
}

}  // namespace

std::uint64_t RenderPass::readerHostTime() const {
    return s_.timingReader.read(router_.outputCallback.referenceTiming).value.first;
}

std::uint32_t RenderPass::cursorLatency() const {
    if (block_ == nullptr) return ls_;
    const std::uint32_t raw = rt::load(block_->fixedCursorLatencyFrames);
    return raw == kRTAutomaticOrUnresolved ? ls_ : std::min(raw, 4096u);
}

std::uint64_t RenderPass::timelineWindow(std::uint32_t latency) const {
    const std::uint64_t period = std::max(frames_, pushFrames_);
    return std::max(2 * period, std::uint64_t{latency} + pushFrames_ + frames_);
}

// Returns false when the cursor cannot place itself (no timeline, or no position yet); the payload
// reader then plays.
bool RenderPass::readFixedCursor() {
    if (!(ticksPerFrame_ > 0)) return false;
    const std::uint64_t host = readerHostTime();
    if (host == 0) return false;
    const std::uint32_t latency = cursorLatency();
    if (block_) rt::store(block_->resolvedFixedCursorLatencyFrames, latency);

    CursorState& c = s_.cursor;
    const std::uint64_t write = fifo_.writePos.load(std::memory_order_acquire);
    const double target = static_cast<double>(host) - ticksPerFrame_ * latency;
    const auto q = timelinePosition(fifo_, write, timelineWindow(latency), target, ticksPerFrame_);
    const std::uint64_t period = std::max(frames_, pushFrames_);

    CursorPlacementInput in;
    in.timelineOnly = rules_.cursorTimelineOnly;
    in.timeline = q;
    in.pendingStartValid = c.pendingStartValid;
    in.pendingStart = c.pendingStart;
    in.lastEndValid = c.lastEndValid;
    in.lastEnd = c.lastEnd;
    in.floor = c.floor;
    in.write = write;
    in.period = period;
    in.continuityWindow = std::max(4 * period, std::uint64_t{latency} + 2 * std::uint64_t{pushFrames_} + frames_);
    const CursorPlacement placed = placeCursor(in);
    c.pendingStartValid = false;
    if (!placed.found) {
        writeCursorDiagnostics(s_.cursorDiag, c, latency, target, q, placed);
        if (block_) rt::store(block_->fixedCursorActive, 0u);
        return false;
    }
    std::uint64_t pos = placed.position;
    const bool jumped = placed.jumped;

    if (jumped) {
        const std::uint64_t distance = pos > c.lastEnd ? pos - c.lastEnd : c.lastEnd - pos;
        ++c.jumpCount;
        c.largestJump = std::max(c.largestJump, distance);
        if (pos < c.lastEnd) ++c.backwardJumps;
        c.lastJump = static_cast<std::int64_t>(pos) - static_cast<std::int64_t>(c.lastEnd);
        s_.declickRemaining = kDeclickFrames;
    }
    writeCursorDiagnostics(s_.cursorDiag, c, latency, target, q, placed);
    const bool continued = c.lastEndValid && pos == c.lastEnd;
    c.stableCount = continued && write - pos >= 2 * std::uint64_t{frames_} ? c.stableCount + 1 : 0;

    // Never behind the slots the producer may be rewriting.
    const std::uint64_t reach = kFifoFrames - kInFlightMargin;
    if (write > reach) pos = std::max(pos, write - reach);
    std::uint32_t copied = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames_, write > pos ? write - pos : 0));
    copyFifoFrames(fifo_, pos, copied, out_, channels_);
    if (!slotsIntact(fifo_, pos)) copied = 0;
    std::fill(out_ + std::size_t{copied} * channels_, out_ + std::size_t{frames_} * channels_, 0.0f);

    const std::uint32_t missing = frames_ - copied;
    s_.capStockFrames += missing;
    UnderflowContext context;
    context.renderFrames = frames_;
    context.windowReserve = reserve_;
    context.fixedCopied = copied;
    context.fixedMissing = missing;
    if (missing > 0 && lockEligible_) {
        s_.underflow.hardMissNoStockCredit.fetch_add(missing, std::memory_order_relaxed);
        noteUnderflow(kUnderflowFixedCursorMiss, missing, context, measureLevel(out_, frames_, channels_).peak);
    }
    deferMiss(kUnderflowFixedCursorMiss, missing, context);
    missingAfterPad_ = missing;

    // Frames jumped over count as dropped: along the cursor's own stream while it was reading,
    // else those between the read position and the cursor. The read position follows the copy
    // forward only.
    const std::uint64_t end = pos + copied;
    const std::uint64_t r = fifo_.readPos.load(std::memory_order_acquire);
    const std::uint64_t from = c.reading && c.lastEndValid ? c.lastEnd : r;
    if (pos > from) fifo_.droppedFrames.fetch_add(pos - from, std::memory_order_relaxed);
    if (end > r) advanceRealRead(fifo_, RouterFifo::advanceTo(fifo_.readPos, end));
    c.lastEnd = end;
    c.lastEndValid = true;
    cursorPosition_ = pos;
    cursorCopied_ = copied;
    if (block_) rt::store(block_->fixedCursorActive, 1u);
    return true;
}

}  // namespace driver::router
