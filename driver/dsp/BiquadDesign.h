#pragma once
// Second-order filter designs of the equalizer: the audio-EQ-cookbook low shelf, peaking and
// high shelf, normalised so that a0 = 1. The transfer function is
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).

#include <array>

namespace driver::dsp {

enum class BandType { LowShelf, Peaking, HighShelf };

struct BandShape {
    BandType type;
    double centreHz;
    double q;           // peaking bands
    double shelfSlope;  // shelves
};

// The equalizer's seven bands, lowest first.
inline constexpr std::array<BandShape, 7> kEQBands{{
    {BandType::LowShelf, 60.0, 1.0, 0.7},
    {BandType::Peaking, 150.0, 0.85, 0.0},
    {BandType::Peaking, 400.0, 0.95, 0.0},
    {BandType::Peaking, 1000.0, 1.1, 0.0},
    {BandType::Peaking, 2400.0, 1.0, 0.0},
    {BandType::Peaking, 6000.0, 0.9, 0.0},
    {BandType::HighShelf, 15000.0, 1.0, 0.65},
}};

struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

BiquadCoefficients designBand(const BandShape& shape, double gainDb, double sampleRate);

}  // namespace driver::dsp
