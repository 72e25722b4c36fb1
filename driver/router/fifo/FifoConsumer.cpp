/*
 * Moves the reader's positions through the FIFO and copies frames out of it. readAndCommit copies
 * first and then claims the frames by compare-and-swap, so a flush by the producer during the copy
 * makes the swap fail and the copy is redone. skipTo and dropTo pass over frames without copying,
 * through the same forward-only advance the producer uses. A move of readPos is followed by an
 * equal move of realReadPos, held at realWritePos.
 */
#include "driver/router/fifo/FifoConsumer.h"

#include <algorithm>
#include <cmath>

#include "platform/clock/Clock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace driver::router {

namespace {
void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}
}  // namespace

void copyFifoFrames(const RouterFifo& fifo, std::uint64_t from, std::uint32_t n, float* out, std::uint32_t channels) {
    for (std::uint32_t i = 0; i < n; ++i) {
        // The mask folds the growing position into the ring, and each frame takes two slots:
        // masked index 5 is slots 10 and 11.
        const std::uint64_t slot = ((from + i) & kFifoMask) * 2;
        float* frame = out + std::size_t{i} * channels;
        frame[0] = fifo.loadSample(slot);
        if (channels > 1) frame[1] = fifo.loadSample(slot + 1);
        for (std::uint32_t c = 2; c < channels; ++c) frame[c] = 0.0f;
    }
}

void advanceRealRead(RouterFifo& fifo, std::uint64_t frames) {
    if (frames == 0) return;
    const std::uint64_t current = fifo.realReadPos.load(std::memory_order_acquire);
    const std::uint64_t limit = fifo.realWritePos.load(std::memory_order_acquire);
    RouterFifo::advanceTo(fifo.realReadPos, std::min(current + frames, limit));
}

std::uint64_t skipTo(RouterFifo& fifo, std::uint64_t target) {
    target = std::min(target, fifo.writePos.load(std::memory_order_acquire));
    const std::uint64_t moved = RouterFifo::advanceTo(fifo.readPos, target);
    advanceRealRead(fifo, moved);
    return moved;
}

std::uint64_t dropTo(RouterFifo& fifo, std::uint64_t target) {
    const std::uint64_t moved = skipTo(fifo, target);
    fifo.droppedFrames.fetch_add(moved, std::memory_order_relaxed);
    return moved;
}

ConsumedRead readAndCommit(RouterFifo& fifo, std::uint64_t from, std::uint32_t want, float* out, std::uint32_t channels) {
    // Each failed commit means the producer moved the read position on; four in one callback
    // would take four flushes, so the bound only guards against a runaway.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint64_t r = fifo.readPos.load(std::memory_order_acquire);
        const std::uint64_t w = fifo.writePos.load(std::memory_order_acquire);
        // With r = 1000, w = 1300, from = 1100 and want = 512, start is 1100 and n is 200; the
        // commit moves to 1300 and 100 frames count as dropped.
        const std::uint64_t start = std::min(std::max(from, r), std::max(w, r));
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, w - start));
        copyFifoFrames(fifo, start, n, out, channels);
        // Nothing to copy and nothing to skip, so there is no move to commit.
        if (start + n == r) return {start, 0};
        std::uint64_t expected = r;
        if (fifo.readPos.compare_exchange_strong(expected, start + n, std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
            if (start > r) fifo.droppedFrames.fetch_add(start - r, std::memory_order_relaxed);
            advanceRealRead(fifo, start + n - r);
            return {start, n};
        }
        // The failed swap left the producer's new read position in `expected`; the retry must not
        // start below it.
        from = std::max(from, expected);
    }
    return {from, 0};
}

std::uint64_t waitForProducer(const RouterFifo& fifo, std::uint64_t target, std::uint32_t budget, std::uint32_t reserve,
                              double ticksPerFrame) {
    std::uint64_t w = fifo.writePos.load(std::memory_order_acquire);
    // The negated comparison also turns away a NaN tick length.
    if (budget == 0 || !(ticksPerFrame > 0) || w >= target) return w;
    const double limit = ticksPerFrame * std::min<std::uint32_t>(budget + reserve, 64);
    const std::uint64_t begin = platform::clock().hostTicks();
    for (std::uint32_t poll = 1; poll <= 256 && w < target; ++poll) {
        cpuRelax();
        if (poll % 8 != 0) continue;
        const std::uint64_t now = platform::clock().hostTicks();
        w = fifo.writePos.load(std::memory_order_acquire);
        // The first test keeps the unsigned difference from wrapping if the clock reads earlier
        // than `begin`.
        if (now >= begin && static_cast<double>(now - begin) >= limit) break;
    }
    return w;
}

}  // namespace driver::router
