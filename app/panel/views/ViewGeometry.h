#pragma once
// The arithmetic of the panel's views, free of the toolkit: sanitising what a foreign block
// delivers, the change filters, the spectrum's bar layout and the level meter's frames. Points,
// y growing upwards inside a view of width w and height h.

#include <cstddef>
#include <optional>
#include <vector>

#include "app/panel/layers/Layer.h"

namespace panel {

using layers::Rect;

// Levels and volumes come from another process: a non-finite value reads as 0.
float sanitizeLevel(float v);
// A spectrum band: non-finite reads as 0, and the result lies in 0..1 so no bar leaves the view.
float sanitizeMagnitude(float v);

// The change filters: a value is taken only when it moved by at least the threshold.
inline constexpr float kSpectrumThreshold = 0.01f;
inline constexpr float kLevelThreshold = 0.0015f;
inline constexpr double kFrameThreshold = 0.05;
inline constexpr double kOpacityThreshold = 0.001;
bool differsBy(float a, float b, float threshold);
// True when any of the four values differs by kFrameThreshold or more.
bool frameDiffers(const Rect& a, const Rect& b);

// The spectrum's bar `i` of `n` (2-point gaps and margins, full height).
Rect spectrumBarFrame(std::size_t i, std::size_t n, double w, double h);

// The 20-band shape a disabled spectrum shows.
const std::vector<float>& spectrumIdleShape();

// A hold follows a higher peak, otherwise falls by 1.5 % per redraw; it stays within 0..1.
inline constexpr float kHoldDecay = 0.985f;
float nextHold(float hold, float clampedPeak);

struct MeterInput {
    float peakL = 0, peakR = 0, rmsL = 0, rmsR = 0;  // clamped to 0..1 by the caller
    float holdL = 0, holdR = 0;
    float volume = 0;  // 0..1
};

struct MeterChannelFrames {
    Rect track, rms, peak, hold, clip;
};

struct MeterFrames {
    Rect plate;
    MeterChannelFrames top;     // left channel
    MeterChannelFrames bottom;  // right channel
    Rect thumb, indicator, volumeLine;
};

// Nothing when the meter is 8 points or less in either direction.
std::optional<MeterFrames> meterFrames(double w, double h, const MeterInput& in);

// The volume a drag to `x` sets: nothing on a meter 14 points wide or less.
std::optional<float> volumeForDrag(double x, double w);

}  // namespace panel
