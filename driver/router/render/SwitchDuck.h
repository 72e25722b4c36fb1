#pragma once
// The output fade (a one-pole ramp of the final gain) and the switch settle that restores it.
// Output switching and IO start pull the target to 0 from the control thread; the render steps
// the ramp every callback (also over silence) and, once a switch has settled, sets the target
// back to 1. Target, time constant and gain cross threads, so all are atomics.

#include <atomic>
#include <cstdint>

namespace driver::router {

inline constexpr float kDefaultFadeTau = 0.008f;
inline constexpr float kIoStartFadeTau = 0.002f;
inline constexpr std::uint32_t kMaxSwitchHoldMs = 6000;

struct OutputFade {
    std::atomic<float> target{1.0f};
    std::atomic<float> tau{kDefaultFadeTau};  // seconds; not positive reads as 0.008
    std::atomic<float> gain{1.0f};
    std::atomic<bool> switchDuckArmed{false};
    // Steady ns; 0 = not set.
    std::atomic<std::int64_t> settleHoldDeadline{0};
    std::atomic<std::int64_t> settleHardDeadline{0};
    std::atomic<std::int64_t> gateTime{0};
    std::atomic<std::int64_t> unlockTime{0};
};

// a = exp(-1 / max(rate * tau, 1)), rate above 1000 Hz else 48000, tau not positive as 0.008.
float fadeCoefficient(double rate, float tau);
// g := a g + target (1 - a) per frame, every channel scaled by g; returns the final g.
float applyFadeRamp(float* out, std::uint32_t frames, std::uint32_t channels, float gain, float target, float a);
// The same ramp over frames that are not played.
float stepFadeRamp(std::uint32_t frames, float gain, float target, float a);

// Settled: no hold, or the hold deadline passed while the phase is locked, or the hard deadline
// passed. Unset deadlines count as passed.
bool switchSettled(std::uint32_t holdMs, std::int64_t now, std::int64_t holdDeadline, std::int64_t hardDeadline,
                   bool phaseLocked);
// Open: no gate time set, or the gate time passed and (locked, or the unlock time passed).
bool fadeGateOpen(std::int64_t now, std::int64_t gateTime, std::int64_t unlockTime, bool phaseLocked);

// Control side.
void setOutputFade(OutputFade& fade, float target, float tau);
// After a successful switch: duck armed, tau 8 ms, hold deadline now + hold (none for 0),
// hard deadline now + 1.2 s, gate time now + 3 ms, and the gate's unlock time at the hard
// deadline.
void armSwitchSettle(OutputFade& fade, std::int64_t now, std::uint32_t holdMs);
void clearSwitchSettle(OutputFade& fade);
// At IO start: from silence with a 2 ms fade-in, gated from the start time, settled at the
// latest 1.2 s later.
void armIoStartFade(OutputFade& fade, std::int64_t now);

}  // namespace driver::router
