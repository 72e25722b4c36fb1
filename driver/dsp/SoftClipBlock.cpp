#include "driver/dsp/SoftClipBlock.h"

#include <cmath>

namespace driver {

void DriverDSPSoftClipBlock::prepare(double, std::uint32_t, std::uint32_t) { clearFlags(); }

void DriverDSPSoftClipBlock::reset() { clearFlags(); }

void DriverDSPSoftClipBlock::clearFlags() {
    clippedLeft_.store(false, std::memory_order_relaxed);
    clippedRight_.store(false, std::memory_order_relaxed);
}

void DriverDSPSoftClipBlock::process(float* interleaved, std::uint32_t frames, std::uint32_t channels) {
    if (!isEnabled() || interleaved == nullptr || frames == 0 || channels == 0) return;

    // The block's largest |x| per channel; a NaN never compares larger, so it raises no flag.
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    if (channels == 2) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            float* f = interleaved + 2 * i;
            const float l = std::fabs(f[0]);
            const float r = std::fabs(f[1]);
            peakLeft = l > peakLeft ? l : peakLeft;
            peakRight = r > peakRight ? r : peakRight;
            f[0] = shape(f[0]);
            f[1] = shape(f[1]);
        }
    } else {
        const bool stereo = channels > 1;
        for (std::uint32_t i = 0; i < frames; ++i) {
            float* f = interleaved + std::size_t{i} * channels;
            const float l = std::fabs(f[0]);
            peakLeft = l > peakLeft ? l : peakLeft;
            f[0] = shape(f[0]);
            if (stereo) {
                const float r = std::fabs(f[1]);
                peakRight = r > peakRight ? r : peakRight;
                f[1] = shape(f[1]);
            }
        }
    }
    // Only ever raised here, so a take between two blocks loses nothing.
    if (peakLeft >= 1.0f) clippedLeft_.store(true, std::memory_order_relaxed);
    if (peakRight >= 1.0f) clippedRight_.store(true, std::memory_order_relaxed);
}

}  // namespace driver
