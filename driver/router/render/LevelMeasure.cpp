/*
 * Walks an interleaved buffer once, reading only, and gathers its peaks, its largest step and the
 * RMS of what follows the first 64 frames.
 */
#include "driver/router/render/LevelMeasure.h"

#include <algorithm>
#include <cmath>

namespace driver::router {

BlockLevel measureLevel(const float* out, std::uint32_t frames, std::uint32_t channels) {
    BlockLevel level;
    if (out == nullptr || channels == 0) return level;
    constexpr std::uint32_t kHead = 64;
    double tailSquares = 0;
    std::uint64_t tailSamples = 0;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const float* frame = out + std::size_t{f} * channels;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float a = std::fabs(frame[c]);
            level.peak = std::max(level.peak, a);
            if (f < kHead) {
                level.headPeak = std::max(level.headPeak, a);
            } else {
                tailSquares += static_cast<double>(frame[c]) * frame[c];
                // Counts samples, not frames: 100 stereo frames leave a tail of 72.
                ++tailSamples;
            }
            // Frame 0 has no predecessor in this buffer, so a step across the boundary from the
            // previous buffer is not measured.
            if (f > 0) level.maxStep = std::max(level.maxStep, std::fabs(frame[c] - (frame - channels)[c]));
        }
    }
    if (tailSamples > 0) level.tailRms = static_cast<float>(std::sqrt(tailSquares / tailSamples));
    return level;
}

}  // namespace driver::router
