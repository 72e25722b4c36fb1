/*
 * Multiplies gains into interleaved frames in place. The de-click and the conceal fade can span
 * several buffers, with the returned count or the ConcealFade holding what remains, while the
 * fade-in starts and finishes within one call.
 */
#include "driver/router/render/Ramps.h"

#include <algorithm>

namespace driver::router {

namespace {
void scaleFrame(float* frame, std::uint32_t channels, float gain) {
    for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
}
}  // namespace

std::uint32_t applyDeclick(float* out, std::uint32_t frames, std::uint32_t channels, std::uint32_t remaining) {
    const std::uint32_t n = std::min(remaining, frames);
    // With 16 remaining and 6 frames the gains run from 1/16 to 6/16 and 10 is returned; the next
    // call starts at 17 - 10 = 7, so the ramp goes on unbroken.
    const std::uint32_t first = kDeclickFrames + 1 - std::min(remaining, kDeclickFrames);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float gain = std::min(1.0f, static_cast<float>(first + i) / kDeclickFrames);
        scaleFrame(out + std::size_t{i} * channels, channels, gain);
    }
    return remaining - n;
}

float fadeInGain(std::uint32_t i, std::uint32_t n) {
    if (n <= 1) return 1.0f;
    const float x = std::min(1.0f, static_cast<float>(i) / static_cast<float>(n - 1));
    return x * x * (3.0f - 2.0f * x);
}

void applyFadeIn(float* out, std::uint32_t frames, std::uint32_t channels) {
    const std::uint32_t n = std::min(frames, kFadeInMaxFrames);
    for (std::uint32_t i = 0; i < n; ++i) scaleFrame(out + std::size_t{i} * channels, channels, fadeInGain(i, n));
}

std::uint32_t applyConcealFade(ConcealFade& fade, float* out, std::uint32_t frames, std::uint32_t channels) {
    if (!fade.armed) return 0;
    std::uint32_t i = 0;
    for (; i < frames && fade.muteFrames > 0; ++i, --fade.muteFrames) scaleFrame(out + std::size_t{i} * channels, channels, 0.0f);
    // i goes on from the mute: muteFrames 100 and span 200 in a 256-frame buffer fade 156 frames,
    // leaving 44 for the next.
    for (; i < frames && fade.progress < fade.span; ++i, ++fade.progress)
        scaleFrame(out + std::size_t{i} * channels, channels, fadeInGain(fade.progress, fade.span));
    if (fade.muteFrames == 0 && fade.progress >= fade.span) fade.armed = false;
    return i;
}

}  // namespace driver::router
