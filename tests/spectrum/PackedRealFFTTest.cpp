// The FFT's output scale and packing against a plain DFT in double precision: the analyzer's
// power formula depends on both.

#include "spectrum/PackedRealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/dsp/Signals.h"

namespace {

// Unscaled sum for bins 0 to n/2; for real input the bins above are conjugates of these. Reducing
// k * t modulo n keeps the angle within one turn: k = 512, t = 1023, n = 1024 leaves 512, an angle
// of -pi.
std::vector<std::complex<double>> plainDFT(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k)
        for (std::size_t t = 0; t < n; ++t)
            out[k] += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * t % n) / double(n));
    return out;
}

TEST(PackedRealFFT, BinsAreTwiceThePlainDFTWithNyquistPackedIntoTheFirstImaginary) {
    constexpr std::uint32_t kN = 1024;
    spectrum::PackedRealFFT fft(kN);
    ASSERT_TRUE(fft.valid());
    std::vector<float> x = dsptest::noise(kN, 1, 1.0f, 5);
    // At 0.37 radians a sample the tone falls near bin 60.3, between two bins, so it leaks into
    // its neighbours.
    for (std::uint32_t t = 0; t < kN; ++t) x[t] += 0.3f + 0.7f * static_cast<float>(std::sin(0.37 * t));  // some DC and a tone
    const auto want = plainDFT(x);
    std::vector<float> re(kN / 2), im(kN / 2);
    fft.forward(x.data(), re.data(), im.data());

    // An absolute bound of about 0.1; the 0.3 offset alone adds 614.4 to the doubled DC bin.
    const double tol = 1e-4 * kN;
    EXPECT_NEAR(re[0], 2.0 * want[0].real(), tol) << "DC";
    EXPECT_NEAR(im[0], 2.0 * want[kN / 2].real(), tol) << "Nyquist";
    for (std::uint32_t k = 1; k < kN / 2; ++k) {
        ASSERT_NEAR(re[k], 2.0 * want[k].real(), tol) << "bin " << k;
        ASSERT_NEAR(im[k], 2.0 * want[k].imag(), tol) << "bin " << k;
    }
}

}  // namespace
