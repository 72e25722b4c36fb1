// The payload reader: the carry prefix (OV frames taken out of the FIFO at the end of the
// previous callback) followed by the payload, then the carry for the next callback. It waits a
// bounded moment for the producer, covers a shortfall from the pad credit, and outside
// phase-only may replay stock from the timeline before it counts a miss.

#include <algorithm>
#include <cmath>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/fifo/FifoConsumer.h"
#include "driver/router/render/PushRecordSearch.h"
#include "driver/router/render/RenderPass.h"
#include "protocol/FieldAccess.h"

namespace driver::router {

namespace {
float framePeak(const float* frame, std::uint32_t channels) {
    float peak = 0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) peak = std::max(peak, std::fabs(frame[c]));
    return peak;
}
}  // namespace

void RenderPass::readPayload() {
    const std::uint32_t ov = carryPrefixLength(s_.applied.phaseOnlyOverlapFrames.load(std::memory_order_relaxed),
                                               rules_.phaseOnly, frames_);
    if (block_) rt::store(block_->phaseOnlyOverlapFramesEffective, ov);
    resizeCarry(s_.carry, ov);
    carryLength_ = ov;
    const std::uint32_t payload = frames_ - ov;
    float* payloadOut = out_ + std::size_t{ov} * channels_;

    // 1. Outside phase-only, jump ahead to where the timeline says this callback plays.
    std::optional<std::uint64_t> timeline;
    const std::uint64_t host = rules_.phaseOnly ? 0 : readerHostTime();
    if (host != 0 && ticksPerFrame_ > 0) {
        const double target = static_cast<double>(host) + ticksPerFrame_ * ov - ticksPerFrame_ * std::max(ls_, 1u);
        timeline = timelinePosition(fifo_, fifo_.writePos.load(std::memory_order_acquire),
                                    timelineWindow(cursorLatency()), target, ticksPerFrame_);
        if (timeline && *timeline > fifo_.readPos.load(std::memory_order_acquire)) {
            dropTo(fifo_, *timeline);
            s_.clearCarryState();
            resizeCarry(s_.carry, ov);
            s_.declickRemaining = kDeclickFrames;
        }
    }

    // 2. A short wait for the producer.
    const std::uint64_t read = fifo_.readPos.load(std::memory_order_acquire);
    const std::uint64_t write = fifo_.writePos.load(std::memory_order_acquire);
    const std::uint64_t available = write > read ? write - read : 0;
    if (available < payload)
        waitForProducer(fifo_, read + payload, static_cast<std::uint32_t>(payload - available), reserve_, ticksPerFrame_);

    // 3. Prefix.
    const std::uint32_t carryTaken = s_.carry.valid ? ov : 0;
    for (std::uint32_t i = 0; i < ov; ++i) {
        float* frame = out_ + std::size_t{i} * channels_;
        const float l = carryTaken ? s_.carry.frames[2 * i] : 0.0f;
        const float r = carryTaken ? s_.carry.frames[2 * i + 1] : 0.0f;
        frame[0] = l;
        if (channels_ > 1) frame[1] = r;
        for (std::uint32_t c = 2; c < channels_; ++c) frame[c] = 0.0f;
    }

    // 4. Payload, then pad credit, then silence.
    const ConsumedRead got = readAndCommit(fifo_, read, payload, payloadOut, channels_);
    std::uint32_t taken = got.copied;
    std::fill(payloadOut + std::size_t{taken} * channels_, out_ + std::size_t{frames_} * channels_, 0.0f);
    std::uint32_t padUsed = static_cast<std::uint32_t>(std::min<std::uint64_t>(s_.padCredit, payload - taken));
    s_.padCredit -= padUsed;
    std::uint32_t deficit = payload - taken - padUsed;

    // 5. Recovery from stock: replay the payload from the timeline (or, while a push-size change
    // settles, from the cursor) when it still holds a whole payload.
    if (!rules_.phaseOnly && deficit > 0) {
        const std::int64_t sizeChange = router_.producer.pushSizeChangeDeadline.load(std::memory_order_acquire);
        std::optional<std::uint64_t> from = timeline;
        if (!from && s_.cursor.lastEndValid && sizeChange != DriverDirectOutputRouter::kUnsetTime && steadyNow_ < sizeChange)
            from = s_.cursor.lastEnd;
        const std::uint64_t w = fifo_.writePos.load(std::memory_order_acquire);
        if (from && *from < w && w - *from >= payload && w - *from + kInFlightMargin <= kFifoFrames) {
            copyFifoFrames(fifo_, *from, payload, payloadOut, channels_);
            if (slotsIntact(fifo_, *from)) {
                s_.padCredit += padUsed;
                padUsed = 0;
                taken = payload;
                deficit = 0;
                s_.stockReads.fetch_add(1, std::memory_order_relaxed);
                s_.stockReadFrames.fetch_add(payload, std::memory_order_relaxed);
                const std::uint64_t end = *from + payload;
                const std::uint64_t r = fifo_.readPos.load(std::memory_order_acquire);
                if (end > r) advanceRealRead(fifo_, RouterFifo::advanceTo(fifo_.readPos, end));
            } else {
                // Overwritten while copying (the producer ran a whole FIFO ahead): play silence.
                std::fill(payloadOut, out_ + std::size_t{frames_} * channels_, 0.0f);
            }
        }
    }
    if (padUsed > 0) s_.fifoRequests.padFramesTotal.fetch_add(padUsed, std::memory_order_relaxed);
    if (deficit > 0 && lockEligible_) s_.underflow.hardMissNoStockCredit.fetch_add(deficit, std::memory_order_relaxed);

    // 6. Stock credit.
    s_.capStockFrames += std::uint64_t{deficit} + padUsed;

    // 7. The carry for the next callback.
    if (ov > 0) {
        const std::uint64_t r = fifo_.readPos.load(std::memory_order_acquire);
        const std::uint64_t w = fifo_.writePos.load(std::memory_order_acquire);
        const std::uint64_t have = w > r ? w - r : 0;
        if (have < ov) waitForProducer(fifo_, r + ov, static_cast<std::uint32_t>(ov - have), reserve_, ticksPerFrame_);
        const ConsumedRead carried = readAndCommit(fifo_, r, ov, s_.carry.frames.data(), 2);
        s_.carry.startPos = carried.start;
        s_.carry.validFrames = carried.copied;
        const std::uint32_t shortfall = ov - carried.copied;
        const auto padFill = static_cast<std::uint32_t>(std::min<std::uint64_t>(s_.padCredit, shortfall));
        s_.padCredit -= padFill;
        if (padFill > 0) s_.fifoRequests.padFramesTotal.fetch_add(padFill, std::memory_order_relaxed);
        std::fill(s_.carry.frames.begin() + 2 * std::size_t{carried.copied}, s_.carry.frames.begin() + 2 * std::size_t{ov}, 0.0f);
        const std::uint32_t silent = shortfall - padFill;
        if (silent > 0 && lockEligible_) {
            s_.underflow.hardMissNoStockCredit.fetch_add(silent, std::memory_order_relaxed);
            UnderflowContext context;
            context.renderFrames = frames_;
            context.payloadFrames = payload;
            context.payloadTaken = taken;
            context.windowReserve = reserve_;
            context.carryTaken = carried.copied;
            recordUnderflow(s_.underflow, kUnderflowCarryReserveMiss, silent, false, context, steadyNow_);
        }
        s_.carry.valid = carried.copied > 0;
    }

    // 8. The payload deficit as a hard miss; its click level is the last frame actually taken.
    if (taken > 0) s_.lastPayloadLevel = framePeak(payloadOut + std::size_t{taken - 1} * channels_, channels_);
    UnderflowContext context;
    context.renderFrames = frames_;
    context.payloadFrames = payload;
    context.payloadTaken = taken;
    context.windowReserve = reserve_;
    context.carryTaken = carryTaken;
    if (deficit > 0 && lockEligible_) noteUnderflow(kUnderflowPayloadHardMiss, deficit, context, s_.lastPayloadLevel);
    deferMiss(kUnderflowPayloadHardMiss, deficit, context);
    missingAfterPad_ = deficit;

    // 9. Phase-only keeps nothing buffered beyond one callback: what is left is dropped here (the
    // write position is the producer's, so the read position moves instead).
    if (rules_.phaseOnly && pushFrames_ == frames_) dropTo(fifo_, fifo_.writePos.load(std::memory_order_acquire));

    publishPayloadReaderValues();
}

