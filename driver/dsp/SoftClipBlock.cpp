#include "driver/dsp/SoftClipBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/dsp/VectorClones.h"

namespace driver {

namespace {

using Oct = float __attribute__((vector_size(32)));

struct StereoPeaks {
    float left = 0.0f, right = 0.0f;
    std::uint32_t framesDone = 0;
};

// Stereo frames in place, four per register (L R L R L R L R): even lanes are the left channel.
// Evaluates the same expressions as shape(), so every clone gives its bits. Compiled per vector
// unit (see VectorClones.h); whole registers only, the caller runs the rest.
__attribute__((target_clones(QUORRA_VECTOR_CLONES))) StereoPeaks clipStereo(float* interleaved, std::uint32_t frames) {
    Oct peak{};
    std::uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        float* f = interleaved + 2 * std::size_t{i};
        Oct x;
        std::memcpy(&x, f, sizeof x);
        const Oct a = x < 0.0f ? -x : x;
        peak = a > peak ? a : peak;
        const Oct y = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : 1.5f * x - 0.5f * x * x * x);
        std::memcpy(f, &y, sizeof y);
    }
    StereoPeaks p;
    p.left = std::max({peak[0], peak[2], peak[4], peak[6]});
    p.right = std::max({peak[1], peak[3], peak[5], peak[7]});
    p.framesDone = i;
    return p;
}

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
        const StereoPeaks p = clipStereo(interleaved, frames);
        peakLeft = p.left;
        peakRight = p.right;
        i = p.framesDone;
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
