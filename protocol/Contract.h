#pragma once
// Numbers both programs must agree on, because block fields mean them: the equalizer's band count
// and gain range, and the clock servo's built-in tuning table.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace rt {

inline constexpr std::uint32_t kEqBandCount = 7;
inline constexpr float kEqMinGainDb = -12.0f;
inline constexpr float kEqMaxGainDb = 12.0f;

// An equalizer gain as the filter takes it: within the range, a non-finite value as 0 dB.
inline float clampEqGainDb(float db) {
    if (!std::isfinite(db)) return 0.0f;
    return std::clamp(db, kEqMinGainDb, kEqMaxGainDb);
}

// The largest lead the adaptive lead may add (the cap setting's upper bound).
inline constexpr std::uint32_t kAutoLeadCapMaxFrames = 32;

inline constexpr std::size_t kServoTuningCount = 16;
inline constexpr std::array<double, kServoTuningCount> kServoTuningDefaults{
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

}  // namespace rt
