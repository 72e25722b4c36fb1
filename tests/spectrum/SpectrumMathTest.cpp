// The level scale both analyzers share: what a sine of a given amplitude reads, and the mapping
// of powers onto 0..1 with its guards.

#include "spectrum/SpectrumMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr std::uint32_t kN = 1024;

struct Spectrum {
    spectrum::PackedRealFFT fft{kN};
    std::vector<float> window = std::vector<float>(kN);
    std::vector<float> re = std::vector<float>(kN / 2), im = std::vector<float>(kN / 2), power = std::vector<float>(kN / 2);

    Spectrum() { spectrum::unitHannWindow(window.data(), kN); }

    const std::vector<float>& of(std::vector<float> block) {
        for (std::uint32_t n = 0; n < kN; ++n) block[n] *= window[n];
        spectrum::powerSpectrum(fft, block.data(), re.data(), im.data(), power.data());
        return power;
    }
};

TEST(SpectrumMath, TheWindowHasUnitMeanSquare) {
    std::vector<float> w(kN);
    spectrum::unitHannWindow(w.data(), kN);
    double sum = 0;
    for (float v : w) sum += double{v} * v;
    EXPECT_NEAR(sum / kN, 1.0, 1e-6);
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[kN / 2], 2.0 * std::sqrt(2.0 / 3.0), 1e-6);  // 0.5 * 2 * sqrt(8/3)
}

// A sine of amplitude a centred on bin k reads a^2 * 8/3 there: the window's mean is sqrt(2/3),
// the packed bins are twice the DFT, and the scale is 4 / N^2.
TEST(SpectrumMath, ASineReadsItsAmplitudeSquaredTimesEightThirdsAtItsBin) {
    Spectrum s;
    for (const float amplitude : {1.0f, 0.25f, 0.001f}) {
        SCOPED_TRACE(amplitude);
        std::vector<float> x(kN);
        for (std::uint32_t n = 0; n < kN; ++n) x[n] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 37 * n / kN));
        const auto& p = s.of(x);
        EXPECT_NEAR(p[37], amplitude * amplitude * 8.0f / 3.0f, 1e-4 * amplitude * amplitude);
        EXPECT_NEAR(p[36], p[38], 1e-5 * amplitude * amplitude) << "Hann leakage is symmetric";
        EXPECT_LT(p[40], 1e-6 * amplitude * amplitude);
    }
}

TEST(SpectrumMath, TheNyquistTermIsDroppedAndDCStays) {
    Spectrum s;
    std::vector<float> x(kN);
    for (std::uint32_t n = 0; n < kN; ++n) x[n] = 0.5f + ((n % 2) != 0 ? -0.8f : 0.8f);  // DC and Nyquist
    const auto& p = s.of(x);
    EXPECT_NEAR(p[0], 8.0f / 3.0f, 1e-4);  // (2 * N * 0.5 * sqrt(2/3))^2 * 4 / N^2
    EXPECT_NEAR(s.im[0], 0.0f, 0.0f);
}

TEST(SpectrumMath, LevelsMapMinus72To0DecibelsOntoZeroToOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float power, level;
    } cases[] = {
        {1.0f, 1.0f},  {4.0f, 1.0f},          {1e-3f, 42.0f / 72.0f},      // 1e-3 is -30 dB
        {0.0f, 0.0f},  {-1.0f, 0.0f},         {nan, 0.0f},  {inf, 0.0f},   // guarded
        {1e-9f, 0.0f}, {1.58489e-8f, 0.0f},                                // -90 and -78 dB
        {std::pow(10.0f, -3.6f), 36.0f / 72.0f},                           // -36 dB: the middle
    };
    for (const Case& c : cases) EXPECT_NEAR(spectrum::levelOf(c.power), c.level, 1e-5) << "power " << c.power;
    EXPECT_NEAR(spectrum::bandLevel(1.0f, std::pow(10.0f, -3.6f)), 0.7f + 0.3f * 0.5f, 1e-5);
}

}  // namespace
