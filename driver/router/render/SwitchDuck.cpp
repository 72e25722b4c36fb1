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
    return static_cast<float>(std::exp(-1.0 / std::max(r * t, 1.0)));
}

float applyFadeRamp(float* out, std::uint32_t frames, std::uint32_t channels, float gain, float target, float a) {
    const float pull = target * (1.0f - a);
    for (std::uint32_t f = 0; f < frames; ++f) {
        gain = std::fma(a, gain, pull);
        float* frame = out + std::size_t{f} * channels;
        for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
    }
    return gain;
}

float stepFadeRamp(std::uint32_t frames, float gain, float target, float a) {
    const float pull = target * (1.0f - a);
    for (std::uint32_t f = 0; f < frames; ++f) gain = std::fma(a, gain, pull);
    return gain;
}

bool switchSettled(std::uint32_t holdMs, std::int64_t now, std::int64_t holdDeadline, std::int64_t hardDeadline,
                   bool phaseLocked) {
    if (holdMs == 0) return true;
    if (passed(holdDeadline, now) && phaseLocked) return true;
    return hardDeadline != 0 && now >= hardDeadline;
}

bool fadeGateOpen(std::int64_t now, std::int64_t gateTime, std::int64_t unlockTime, bool phaseLocked) {
    if (gateTime == 0 && unlockTime == 0) return true;
    return passed(gateTime, now) && (phaseLocked || (unlockTime != 0 && now >= unlockTime));
}

void setOutputFade(OutputFade& fade, float target, float tau) {
    fade.tau.store(tau, std::memory_order_relaxed);
    fade.target.store(target, std::memory_order_release);
}

void armSwitchSettle(OutputFade& fade, std::int64_t now, std::uint32_t holdMs) {
    holdMs = std::min(holdMs, kMaxSwitchHoldMs);
    fade.tau.store(kDefaultFadeTau, std::memory_order_relaxed);
    fade.settleHoldDeadline.store(holdMs == 0 ? 0 : now + std::int64_t{holdMs} * 1'000'000, std::memory_order_relaxed);
    fade.settleHardDeadline.store(now + 1'200'000'000, std::memory_order_relaxed);
    fade.gateTime.store(now + 3'000'000, std::memory_order_relaxed);
    // The gate opens at the hard deadline too, so a phase lock that never comes cannot keep the
    // new output silent.
    fade.unlockTime.store(now + 1'200'000'000, std::memory_order_relaxed);
    fade.switchDuckArmed.store(true, std::memory_order_release);
}

void clearSwitchSettle(OutputFade& fade) {
    fade.switchDuckArmed.store(false, std::memory_order_release);
    fade.settleHoldDeadline.store(0, std::memory_order_relaxed);
    fade.settleHardDeadline.store(0, std::memory_order_relaxed);
    fade.gateTime.store(0, std::memory_order_relaxed);
    fade.unlockTime.store(0, std::memory_order_relaxed);
}

void armIoStartFade(OutputFade& fade, std::int64_t now) {
    fade.tau.store(kIoStartFadeTau, std::memory_order_relaxed);
    fade.gain.store(0.0f, std::memory_order_relaxed);
    fade.gateTime.store(now, std::memory_order_relaxed);
    fade.unlockTime.store(now, std::memory_order_relaxed);
    // Without a hard deadline a phase lock that never comes would keep the output silent.
    fade.settleHardDeadline.store(now + 1'200'000'000, std::memory_order_relaxed);
    fade.target.store(0.0f, std::memory_order_relaxed);
    fade.switchDuckArmed.store(true, std::memory_order_release);
}

}  // namespace driver::router
