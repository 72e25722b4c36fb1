#pragma once
// The steps both spectrum analyzers (the plug-in's and the application's) take alike, so that
// the same signal reads the same level in both.

#include <cstdint>

#include "spectrum/PackedRealFFT.h"

namespace spectrum {

// Hann window scaled to unit mean square: sqrt(2/3) * (1 - cos(2 pi n / size)), which is
// 0.5 * (1 - cos(2 pi n / size)) * sqrt(8/3).
void unitHannWindow(float* window, std::uint32_t size);

// Power of each bin relative to full scale, size/2 values: |bin|^2 * 4 / size^2 of the packed
// transform (its bins are twice the DFT), with the packed Nyquist term dropped. `re` and `im`
// are scratch of size/2 each. Allocates nothing.
void powerSpectrum(PackedRealFFT& fft, const float* windowed, float* re, float* im, float* power);

// A power mapped onto 0..1: -72 dB and below is 0, 0 dB and above is 1; a power that is not
// positive and finite is 0.
float levelOf(float power);

// A band's raw level from the mean and the peak of its bins' powers.
inline float bandLevel(float mean, float peak) { return 0.7f * levelOf(mean) + 0.3f * levelOf(peak); }

}  // namespace spectrum
