/*
 * Predicts the host time of each reference from the one before, then corrects the prediction by a
 * small bounded part of the error. The first usable reference is taken as it is and starts the
 * timeline.
 */
#include "driver/servo/StrictIdealAnchor.h"

#include <cmath>

#include "driver/servo/ServoMath.h"

namespace driver::servo {

void StrictIdealAnchor::clear() { *this = StrictIdealAnchor{}; }

void StrictIdealAnchor::update(std::uint64_t h, double s, double r, double k, double ticksPerSecond) {
    correctionPpm_ = 0;
    if (h == 0 || !(s > 0) || !std::isfinite(s)) return;
    if (!valid_) {
        host_ = h;
        sample_ = s;
        carry_ = 0;
        valid_ = true;
        return;
    }
    // The correction was already set to 0 above, so a reference that went backwards reads as no
    // correction.
    if (s < sample_) return;

    const double scalar = strictlyBetween(k, 0.5, 2.0) ? k : 1.0;
    const double rate = r > 1 && std::isfinite(r) ? r : 48000.0;
    const double ticksPerFrame = scalar * ticksPerSecond / rate;
    const double expected = ticksPerFrame * (s - sample_);
    const double error = static_cast<double>(signedDifference(h, host_)) - std::round(expected);

    double correction = 0;
    if (std::fabs(error) > std::round(ticksPerFrame)) {
        const double bound = 0.8e-6 * expected;
        correction = clampTo(0.005 * error, -bound, bound);
    }
    // At 500 ticks per frame over 512 frames, an error of 600 ticks gets 0.2 ticks from the first
    // pull and 40 from this one.
    if (std::fabs(error / ticksPerFrame) > 0.05)
        correction += ticksPerFrame * clampTo(0.08 * error / ticksPerFrame, -0.08, 0.08);
    correctionPpm_ = expected > 1 ? correction / expected * 1e6 : 0;

    const double advance = expected + correction + carry_;
    const double whole = std::round(advance);
    carry_ = advance - whole;
    host_ = shiftTicks(host_, roundToI64(whole));
    sample_ = s;
}

}  // namespace driver::servo
