#pragma once
// A capture sink that keeps the most recent cycles in memory for a test to read: one record per
// cycle, and the played frames interleaved across all of the device's output channels. One
// writer (the IO thread) and one reader; when the reader falls behind, new data is dropped and
// counted rather than overwriting what it has not read.

#include <atomic>
#include <cstddef>
#include <vector>

#include "audioserver/capture/CaptureSink.h"

namespace audioserver {

class MemoryCaptureRing final : public CaptureSink {
public:
    MemoryCaptureRing(UInt32 channels, std::size_t recordCapacity, std::size_t frameCapacity);

    void write(const CaptureRecord& record, const AudioBufferList& mix) noexcept override;

    UInt32 channels() const { return channels_; }
    // Reader side: removes and returns what has been written since the last take.
    std::vector<CaptureRecord> takeRecords();
    std::vector<float> takeFrames();  // channels() floats per frame

    // Totals since creation, including what was dropped.
    UInt64 cycles() const { return cycles_.load(std::memory_order_acquire); }
    UInt64 frames() const { return frames_.load(std::memory_order_acquire); }
    UInt64 droppedRecords() const { return droppedRecords_.load(std::memory_order_acquire); }
    UInt64 droppedFrames() const { return droppedFrames_.load(std::memory_order_acquire); }

private:
    UInt32 channels_;
    std::vector<CaptureRecord> records_;
    std::vector<float> samples_;
    std::size_t frameCapacity_;
    std::atomic<UInt64> recordWrite_{0}, recordRead_{0};
    std::atomic<UInt64> frameWrite_{0}, frameRead_{0};
    std::atomic<UInt64> cycles_{0}, frames_{0}, droppedRecords_{0}, droppedFrames_{0};
};

}  // namespace audioserver
