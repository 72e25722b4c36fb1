#pragma once
// What the consumer asks of the write side of the FIFO. The write position, the real write count
// and the records have one writer, the producer; a reset or a start-up pad asked for by the
// render is posted here and carried out by the producer at the start of its next push, so no
// position ever has two writers and a push can never undo a reset (or a reset lose a push).
//
// Each request is a sequence the consumer bumps (release) after filling in its parameters and the
// producer acknowledges (release) after acting; at most one of each kind is outstanding.

#include <atomic>
#include <cstdint>

#include "driver/router/fifo/RouterFifo.h"

namespace driver::router {

struct FifoRequests {
    // Reset: every position back to 0, the push and chunk records cleared.
    std::atomic<std::uint32_t> resetSeq{0};
    std::atomic<std::uint32_t> resetAck{0};

    // Pad: silent frames at the write position, the fewest that put it on `padPhase` modulo
    // `padPeriod` (1 when 0) and at least at `padMinWrite`, at most `padLimit`.
    std::atomic<std::uint32_t> padSeq{0};
    std::atomic<std::uint32_t> padAck{0};
    std::atomic<std::uint32_t> padPeriod{0}, padPhase{0}, padLimit{0};
    std::atomic<std::uint64_t> padMinWrite{0};
    std::atomic<std::uint32_t> padResultFrames{0};  // 0: no pad fitted (or the request was cancelled)
    std::atomic<std::uint64_t> padResultWrite{0};   // write position right after the pad
    std::atomic<std::uint64_t> padFramesTotal{0};   // published as fifoPadFramesTotal

    bool resetPending() const {
        return resetSeq.load(std::memory_order_acquire) != resetAck.load(std::memory_order_acquire);
    }
    bool padPending() const {
        return padSeq.load(std::memory_order_acquire) != padAck.load(std::memory_order_acquire);
    }
};

// Consumer side. postPad returns 0 (and posts nothing) while a pad is outstanding.
std::uint32_t postFifoReset(FifoRequests& requests);
std::uint32_t postFifoPad(FifoRequests& requests, std::uint32_t period, std::uint32_t phase, std::uint64_t minWrite,
                          std::uint32_t limit);

// Producer side, first thing in every push. A reset cancels a pad posted before it. True when a
// reset was carried out.
bool applyFifoRequests(FifoRequests& requests, RouterFifo& fifo);

}  // namespace driver::router
