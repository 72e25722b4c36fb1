#pragma once
// The level of a final buffer, for the readers' click and quiet tests.

#include <cstdint>

namespace driver::router {

struct BlockLevel {
    float headPeak = 0;  // peak |x| over the first min(frames, 64) frames
    float peak = 0;      // peak |x| over all frames
    float maxStep = 0;   // largest |x - the same channel of the previous frame|
    float tailRms = 0;   // RMS of all samples after the first 64 frames (0 when none)

    // A step below 0.01 with a peak below 0.03 counts as quiet.
    bool quiet() const { return maxStep < 0.01f && peak < 0.03f; }
};

BlockLevel measureLevel(const float* out, std::uint32_t frames, std::uint32_t channels);

}  // namespace driver::router
