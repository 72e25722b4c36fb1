/*
 * Builds the servo's coefficient set: the built-in values, overlaid entry by entry with the
 * block's usable table values while tuning is enabled.
 */
#include "driver/servo/SyncTuning.h"

#include <cmath>

#include "protocol/FieldAccess.h"

namespace driver::servo {

SyncTuning SyncTuning::fromBlock(const RTDirectStats& stats) {
    SyncTuning t;
    if (rt::load(stats.pllTuningEnabled) == 0) return t;
    for (std::size_t i = 0; i < kPllTuningParamCount; ++i) {
        const double v = rt::load(stats.pllTuningParams[i]);
        if (std::isfinite(v) && v > 0) t.p_[i] = v;
    }
    return t;
}

}  // namespace driver::servo
