/*
 * Turns one band's shape, gain in dB and sample rate into second-order filter coefficients in
 * double precision. It keeps no state: the band type picks the formulas, and the final division by
 * a0 spares the filter loop one.
 */
#include "driver/dsp/BiquadDesign.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace driver::dsp {

BiquadCoefficients designBand(const BandShape& shape, double gainDb, double sampleRate) {
    // A is the square root of the linear gain: +12 dB gives A = 1.995 and a peak of A * A = 3.98.
    // At 0 dB A is 1, numerator and denominator match, and the band passes its input unchanged.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * std::numbers::pi * shape.centreHz / sampleRate;
    const double cosW = std::cos(w0);
    const double sinW = std::sin(w0);

    double b0, b1, b2, a0, a1, a2;
    if (shape.type == BandType::Peaking) {
        const double alpha = sinW / (2.0 * std::max(shape.q, 0.01));
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cosW;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * cosW;
        a2 = 1.0 - alpha / A;
    } else {
        const double slope = std::max(shape.shelfSlope, 0.01);
        // A steep slope can make the radicand negative: slope 10 at A = 1.995 gives 2.496 * -0.9 +
        // 2 = -0.25. The floor at 0 keeps NaN out of the coefficients.
        const double alpha = sinW / 2.0 * std::sqrt(std::max((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0, 0.0));
        const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * alpha;
        if (shape.type == BandType::LowShelf) {
            b0 = A * ((A + 1.0) - (A - 1.0) * cosW + twoSqrtAAlpha);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cosW);
            b2 = A * ((A + 1.0) - (A - 1.0) * cosW - twoSqrtAAlpha);
            a0 = (A + 1.0) + (A - 1.0) * cosW + twoSqrtAAlpha;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cosW);
            a2 = (A + 1.0) + (A - 1.0) * cosW - twoSqrtAAlpha;
        } else {
            b0 = A * ((A + 1.0) + (A - 1.0) * cosW + twoSqrtAAlpha);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cosW);
            b2 = A * ((A + 1.0) + (A - 1.0) * cosW - twoSqrtAAlpha);
            a0 = (A + 1.0) - (A - 1.0) * cosW + twoSqrtAAlpha;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cosW);
            a2 = (A + 1.0) - (A - 1.0) * cosW - twoSqrtAAlpha;
        }
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace driver::dsp
