#pragma once
// Gain shapes the readers lay over the start of a buffer: the 16-frame de-click after a jump in
// the stream, the smoothstep fade-in after a start or relock, and the conceal fade after a counted
// underflow. Each works in place on interleaved frames.

#include <cstdint>

namespace driver::router {

inline constexpr std::uint32_t kDeclickFrames = 16;
inline constexpr std::uint32_t kFadeInMaxFrames = 512;

// Scales the first min(remaining, frames) frames by a linear ramp whose first gain is
// (17 - min(remaining, 16)) / 16, rising by 1/16 per frame. Returns the frames still remaining.
std::uint32_t applyDeclick(float* out, std::uint32_t frames, std::uint32_t channels, std::uint32_t remaining);

// Smoothstep gain x^2 (3 - 2x), x = i / (n - 1), over the first n = min(frames, 512) frames; for
// n <= 1 the gain is 1.
float fadeInGain(std::uint32_t i, std::uint32_t n);
void applyFadeIn(float* out, std::uint32_t frames, std::uint32_t channels);

// Silences `muteFrames` frames, then raises the gain by a smoothstep over `span` frames; the
// progress carries over to the next buffer.
struct ConcealFade {
    bool armed = false;
    std::uint32_t muteFrames = 0;
    std::uint32_t span = 0;
    std::uint32_t progress = 0;  // frames of the span done

    void arm(std::uint32_t mute, std::uint32_t spanFrames) {
        armed = true;
        muteFrames = mute;
        span = spanFrames;
        progress = 0;
    }
    void clear() { *this = ConcealFade{}; }
};
// Returns the frames the fade touched in this buffer.
std::uint32_t applyConcealFade(ConcealFade& fade, float* out, std::uint32_t frames, std::uint32_t channels);

}  // namespace driver::router
