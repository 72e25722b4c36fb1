#include "driver/dsp/SoftClipBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace driver {

namespace {
using Quad = float __attribute__((vector_size(16)));
}  // namespace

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
    std::uint32_t i = 0;
    if (channels == 2) {
        // Two frames per register (L R L R): lanes 0 and 2 are the left channel.
        Quad peak{};
        for (; i + 2 <= frames; i += 2) {
            float* f = interleaved + 2 * i;
            Quad x;
            std::memcpy(&x, f, sizeof x);
            const Quad a = x < 0.0f ? -x : x;
            peak = a > peak ? a : peak;
            const Quad y = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : 1.5f * x - 0.5f * x * x * x);
            std::memcpy(f, &y, sizeof y);
        }
        peakLeft = std::max(peak[0], peak[2]);
        peakRight = std::max(peak[1], peak[3]);
    }
    const bool stereo = channels > 1;
    for (; i < frames; ++i) {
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
    // Only ever raised here, so a take between two blocks loses nothing.
    if (peakLeft >= 1.0f) clippedLeft_.store(true, std::memory_order_relaxed);
    if (peakRight >= 1.0f) clippedRight_.store(true, std::memory_order_relaxed);
}

}  // namespace driver
