#pragma once
// The analyzer's 20 bands and how they map onto the bins of a 1024-point FFT. Each inner edge is
// the geometric mean of its neighbouring centres; the outer edges mirror that.

#include <array>
#include <cstdint>

namespace driver::dsp {

inline constexpr std::uint32_t kSpectrumBands = 20;
inline constexpr std::uint32_t kSpectrumFFTSize = 1024;
inline constexpr std::uint32_t kSpectrumBins = kSpectrumFFTSize / 2;

inline constexpr std::array<double, kSpectrumBands> kBandCentresHz{
    40, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 3150, 5000, 10000};

inline constexpr std::array<double, kSpectrumBands + 1> kBandEdgesHz{
    31.87276,  50.1996,   70.99296,   89.44272,   111.8034,   141.42136,  178.88544,
    223.6068,  280.6243,  354.96478,  447.21359,  561.2486,   709.92957,  894.42719,
    1118.03394, 1414.21362, 1788.85437, 2509.97998, 3968.62695, 7071.06787, 14142.136};

// Inclusive bin range of one band; {0, 0} marks a band that lies above the Nyquist frequency.
struct BinRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool used() const { return first != 0 || last != 0; }
    bool operator==(const BinRange&) const = default;
};

using BinTable = std::array<BinRange, kSpectrumBands>;

// A band narrower than one bin gets the bin of its centre. `sampleRate` must be positive.
BinTable binRanges(double sampleRate);

}  // namespace driver::dsp
