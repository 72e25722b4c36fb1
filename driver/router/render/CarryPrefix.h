#pragma once
// The carry prefix: the OV frames that follow a callback's payload, taken out of the FIFO at the
// end of that callback and played first in the next, so that the payload reader can wait for the
// producer without a gap in the played stream.

#include <array>
#include <cstdint>

namespace driver::router {

inline constexpr std::uint32_t kCarryMaxFrames = 64;

struct CarryState {
    std::array<float, kCarryMaxFrames * 2> frames{};  // interleaved left, right
    std::uint32_t length = 0;       // OV in use
    std::uint32_t validFrames = 0;  // frames of `frames` taken from the FIFO
    std::uint64_t startPos = 0;     // FIFO position of the first carried frame
    bool valid = false;

    void clear() {
        frames.fill(0.0f);
        length = 0;
        validFrames = 0;
        startPos = 0;
        valid = false;
    }
};

// OV from the applied overlap: 4..64 outside phase-only, 0..64 in phase-only, and below the
// callback size (frames - 1 when it would reach it).
std::uint32_t carryPrefixLength(std::uint32_t applied, bool phaseOnly, std::uint32_t frames);

// A new OV: an empty or invalid carry starts over; a held carry is cut, or lengthened by
// repeating its last frame.
void resizeCarry(CarryState& carry, std::uint32_t length);

}  // namespace driver::router
