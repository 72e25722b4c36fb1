#pragma once
// The servo's coefficients: sixteen built-in values that the application may replace one by one
// through the block's tuning table while `pllTuningEnabled` is set. "Early" is the first five
// seconds after the servo aligned, when the loops run with wider gains and shorter filters.

#include <array>
#include <cstddef>

#include "protocol/RTDirectStats.h"

namespace driver::servo {

inline constexpr std::size_t kPllTuningParamCount = 16;

inline constexpr std::array<double, kPllTuningParamCount> kDefaultPllTuningParams{
    5e-9,    // 0 coarse ratio gain per frame of error
    6e-7,    // 1 fine rate gain, early
    3.5e-7,  // 2 fine rate gain, late
    3.5e-5,  // 3 fine rate step limit, early
    2.2e-5,  // 4 fine rate step limit, late
    1e-8,    // 5 phase-loop integral gain, early
    5e-9,    // 6 phase-loop integral gain, late
    1.2e-5,  // 7 phase-loop proportional gain, early
    7e-6,    // 8 phase-loop proportional gain, late
    4e-6,    // 9 phase-loop slew limit per update, early
    2.5e-6,  // 10 phase-loop slew limit per update, late
    0.006,   // 11 phase-error filter time constant, early (s)
    0.014,   // 12 phase-error filter time constant, late (s)
    0.004,   // 13 target-error filter time constant, early (s)
    0.01,    // 14 target-error filter time constant, late (s)
    0.25,    // 15 phase-loop dead band (frames)
};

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
