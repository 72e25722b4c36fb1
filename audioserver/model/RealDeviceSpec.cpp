/*
 * Checks a rate against the listed ranges; an empty list accepts none.
 */
#include "audioserver/model/RealDeviceSpec.h"

namespace audioserver {

bool rateListed(const std::vector<AudioValueRange>& ranges, double rate) {
    // For 44100 to 44100, 44100.005 passes and 44100.02 fails.
    constexpr double kTolerance = 0.01;
    for (const auto& r : ranges)
        if (rate >= r.mMinimum - kTolerance && rate <= r.mMaximum + kTolerance) return true;
    return false;
}

}  // namespace audioserver
