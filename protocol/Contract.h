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
    5e-9, 6e-7, 3.5e-7, 3.5e-5, 2.2e-5, 1e-8, 5e-9, 1.2e-5, 7e-6, 4e-6, 2.5e-6, 0.006, 0.014, 0.004, 0.01, 0.25};

}  // namespace rt
