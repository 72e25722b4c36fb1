/*
 * Chooses the carry length for a callback and refits the stored frames to a new length, keeping
 * the samples already held where it can.
 */
#include "driver/router/render/CarryPrefix.h"

#include <algorithm>

namespace driver::router {

std::uint32_t carryPrefixLength(std::uint32_t applied, bool phaseOnly, std::uint32_t frames) {
    std::uint32_t ov = std::clamp<std::uint32_t>(applied, phaseOnly ? 0 : 4, kCarryMaxFrames);
    // With 32 frames, an applied overlap of 64 becomes 31. This comes after the clamp, so small
    // callbacks can go below 4.
    if (ov >= frames) ov = frames == 0 ? 0 : frames - 1;
    return ov;
}

void resizeCarry(CarryState& carry, std::uint32_t length) {
    length = std::min(length, kCarryMaxFrames);
    if (length == carry.length) return;
    if (!carry.valid || carry.length == 0) {
        carry.clear();
        carry.length = length;
        return;
    }
    // `validFrames` stays unchanged, since the repeated frames did not come from the FIFO.
    if (length > carry.length) {
        const float l = carry.frames[2 * (carry.length - 1)];
        const float r = carry.frames[2 * (carry.length - 1) + 1];
        for (std::uint32_t i = carry.length; i < length; ++i) {
            carry.frames[2 * i] = l;
            carry.frames[2 * i + 1] = r;
        }
    } else {
        std::fill(carry.frames.begin() + 2 * length, carry.frames.end(), 0.0f);
        carry.validFrames = std::min(carry.validFrames, length);
    }
    carry.length = length;
    carry.valid = length > 0;
}

}  // namespace driver::router
