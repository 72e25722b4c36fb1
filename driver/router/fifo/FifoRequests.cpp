/*
 * Carries out reset and pad requests on the FIFO, each passed between threads as a sequence number
 * and an acknowledgement that differ while work is pending. The post functions run on the
 * consumer's side and change only the requests; applyFifoRequests does the work on positions,
 * records and samples. It handles a reset before a pad, because a pad is worked out from the write
 * position the reset leaves.
 */
#include "driver/router/fifo/FifoRequests.h"

#include <algorithm>

#include "driver/router/render/StartupAlignment.h"

namespace driver::router {

namespace {

void resetPositionsAndRecords(RouterFifo& fifo) {
    for (auto* pos : {&fifo.writePos, &fifo.highWritePos, &fifo.realWritePos, &fifo.readPos, &fifo.realReadPos})
        pos->store(0, std::memory_order_release);
    // An end of 0 cannot lie above any start, so a cleared record reads as empty though its other
    // fields keep old values.
    for (auto& rec : fifo.pushRecords) {
        rec.endPos.store(0, std::memory_order_release);
        rec.startPos.store(0, std::memory_order_relaxed);
    }
    for (auto& rec : fifo.chunkRecords) rec.endPos.store(0, std::memory_order_release);
    for (auto& rec : fifo.chunkHostRecords) rec.endPos.store(0, std::memory_order_release);
    fifo.pushRecordCounter.store(0, std::memory_order_release);
}

// Silent frames at the write position. Room is made first: frames older than 16384 behind the
// new write position are dropped, as the producer's overflow handling would.
void padWritePosition(FifoRequests& requests, RouterFifo& fifo) {
    const std::uint64_t w = fifo.writePos.load(std::memory_order_relaxed);
    const std::uint32_t k =
        smallestPadFrames(w, requests.padPeriod.load(std::memory_order_relaxed),
                          requests.padPhase.load(std::memory_order_relaxed),
                          requests.padMinWrite.load(std::memory_order_relaxed),
                          std::min(requests.padLimit.load(std::memory_order_relaxed), kMaxPadFrames));
    requests.padResultFrames.store(k, std::memory_order_relaxed);
    requests.padResultWrite.store(w + k, std::memory_order_relaxed);
    if (k == 0) return;

    const std::uint64_t end = w + k;
    // The pad must not reach past readPos + 16384. With w = 20000 and k = 100, readPos must be at
    // least 3716; from 3700 it moves 16 frames, which count as dropped.
    if (end > kFifoFrames) {
        const std::uint64_t moved = RouterFifo::advanceTo(fifo.readPos, end - kFifoFrames);
        if (moved > 0) {
            const std::uint64_t realRead = fifo.realReadPos.load(std::memory_order_acquire);
            const std::uint64_t realWrite = fifo.realWritePos.load(std::memory_order_acquire);
            // The cap keeps the real read count from passing the real write count, which silence
            // does not raise.
            RouterFifo::advanceTo(fifo.realReadPos, std::min(realRead + moved, realWrite));
            fifo.droppedFrames.fetch_add(moved, std::memory_order_relaxed);
        }
    }
    for (std::uint64_t p = w; p < end; ++p) {
        fifo.storeSample((p & kFifoMask) * 2, 0.0f);
        fifo.storeSample((p & kFifoMask) * 2 + 1, 0.0f);
    }
    fifo.highWritePos.store(end, std::memory_order_release);
    fifo.writePos.store(end, std::memory_order_release);
    requests.padFramesTotal.fetch_add(k, std::memory_order_relaxed);
}

}  // namespace

std::uint32_t postFifoReset(FifoRequests& requests) {
    const std::uint32_t seq = requests.resetSeq.load(std::memory_order_relaxed) + 1;
    requests.resetSeq.store(seq, std::memory_order_release);
    return seq;
}

std::uint32_t postFifoPad(FifoRequests& requests, std::uint32_t period, std::uint32_t phase, std::uint64_t minWrite,
                          std::uint32_t limit) {
    // Once the acknowledgement is seen here, the producer has finished with the old parameters and
    // they may be overwritten.
    if (requests.padPending()) return 0;
    requests.padPeriod.store(period, std::memory_order_relaxed);
    requests.padPhase.store(phase, std::memory_order_relaxed);
    requests.padMinWrite.store(minWrite, std::memory_order_relaxed);
    requests.padLimit.store(limit, std::memory_order_relaxed);
    std::uint32_t seq = requests.padSeq.load(std::memory_order_relaxed) + 1;
    // 0 is the refusal value, so a wrapped sequence skips to 1.
    if (seq == 0) seq = 1;
    requests.padSeq.store(seq, std::memory_order_release);
    return seq;
}

bool applyFifoRequests(FifoRequests& requests, RouterFifo& fifo) {
    const std::uint32_t reset = requests.resetSeq.load(std::memory_order_acquire);
    const bool resetting = reset != requests.resetAck.load(std::memory_order_relaxed);
    if (resetting) {
        resetPositionsAndRecords(fifo);
        const std::uint32_t pad = requests.padSeq.load(std::memory_order_acquire);
        if (pad != requests.padAck.load(std::memory_order_relaxed)) {
            requests.padResultFrames.store(0, std::memory_order_relaxed);
            requests.padAck.store(pad, std::memory_order_release);
        }
        // Acknowledged after the cancel, so a consumer that sees the reset done also sees the pad
        // cancelled. The value stored is the one read at the top, which leaves a reset posted
        // since then pending.
        requests.resetAck.store(reset, std::memory_order_release);
    }
    const std::uint32_t pad = requests.padSeq.load(std::memory_order_acquire);
    if (pad != requests.padAck.load(std::memory_order_relaxed)) {
        padWritePosition(requests, fifo);
        requests.padAck.store(pad, std::memory_order_release);
    }
    return resetting;
}

}  // namespace driver::router
