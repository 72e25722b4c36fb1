#pragma once
// The stereo FIFO between the producer (the server's IO thread) and the consumer (the real
// output's IO callback), with the records the producer leaves for the consumer's alignment.
//
// Invariants:
// - Positions are monotonic 64-bit frame counts; slot = position & kFifoMask.
// - Only the producer advances `writePos`. `readPos` only ever moves forward: the consumer
//   advances it by what it read, the producer jumps it forward on a flush or trim; both move it
//   by compare-and-swap, so neither undoes the other.
// - The producer never writes a position at or beyond readPos + kFifoFrames (the slot would still
//   be readable). Samples are accessed through relaxed atomics: the consumer may be reading a
//   slot that a flush has just released; it then finds readPos moved and drops what it read.
// - Records publish their end position last (release); a reader that sees an end position above
//   the start sees a complete record.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace driver::router {

inline constexpr std::uint32_t kFifoFrames = 16384;
inline constexpr std::uint64_t kFifoMask = kFifoFrames - 1;
inline constexpr std::uint32_t kPushRecordCount = 256;
inline constexpr std::uint32_t kChunkRecordCount = 256;
inline constexpr std::uint32_t kChunkHostRecordCount = 128;

struct PushRecord {
    std::atomic<std::uint64_t> endPos{0};
    std::atomic<std::uint64_t> startPos{0};
    std::atomic<std::uint64_t> arrivalHostTime{0};
    std::atomic<std::uint64_t> pushSeq{0};
    std::atomic<double> timestamp{0};
    std::atomic<bool> timestampValid{false};
    std::atomic<double> zeroTimestamp{0};
    std::atomic<bool> zeroTimestampValid{false};
    std::atomic<std::uint64_t> cycleHostTime{0};
    std::atomic<double> cycleSampleTime{0};
    std::atomic<bool> cycleTimingValid{false};
    std::atomic<std::int64_t> lastAudibleTime{0};
    std::atomic<std::int64_t> silenceSinceTime{0};
};

struct ChunkRecord {
    std::atomic<std::uint64_t> startPos{0};
    std::atomic<std::uint64_t> hostTime{0};
    std::atomic<std::uint64_t> pushSeq{0};
    std::atomic<std::uint64_t> endPos{0};
};

struct ChunkHostRecord {
    std::atomic<std::uint64_t> hostTime{0};
    std::atomic<std::uint64_t> endPos{0};
};

struct RouterFifo {
    RouterFifo() : samples(std::make_unique<float[]>(kFifoFrames * 2)) {}

    std::unique_ptr<float[]> samples;  // interleaved left, right
    std::atomic<std::uint64_t> writePos{0};
    std::atomic<std::uint64_t> highWritePos{0};
    std::atomic<std::uint64_t> readPos{0};
    std::atomic<std::uint64_t> realWritePos{0};
    std::atomic<std::uint64_t> realReadPos{0};
    std::atomic<std::uint64_t> droppedFrames{0};

    std::atomic<std::uint64_t> pushRecordCounter{0};
    std::array<PushRecord, kPushRecordCount> pushRecords{};
    std::array<ChunkRecord, kChunkRecordCount> chunkRecords{};
    std::array<ChunkHostRecord, kChunkHostRecordCount> chunkHostRecords{};

    std::uint64_t fill() const {
        const std::uint64_t w = writePos.load(std::memory_order_acquire);
        const std::uint64_t r = readPos.load(std::memory_order_acquire);
        return w > r ? w - r : 0;
    }

    // Moves `pos` forward to at least `target`; returns how far it moved.
    static std::uint64_t advanceTo(std::atomic<std::uint64_t>& pos, std::uint64_t target) {
        std::uint64_t current = pos.load(std::memory_order_acquire);
        while (current < target &&
               !pos.compare_exchange_weak(current, target, std::memory_order_acq_rel, std::memory_order_acquire)) {
        }
        return current < target ? target - current : 0;
    }

    void storeSample(std::uint64_t slotIndex, float value) {
        std::atomic_ref<float>(samples[slotIndex]).store(value, std::memory_order_relaxed);
    }
    float loadSample(std::uint64_t slotIndex) const {
        return std::atomic_ref<float>(samples[slotIndex]).load(std::memory_order_relaxed);
    }
};

}  // namespace driver::router
