#pragma once
// The output fade (a one-pole ramp of the final gain) and the switch settle that restores it.
// The render owns both: it steps the ramp every callback (also over silence) and, once a switch
// has settled, sets the target back to 1. Output switching and IO start ask for their changes
// through FadeRequests (render/FadeRequests.h). The fields are atomics so other threads may read
// them; only the render writes them, except while the output's IO is stopped.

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

// One change of the output fade: the fields named in `fields` take the values given, the others
// keep theirs. Changes compose field by field, so a run of them equals one.
struct FadeChange {
    enum Field : std::uint32_t {
        Target = 1u << 0,
        Tau = 1u << 1,
        Gain = 1u << 2,
        Armed = 1u << 3,
        HoldDeadline = 1u << 4,
        HardDeadline = 1u << 5,
        GateTime = 1u << 6,
        UnlockTime = 1u << 7,
    };
    std::uint32_t fields = 0;
    float target = 1.0f;
    float tau = kDefaultFadeTau;
    float gain = 1.0f;
    bool armed = false;
    std::int64_t holdDeadline = 0, hardDeadline = 0, gateTime = 0, unlockTime = 0;

    // This change followed by `later`.
    FadeChange then(const FadeChange& later) const;
    // The same change without the fields in `mask`.
    FadeChange without(std::uint32_t mask) const;
    bool operator==(const FadeChange&) const = default;
};

// Target and time constant only.
FadeChange fadeTo(float target, float tau);
FadeChange targetTo(float target);
FadeChange gainTo(float gain);
// After a successful switch: duck armed, tau 8 ms, hold deadline now + hold (capped at 6 s; none
// for 0), hard deadline now + 1.2 s, gate time now + 3 ms, and the gate's unlock time at the hard
// deadline.
FadeChange switchSettleArmed(std::int64_t now, std::uint32_t holdMs);
// No settle: duck disarmed, every deadline unset.
FadeChange switchSettleCleared();
// At IO start: from silence with a 2 ms fade-in, gated from the start time, settled at the latest
// 1.2 s later.
FadeChange ioStartFade(std::int64_t now);
void applyFadeChange(OutputFade& fade, const FadeChange& change);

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

}  // namespace driver::router
