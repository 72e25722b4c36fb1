/*
 * Two lock-free rings, one of cycle records and one of interleaved float frames, are filled by
 * write() and drained by the take methods. Positions only count up and are reduced modulo the
 * capacity for indexing, so written minus read is what still waits. Each side publishes its
 * position with release and reads the other's with acquire, so a slot is filled before it is read
 * and copied out before it is reused.
 */
#include "audioserver/capture/MemoryCaptureRing.h"

#include <algorithm>

namespace audioserver {

// Capacities are raised to at least 1, so the modulo when indexing never divides by zero.
MemoryCaptureRing::MemoryCaptureRing(UInt32 channels, std::size_t recordCapacity, std::size_t frameCapacity)
    : channels_(channels),
      records_(std::max<std::size_t>(recordCapacity, 1)),
      samples_(std::max<std::size_t>(frameCapacity, 1) * std::max<UInt32>(channels, 1)),
      frameCapacity_(std::max<std::size_t>(frameCapacity, 1)) {}

void MemoryCaptureRing::write(const CaptureRecord& record, const AudioBufferList& mix) noexcept {
    cycles_.fetch_add(1, std::memory_order_relaxed);
    frames_.fetch_add(record.frames, std::memory_order_relaxed);

    const UInt64 rw = recordWrite_.load(std::memory_order_relaxed);
    if (rw - recordRead_.load(std::memory_order_acquire) < records_.size()) {
        records_[rw % records_.size()] = record;
        recordWrite_.store(rw + 1, std::memory_order_release);
    } else {
        droppedRecords_.fetch_add(1, std::memory_order_relaxed);
    }

    // A sink without channels still counts cycles and frames and keeps records, but stores no
    // samples.
    if (channels_ == 0) return;
    const UInt64 fw = frameWrite_.load(std::memory_order_relaxed);
    // With capacity 8, 6 frames waiting and a cycle of 4, room is 2: two frames are stored and two
    // counted as dropped.
    const UInt64 room = frameCapacity_ - (fw - frameRead_.load(std::memory_order_acquire));
    const UInt64 n = std::min<UInt64>(record.frames, room);
    for (UInt64 f = 0; f < n; ++f) {
        float* frame = &samples_[((fw + f) % frameCapacity_) * channels_];
        UInt32 c = 0;
        for (UInt32 b = 0; b < mix.mNumberBuffers; ++b) {
            const AudioBuffer& buf = mix.mBuffers[b];
            const auto* data = static_cast<const float*>(buf.mData);
            // Frames past what the buffer holds, or from a null buffer, are stored as silence.
            const UInt64 held = buf.mNumberChannels ? buf.mDataByteSize / (sizeof(float) * buf.mNumberChannels) : 0;
            for (UInt32 k = 0; k < buf.mNumberChannels && c < channels_; ++k, ++c)
                frame[c] = data && f < held ? data[f * buf.mNumberChannels + k] : 0.0f;
        }
        for (; c < channels_; ++c) frame[c] = 0.0f;
    }
    frameWrite_.store(fw + n, std::memory_order_release);
    if (n < record.frames) droppedFrames_.fetch_add(record.frames - n, std::memory_order_relaxed);
}

std::vector<CaptureRecord> MemoryCaptureRing::takeRecords() {
    const UInt64 end = recordWrite_.load(std::memory_order_acquire);
    UInt64 r = recordRead_.load(std::memory_order_relaxed);
    std::vector<CaptureRecord> out;
    out.reserve(end - r);
    for (; r < end; ++r) out.push_back(records_[r % records_.size()]);
    // Moved only after the copy, since the writer may reuse these slots at once.
    recordRead_.store(r, std::memory_order_release);
    return out;
}

std::vector<float> MemoryCaptureRing::takeFrames() {
    const UInt64 end = frameWrite_.load(std::memory_order_acquire);
    UInt64 r = frameRead_.load(std::memory_order_relaxed);
    std::vector<float> out;
    out.reserve((end - r) * channels_);
    for (; r < end; ++r) {
        const float* frame = &samples_[(r % frameCapacity_) * channels_];
        out.insert(out.end(), frame, frame + channels_);
    }
    frameRead_.store(r, std::memory_order_release);
    return out;
}

}  // namespace audioserver
