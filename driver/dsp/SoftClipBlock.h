#pragma once
// Soft clipper on channels 0 and 1: y = 1.5x - 0.5x^3 inside -1..1, hard limit outside. A
// channel's clipped flag rises when any of its input samples reached |x| >= 1 and stays up until
// prepare, reset, or the statistics publisher takes it.

#include <atomic>
#include <cstdint>

#include "driver/dsp/DSPBlock.h"

namespace driver {

class DriverDSPSoftClipBlock final : public DriverDSPBlock {
public:
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maxFrames) override;
    void reset() override;
    void process(float* interleaved, std::uint32_t frames, std::uint32_t channels) override;

    bool clippedLeft() const { return clippedLeft_.load(std::memory_order_relaxed); }
    bool clippedRight() const { return clippedRight_.load(std::memory_order_relaxed); }
    // Returns the flag and lowers it in one step (statistics publisher, control thread).
    bool takeClippedLeft() { return clippedLeft_.exchange(false, std::memory_order_relaxed); }
    bool takeClippedRight() { return clippedRight_.exchange(false, std::memory_order_relaxed); }

    static float shape(float x) { return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : 1.5f * x - 0.5f * x * x * x); }

private:
    void clearFlags();

    std::atomic<bool> clippedLeft_{false};
    std::atomic<bool> clippedRight_{false};
};

}  // namespace driver