void RenderPass::publishPayloadReaderValues() {
    const std::uint64_t stock = std::min<std::uint64_t>(s_.capStockFrames, 0xFFFFFFFFu);
    CapStockStats& cs = s_.capStock;
    std::uint32_t v = cs.min.load(std::memory_order_relaxed);
    while (stock < v && !cs.min.compare_exchange_weak(v, static_cast<std::uint32_t>(stock), std::memory_order_relaxed)) {
    }
    v = cs.max.load(std::memory_order_relaxed);
    while (stock > v && !cs.max.compare_exchange_weak(v, static_cast<std::uint32_t>(stock), std::memory_order_relaxed)) {
    }
    cs.sum.fetch_add(stock, std::memory_order_relaxed);
    cs.count.fetch_add(1, std::memory_order_relaxed);

    if (block_ == nullptr) return;
    rt::store(block_->syncAnchor, ls_ + std::max(frames_, pushFrames_));
    const double phaseError = rt::load(block_->relativePhaseError);
    const double level = (std::isfinite(phaseError) ? std::clamp(phaseError, -1e6, 1e6) : 0.0) + ls_ + adaptiveLead_;
    const std::uint32_t bufferLevel = level > 0 ? static_cast<std::uint32_t>(std::llround(level)) : 0;
    rt::store(block_->currentBufferLevel, bufferLevel);
    const std::uint64_t fill = fifo_.fill();
    rt::store(block_->appSurplus, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      fill > bufferLevel ? fill - bufferLevel : 0, 0xFFFFFFFFu)));
}

}  // namespace driver::router
