#pragma once
// The arithmetic of a start: the snap offsets of a wait-for-fill start, the alignment test, the
// pad search, and the lock hold armed at start. Pure functions; the render applies them.

#include <cstdint>

#include "driver/router/render/RouterModes.h"

namespace driver::router {

inline constexpr std::uint32_t kMaxPadFrames = 16383;

struct SnapOffsets {
    std::uint32_t output = 0;        // S: frames the read position starts behind the write position
    std::uint32_t ingress = 0;       // I
    std::uint32_t ingressPhase = 0;  // I modulo P (0 when P is 0)
};

// P = push frames, M = max(callback frames, P); the applied offsets are the router's settings.
SnapOffsets waitForFillOffsets(const ModeRules& rules, std::uint32_t pushFrames, std::uint32_t m,
                               std::uint32_t appliedOutput, std::uint32_t appliedIngress);

// Aligned: pushes land with the write position on the ingress phase, and at least S are written.
bool writeIsAligned(std::uint64_t write, std::uint32_t pushFrames, std::uint32_t phase, std::uint64_t minWrite);

// L = lcm(max(frames, 1), max(P, 1)) + frames, clamped to 1..16383.
std::uint32_t padSearchLimit(std::uint32_t frames, std::uint32_t pushFrames);

// The smallest k in 1..limit with (write + k) mod max(P, 1) = phase and write + k >= minWrite;
// 0 when there is none.
std::uint32_t smallestPadFrames(std::uint64_t write, std::uint32_t pushFrames, std::uint32_t phase,
                                std::uint64_t minWrite, std::uint32_t limit);

// The lock hold H in ms from the block's request (0 -> 500, below 51 -> 50, above 6000 -> 6000;
// 500 without the block), and the callbacks it spans: ceil(rate * H / 1000 / frames), at least 1,
// with rate the block's nominal rate above 1000 Hz, else 48000.
std::uint32_t lockHoldMs(bool hasBlock, std::uint32_t request);
std::uint32_t lockHoldCallbacks(float nominalRateHz, std::uint32_t holdMs, std::uint32_t frames);

}  // namespace driver::router
