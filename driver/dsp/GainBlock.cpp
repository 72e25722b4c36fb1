/*
 * Multiplies every sample of the buffer by one gain, loaded once per call so that a change made
 * meanwhile waits for the next buffer.
 */
#include "driver/dsp/GainBlock.h"

#include <cmath>
#include <cstddef>

namespace driver {

void DriverDSPGainBlock::setGain(float gain) {
    if (std::isfinite(gain)) gain_.store(gain, std::memory_order_relaxed);
}

void DriverDSPGainBlock::process(float* interleaved, std::uint32_t frames, std::uint32_t channels) {
    const float g = gain();
    if (!isEnabled() || g == 1.0f || interleaved == nullptr || frames == 0 || channels == 0) return;
    // Widened before the multiplication, so frames * channels cannot wrap at 32 bits.
    const std::size_t n = std::size_t{frames} * channels;
    for (std::size_t i = 0; i < n; ++i) interleaved[i] *= g;
}

}  // namespace driver
