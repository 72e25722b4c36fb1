/*
 * Works out the inclusive range of FFT bins that each spectrum band covers at a sample rate,
 * skipping bands from Nyquist upwards.
 */
#include "driver/dsp/BandTable.h"

#include <algorithm>
#include <cmath>

namespace driver::dsp {

BinTable binRanges(double sampleRate) {
    const double binsPerHz = kSpectrumFFTSize / sampleRate;
    const double nyquist = sampleRate / 2.0;
    const double lastBin = kSpectrumBins - 1;
    BinTable table{};
    for (std::uint32_t i = 0; i < kSpectrumBands; ++i) {
        const double top = std::min(kBandEdgesHz[i + 1], nyquist);
        if (kBandEdgesHz[i] >= top) continue;  // unused
        double first = std::max(std::ceil(kBandEdgesHz[i] * binsPerHz), 1.0);
        double last = std::min(std::floor(top * binsPerHz), lastBin);
        // Edges at 3.2 and 3.8 bins give first 4 and last 3; such a narrow band takes the single
        // bin nearest its centre.
        if (first > last) first = last = std::clamp(std::round(std::min(kBandCentresHz[i], nyquist) * binsPerHz), 1.0, lastBin);
        table[i] = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
    }
    return table;
}

}  // namespace driver::dsp
