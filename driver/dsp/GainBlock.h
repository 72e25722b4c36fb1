#pragma once
// Fixed gain stage at the end of the pipeline. At exactly 1.0 the buffer is left untouched.

#include <atomic>
#include <cstdint>

#include "driver/dsp/DSPBlock.h"

namespace driver {

class DriverDSPGainBlock final : public DriverDSPBlock {
public:
    void prepare(double, std::uint32_t, std::uint32_t) override {}
    void reset() override {}
    void process(float* interleaved, std::uint32_t frames, std::uint32_t channels) override;

    float gain() const { return gain_.load(std::memory_order_relaxed); }
    // A non-finite gain would silence the output for good; it is refused.
    void setGain(float gain);

private:
    std::atomic<float> gain_{1.0f};
};

}  // namespace driver
