// The equalizer's band designs against the analog prototypes they are made from, in double
// precision: the response read from the coefficients must match the prototype's at the
// frequency the bilinear transform maps to it, and hit the set gain where a shelf or peak sets it;
// and the equalizer block against the band table written out here.

#include "driver/dsp/BiquadDesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <tuple>

#include "driver/dsp/EQBlock.h"

namespace {

using driver::dsp::BandShape;
using driver::dsp::BandType;
using driver::dsp::BiquadCoefficients;
using driver::dsp::designBand;
using driver::dsp::kEQBands;
using Complex = std::complex<double>;

// Double rounding near DC at high rates (1 - cos w0 is tiny for 60 Hz at 192 kHz) stays far below this.
constexpr double kTolDb = 1e-6;

double responseDb(const BiquadCoefficients& c, double w) {
    const Complex z1 = std::polar(1.0, -w);
    const Complex z2 = z1 * z1;
    const Complex h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

// The cookbook's analog prototypes, evaluated at s = j tan(w/2) / tan(w0/2).
double prototypeDb(const BandShape& shape, double gainDb, double w, double w0) {
    const double A = std::pow(10.0, gainDb / 40.0);
    const Complex s(0.0, std::tan(w / 2.0) / std::tan(w0 / 2.0));
    Complex h;
    if (shape.type == BandType::Peaking) {
        h = (s * s + s * (A / shape.q) + 1.0) / (s * s + s / (A * shape.q) + 1.0);
    } else {
        const double invQ = std::sqrt((A + 1.0 / A) * (1.0 / shape.shelfSlope - 1.0) + 2.0);
        const double k = std::sqrt(A) * invQ;
        if (shape.type == BandType::LowShelf)
            h = A * (s * s + k * s + A) / (A * s * s + k * s + 1.0);
        else
            h = A * (A * s * s + k * s + 1.0) / (s * s + k * s + A);
    }
    return 20.0 * std::log10(std::abs(h));
}

using DesignCase = std::tuple<double /*rate*/, double /*gain dB*/, int /*band*/>;

class BandDesign : public ::testing::TestWithParam<DesignCase> {};

TEST_P(BandDesign, MatchesItsPrototypeAndTheSetGain) {
    const auto [rate, gainDb, band] = GetParam();
    const BandShape& shape = kEQBands[static_cast<std::size_t>(band)];
    const BiquadCoefficients c = designBand(shape, gainDb, rate);
    const double w0 = 2.0 * std::numbers::pi * shape.centreHz / rate;

    switch (shape.type) {
        case BandType::Peaking:
            EXPECT_NEAR(responseDb(c, w0), gainDb, kTolDb) << "gain at the centre";
            break;
        case BandType::LowShelf:
            EXPECT_NEAR(responseDb(c, 0.0), gainDb, kTolDb) << "gain at DC";
            EXPECT_NEAR(responseDb(c, std::numbers::pi), 0.0, kTolDb) << "gain at Nyquist";
            EXPECT_NEAR(responseDb(c, w0), gainDb / 2.0, kTolDb) << "half the gain at the shelf midpoint";
            break;
        case BandType::HighShelf:
            EXPECT_NEAR(responseDb(c, std::numbers::pi), gainDb, kTolDb) << "gain at Nyquist";
            EXPECT_NEAR(responseDb(c, 0.0), 0.0, kTolDb) << "gain at DC";
            EXPECT_NEAR(responseDb(c, w0), gainDb / 2.0, kTolDb) << "half the gain at the shelf midpoint";
            break;
    }

    double worst = 0.0;
    for (double f = 10.0; f < rate / 2.0 * 0.999; f *= 1.05) {
        const double w = 2.0 * std::numbers::pi * f / rate;
        worst = std::max(worst, std::fabs(responseDb(c, w) - prototypeDb(shape, gainDb, w, w0)));
    }
    EXPECT_LT(worst, kTolDb) << "largest deviation from the prototype, dB";
}

std::string designCaseName(const ::testing::TestParamInfo<DesignCase>& param) {
    const auto [rate, gain, band] = param.param;
    const std::string g = gain < 0 ? "minus" + std::to_string(static_cast<int>(-gain)) : std::to_string(static_cast<int>(gain));
    return std::to_string(static_cast<int>(rate)) + "Hz_" + g + "dB_band" + std::to_string(band);
}

INSTANTIATE_TEST_SUITE_P(RatesGainsBands, BandDesign,
                         ::testing::Combine(::testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0),
                                            ::testing::Values(-12.0, -3.0, 0.0, 6.0, 12.0), ::testing::Range(0, 7)),
                         designCaseName);

// The band table written out on its own, so a changed centre, Q or slope in the code shows.
TEST(BandDesign, TheEqualizerPlaysTheSevenBandsOfItsTable) {
    constexpr BandShape kTable[] = {
        {BandType::LowShelf, 60, 0, 0.7},  {BandType::Peaking, 150, 0.85, 0}, {BandType::Peaking, 400, 0.95, 0},
        {BandType::Peaking, 1000, 1.1, 0}, {BandType::Peaking, 2400, 1.0, 0}, {BandType::Peaking, 6000, 0.9, 0},
        {BandType::HighShelf, 15000, 0, 0.65},
    };
    constexpr double kRate = 48000.0, kGainDb = 6.0;
    driver::DriverDSPEQBlock eq;
    for (std::uint32_t band = 0; band < 7; ++band) eq.setBandGainDb(band, static_cast<float>(kGainDb));
    eq.prepare(kRate, 2, 512);
    for (std::uint32_t band = 0; band < 7; ++band) {
        const BandShape& shape = kTable[band];
        const double w0 = 2.0 * std::numbers::pi * shape.centreHz / kRate;
        double worst = 0.0;
        for (double f = 10.0; f < kRate / 2.0 * 0.999; f *= 1.05) {
            const double w = 2.0 * std::numbers::pi * f / kRate;
            worst = std::max(worst, std::fabs(responseDb(eq.coefficients(band), w) - prototypeDb(shape, kGainDb, w, w0)));
        }
        EXPECT_LT(worst, kTolDb) << "band " << band;
    }
}

TEST(BandDesign, ZeroGainReducesEveryBandToAnIdentity) {
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (std::size_t band = 0; band < kEQBands.size(); ++band) {
            const BiquadCoefficients c = designBand(kEQBands[band], 0.0, rate);
            EXPECT_DOUBLE_EQ(c.b0, 1.0) << rate << " band " << band;
            EXPECT_DOUBLE_EQ(c.b1, c.a1) << rate << " band " << band;
            EXPECT_DOUBLE_EQ(c.b2, c.a2) << rate << " band " << band;
        }
}

}  // namespace
