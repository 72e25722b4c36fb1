#pragma once
// The consumer's moves on the FIFO (see RouterFifo.h for the contract). The read position only
// moves forward, by compare-and-swap; a read whose commit fails (the producer flushed or trimmed
// meanwhile) is discarded and redone from the new position. Frames below the read position may
// still be read (the fixed cursor and the stock recovery do) as long as the producer cannot have
// reached their slots: `slotsIntact` tells.

#include <cstdint>

#include "driver/router/fifo/RouterFifo.h"

namespace driver::router {

// The producer stores a chunk's samples before it publishes the chunk, so up to one chunk beyond
// the published write position may be in flight.
inline constexpr std::uint64_t kInFlightMargin = 512;

// True while no slot of the positions from `from` on can have been rewritten.
inline bool slotsIntact(const RouterFifo& fifo, std::uint64_t from) {
    return fifo.writePos.load(std::memory_order_acquire) + kInFlightMargin <= from + kFifoFrames;
}

// Copies frames [from, from + n) into `out` (frames x channels; left and right into channels 0
// and 1, any further channel 0).
void copyFifoFrames(const RouterFifo& fifo, std::uint64_t from, std::uint32_t n, float* out, std::uint32_t channels);

// Moves the real read count on by `frames`, not past the real write count.
void advanceRealRead(RouterFifo& fifo, std::uint64_t frames);

// Drops frames from the oldest end up to `target` (never past the write position); the real read
// count follows and the frames count as dropped. Returns the frames dropped.
std::uint64_t dropTo(RouterFifo& fifo, std::uint64_t target);
// The same move without counting: for a read position the fixed cursor reads below, whose
// stream, not the read position, says what was dropped. Returns the frames moved over.
std::uint64_t skipTo(RouterFifo& fifo, std::uint64_t target);

struct ConsumedRead {
    std::uint64_t start = 0;  // position of the first frame copied
    std::uint32_t copied = 0;
};

// Reads up to `want` frames from `from` (at least the read position) into `out` and commits the
// read position to just after them; frames between the read position and `from` count as dropped.
ConsumedRead readAndCommit(RouterFifo& fifo, std::uint64_t from, std::uint32_t want, float* out, std::uint32_t channels);

// Spins, at most 256 polls and at most min(budget + reserve, 64) frames' worth of host time, for
// the write position to reach `target`; reads the clock and the position every 8th poll. Returns
// the last write position seen.
std::uint64_t waitForProducer(const RouterFifo& fifo, std::uint64_t target, std::uint32_t budget, std::uint32_t reserve,
                              double ticksPerFrame);

}  // namespace driver::router
