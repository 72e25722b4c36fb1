/*
 * Pure arithmetic that cleans incoming values, filters small changes and lays out the spectrum and
 * the meter. No state is kept between calls, so the caller carries the holds from one redraw to
 * the next.
 */
#include "app/panel/views/ViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace panel {

float sanitizeLevel(float v) { return std::isfinite(v) ? v : 0.0f; }

float sanitizeMagnitude(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

bool differsBy(float a, float b, float threshold) { return std::fabs(a - b) >= threshold; }

bool frameDiffers(const Rect& a, const Rect& b) {
    return std::fabs(a.origin.x - b.origin.x) >= kFrameThreshold || std::fabs(a.origin.y - b.origin.y) >= kFrameThreshold ||
           std::fabs(a.size.width - b.size.width) >= kFrameThreshold ||
           std::fabs(a.size.height - b.size.height) >= kFrameThreshold;
}

// n must not be 0. With n = 20 and w = 202 a bar is (202 - 42) / 20 = 8 wide; bar 1 starts at 12
// and bar 19 ends at 200.
Rect spectrumBarFrame(std::size_t i, std::size_t n, double w, double h) {
    const double count = static_cast<double>(n);
    const double barWidth = (w - 2.0 * (count + 1.0)) / count;
    return Rect{{2.0 + static_cast<double>(i) * (barWidth + 2.0), 0.0}, {barWidth, h}};
}

const std::vector<float>& spectrumIdleShape() {
    static const std::vector<float> shape{0.15f, 0.25f, 0.4f, 0.65f, 0.85f, 0.95f, 0.9f, 0.8f, 0.7f, 0.55f,
                                          0.45f, 0.35f, 0.25f, 0.15f, 0.1f,  0.08f, 0.06f, 0.05f, 0.04f, 0.03f};
    return shape;
}

float nextHold(float hold, float clampedPeak) {
    const float next = clampedPeak > hold ? clampedPeak : hold * kHoldDecay;
    return std::clamp(next, 0.0f, 1.0f);
}

// For w = 108 and h = 28, m = 100, o = 20 and u = 7: the bottom channel spans 6 to 13, the top one
// 15 to 22.
std::optional<MeterFrames> meterFrames(double w, double h, const MeterInput& in) {
    const double m = w - 8.0, o = h - 8.0;
    if (m <= 0 || o <= 0) return std::nullopt;
    const double u = (o - 6.0) / 2.0;
    auto channel = [&](double y, float peak, float rms, float hold) {
        MeterChannelFrames c;
        c.track = Rect{{6, y}, {m, u}};
        c.rms = Rect{{6, y}, {m * std::clamp(static_cast<double>(rms), 0.0, 1.0), u}};
        c.peak = Rect{{6, y}, {m * static_cast<double>(peak), u}};
        // Capped so a full hold keeps its 1-point mark inside the track's right end.
        c.hold = Rect{{std::min(m * static_cast<double>(hold), m - 1.0) + 6.0, y}, {1, u}};
        c.clip = Rect{{m, y}, {6, u}};
        return c;
    };
    MeterFrames f;
    f.plate = Rect{{6, 4}, {m, o}};
    f.top = channel(h - 6.0 - u, in.peakL, in.rmsL, in.holdL);
    f.bottom = channel(6.0, in.peakR, in.rmsR, in.holdR);
    const double v = std::clamp(static_cast<double>(in.volume), 0.0, 1.0);
    f.thumb = Rect{{v * (m - 6.0), 0}, {12, h}};
    f.indicator = Rect{{5.5, 4}, {1, o}};
    f.volumeLine = Rect{{f.thumb.origin.x + 5.5, 4}, {1, o}};
    return f;
}

// Inverse of the thumb's placement, whose centre lies 6 points in: at w = 108, x = 6 gives 0 and x
// = 100 gives 1. The negated tests also reject a NaN width.
std::optional<float> volumeForDrag(double x, double w) {
    if (!(w - 8.0 > 0) || !(w - 14.0 > 0) || !std::isfinite(x)) return std::nullopt;
    return static_cast<float>(std::clamp((x - 6.0) / (w - 14.0), 0.0, 1.0));
}

}  // namespace panel
