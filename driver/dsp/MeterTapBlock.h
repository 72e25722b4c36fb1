#pragma once
// Level meter on channels 0 and 1 (a mono buffer feeds both): a smoothed mean square that rises
// to 99 % of a step in 300 ms, and a peak hold that falls at 12 dB per second. It measures every
// block it sees; its enabled flag only says whether the statistics publisher shows the values.
//
// The smoothing state belongs to the IO thread; the published values are atomics read by the
// statistics publisher on the control thread.

#include <array>
#include <atomic>
#include <cstdint>

#include "driver/dsp/DSPBlock.h"

namespace driver {

class DriverDSPMeterTapBlock final : public DriverDSPBlock {
public:
    static constexpr double kSmoothingSeconds = 0.06514417138084658;  // 300 ms / ln 100
    static constexpr double kPeakFallDbPerSecond = 12.0;

    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maxFrames) override;
    void reset() override;
    void process(float* interleaved, std::uint32_t frames, std::uint32_t channels) override;

    // Channel 0 or 1; 0..1.
    float peak(std::uint32_t channel) const { return peak_[channel & 1].load(std::memory_order_relaxed); }
    float rms(std::uint32_t channel) const { return rms_[channel & 1].load(std::memory_order_relaxed); }
    double sampleRate() const { return sampleRate_; }

private:
    void clear();

    double sampleRate_ = 48000.0;
    // Smoothing and fall factors for blocks of factorsFrames_ frames (0: none yet).
    std::uint32_t factorsFrames_ = 0;
    float smoothing_ = 1.0f;
    float fall_ = 0.0f;
    std::array<float, 2> meanSquare_{};
    std::array<float, 2> hold_{};
    std::array<std::atomic<float>, 2> peak_{};
    std::array<std::atomic<float>, 2> rms_{};
};

}  // namespace driver
