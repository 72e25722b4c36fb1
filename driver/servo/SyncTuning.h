#pragma once
// The servo's coefficients: sixteen built-in values that the application may replace one by one
// through the block's tuning table while `pllTuningEnabled` is set. "Early" is the first five
// seconds after the servo aligned, when the loops run with wider gains and shorter filters.

#include <array>
#include <cstddef>

#include "protocol/Contract.h"
#include "protocol/RTDirectStats.h"

namespace driver::servo {

inline constexpr std::size_t kPllTuningParamCount = rt::kServoTuningCount;
inline constexpr const std::array<double, kPllTuningParamCount>& kDefaultPllTuningParams = rt::kServoTuningDefaults;

class SyncTuning {
public:
    // The built-in values.
    SyncTuning() : p_(kDefaultPllTuningParams) {}

    // The block's table while enabled; an entry is taken only when positive and finite, so every
    // coefficient in use is positive and finite.
    static SyncTuning fromBlock(const RTDirectStats& stats);

    double coarseGain() const { return p_[0]; }
    double fineGain(bool early) const { return p_[early ? 1 : 2]; }
    double fineStepLimit(bool early) const { return p_[early ? 3 : 4]; }
    double integralGain(bool early) const { return p_[early ? 5 : 6]; }
    double proportionalGain(bool early) const { return p_[early ? 7 : 8]; }
    double slewLimit(bool early) const { return p_[early ? 9 : 10]; }
    double errorFilterSeconds(bool early) const { return p_[early ? 11 : 12]; }
    double targetFilterSeconds(bool early) const { return p_[early ? 13 : 14]; }
    double deadBandFrames() const { return p_[15]; }

    double operator[](std::size_t i) const { return p_[i]; }

private:
    std::array<double, kPllTuningParamCount> p_;
};

}  // namespace driver::servo
