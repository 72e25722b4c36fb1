/*
 * Prepares a block for the transform, turns its bins into powers, and maps a power to a display
 * level.
 */
#include "spectrum/SpectrumMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace spectrum {

void unitHannWindow(float* window, std::uint32_t size) {
    const double scale = std::sqrt(2.0 / 3.0);
    for (std::uint32_t n = 0; n < size; ++n)
        window[n] = static_cast<float>(scale * (1.0 - std::cos(2.0 * std::numbers::pi * n / size)));
}

void powerSpectrum(PackedRealFFT& fft, const float* windowed, float* re, float* im, float* power) {
    const std::uint32_t half = fft.size() / 2;
    const float scale = 4.0f / (static_cast<float>(fft.size()) * static_cast<float>(fft.size()));
    fft.forward(windowed, re, im);
    // Clears the Nyquist value, which the loop would otherwise add to the DC power at k = 0.
    im[0] = 0.0f;
    for (std::uint32_t k = 0; k < half; ++k) power[k] = (re[k] * re[k] + im[k] * im[k]) * scale;
}

float levelOf(float power) {
    // The negated comparison also catches NaN.
    if (!(power > 0.0f) || !std::isfinite(power)) return 0.0f;
    const float db = 20.0f * std::log10(std::max(std::sqrt(power), 1e-9f));
    // A power of 0.01 is -20 dB, giving 52 / 72, about 0.72.
    return std::clamp((db + 72.0f) / 72.0f, 0.0f, 1.0f);
}

}  // namespace spectrum
