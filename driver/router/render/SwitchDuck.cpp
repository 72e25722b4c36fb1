/*
 * Smooths gain changes on the output and decides when a switch has settled. The builder functions
 * describe a change as a FadeChange, `then` merges several into one, and applyFadeChange stores
 * the named fields in the shared OutputFade. The ramp functions take gain, target and coefficient
 * as plain values and return the new gain, which has to be passed to the next call for the ramp to
 * continue without a jump. The settle and gate tests are pure functions of time and phase lock.
 */
#include "driver/router/render/SwitchDuck.h"

#include <algorithm>
#include <cmath>

namespace driver::router {

namespace {
bool passed(std::int64_t deadline, std::int64_t now) { return deadline == 0 || now >= deadline; }
}  // namespace

float fadeCoefficient(double rate, float tau) {
    const double r = std::isfinite(rate) && rate > 1000.0 ? rate : 48000.0;
    const double t = std::isfinite(tau) && tau > 0.0f ? tau : kDefaultFadeTau;
    // The floor of 1 keeps the coefficient at or above exp(-1), about 0.37, however short the
    // fade. At 48000 Hz and 8 ms the divisor is 384, giving about 0.9974.
    return static_cast<float>(std::exp(-1.0 / std::max(r * t, 1.0)));
}

float applyFadeRamp(float* out, std::uint32_t frames, std::uint32_t channels, float gain, float target, float a) {
    const float pull = target * (1.0f - a);
    for (std::uint32_t f = 0; f < frames; ++f) {
        // The gain moves before the frame is scaled, so the first frame already carries one step.
        // From 0 towards 1 with a divisor of 384, it reaches about 0.63 after 384 frames.
        gain = std::fma(a, gain, pull);
        float* frame = out + std::size_t{f} * channels;
        for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
    }
    return gain;
}

float stepFadeRamp(std::uint32_t frames, float gain, float target, float a) {
    const float pull = target * (1.0f - a);
    // Must stay the same recurrence as applyFadeRamp, or the gain would depend on whether the
    // frames were played.
    for (std::uint32_t f = 0; f < frames; ++f) gain = std::fma(a, gain, pull);
    return gain;
}

bool switchSettled(std::uint32_t holdMs, std::int64_t now, std::int64_t holdDeadline, std::int64_t hardDeadline,
                   bool phaseLocked) {
    if (holdMs == 0) return true;
    if (passed(holdDeadline, now) && phaseLocked) return true;
    // Unlike the hold deadline, an unset hard deadline does not settle anything; only a phase lock
    // can then end a non-zero hold.
    return hardDeadline != 0 && now >= hardDeadline;
}

bool fadeGateOpen(std::int64_t now, std::int64_t gateTime, std::int64_t unlockTime, bool phaseLocked) {
    if (gateTime == 0 && unlockTime == 0) return true;
    // With no unlock time only a phase lock opens the gate; with only an unlock time set, the gate
    // still waits for that time or the lock.
    return passed(gateTime, now) && (phaseLocked || (unlockTime != 0 && now >= unlockTime));
}

FadeChange FadeChange::then(const FadeChange& later) const {
    FadeChange c = *this;
    const std::uint32_t f = later.fields;
    if (f & Target) c.target = later.target;
    if (f & Tau) c.tau = later.tau;
    if (f & Gain) c.gain = later.gain;
    if (f & Armed) c.armed = later.armed;
    if (f & HoldDeadline) c.holdDeadline = later.holdDeadline;
    if (f & HardDeadline) c.hardDeadline = later.hardDeadline;
    if (f & GateTime) c.gateTime = later.gateTime;
    if (f & UnlockTime) c.unlockTime = later.unlockTime;
    // The union makes one application equal to both in turn: fadeTo(0, 0.002) then targetTo(1)
    // sets target 1 and keeps tau 0.002.
    c.fields |= f;
    return c;
}

FadeChange FadeChange::without(std::uint32_t mask) const {
    FadeChange c = *this;
    // The value itself stays in the struct. Applying ignores it, but operator== still compares it,
    // so two changes with the same effect can differ.
    c.fields &= ~mask;
    return c;
}

FadeChange fadeTo(float target, float tau) {
    FadeChange c;
    c.fields = FadeChange::Target | FadeChange::Tau;
    c.target = target;
    c.tau = tau;
    return c;
}

FadeChange targetTo(float target) {
    FadeChange c;
    c.fields = FadeChange::Target;
    c.target = target;
    return c;
}

FadeChange gainTo(float gain) {
    FadeChange c;
    c.fields = FadeChange::Gain;
    c.gain = gain;
    return c;
}

FadeChange switchSettleArmed(std::int64_t now, std::uint32_t holdMs) {
    holdMs = std::min(holdMs, kMaxSwitchHoldMs);
    FadeChange c;
    c.fields = FadeChange::Tau | FadeChange::Armed | FadeChange::HoldDeadline | FadeChange::HardDeadline |
               FadeChange::GateTime | FadeChange::UnlockTime;
    c.tau = kDefaultFadeTau;
    c.armed = true;
    // A hold above 1200 ms ends after the hard deadline below, so switchSettled reports true at
    // 1.2 s even for a hold of 6000.
    c.holdDeadline = holdMs == 0 ? 0 : now + std::int64_t{holdMs} * 1'000'000;
    c.hardDeadline = now + 1'200'000'000;
    c.gateTime = now + 3'000'000;
    // The gate opens at the hard deadline too, so a phase lock that never comes cannot keep the
    // new output silent.
    c.unlockTime = now + 1'200'000'000;
    return c;
}

FadeChange switchSettleCleared() {
    FadeChange c;
    // The values are the struct's defaults, false and 0. Target and gain are not named, so
    // clearing a settle leaves a ducked output ducked.
    c.fields = FadeChange::Armed | FadeChange::HoldDeadline | FadeChange::HardDeadline | FadeChange::GateTime |
               FadeChange::UnlockTime;
    return c;
}

FadeChange ioStartFade(std::int64_t now) {
    FadeChange c;
    c.fields = FadeChange::Target | FadeChange::Tau | FadeChange::Gain | FadeChange::Armed | FadeChange::HardDeadline |
               FadeChange::GateTime | FadeChange::UnlockTime;
    c.target = 0.0f;
    c.tau = kIoStartFadeTau;
    c.gain = 0.0f;
    c.armed = true;
    // Gate and unlock share the start time, so fadeGateOpen holds from `now` on without waiting
    // for a phase lock.
    c.gateTime = now;
    c.unlockTime = now;
    // Without a hard deadline a phase lock that never comes would keep the output silent.
    c.hardDeadline = now + 1'200'000'000;
    return c;
}

void applyFadeChange(OutputFade& fade, const FadeChange& c) {
    const std::uint32_t f = c.fields;
    if (f & FadeChange::Tau) fade.tau.store(c.tau, std::memory_order_relaxed);
    if (f & FadeChange::Gain) fade.gain.store(c.gain, std::memory_order_relaxed);
    if (f & FadeChange::HoldDeadline) fade.settleHoldDeadline.store(c.holdDeadline, std::memory_order_relaxed);
    if (f & FadeChange::HardDeadline) fade.settleHardDeadline.store(c.hardDeadline, std::memory_order_relaxed);
    if (f & FadeChange::GateTime) fade.gateTime.store(c.gateTime, std::memory_order_relaxed);
    if (f & FadeChange::UnlockTime) fade.unlockTime.store(c.unlockTime, std::memory_order_relaxed);
    // Target and armed come last, with release order: a thread that loads either with acquire and
    // sees the new value also sees the tau, gain and deadlines stored before it.
    if (f & FadeChange::Target) fade.target.store(c.target, std::memory_order_release);
    if (f & FadeChange::Armed) fade.switchDuckArmed.store(c.armed, std::memory_order_release);
}

}  // namespace driver::router
