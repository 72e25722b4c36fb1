/*
 * Runs the signal chain, hands its result to the analyzer and only then applies the volume, so the
 * spectrum does not follow volume or mute. The control side merely stores a target. Each render
 * call ramps from the stored current gain towards it and stores the gain it reached, which is
 * where the next call starts.
 */
#include "driver/dsp/GainPath.h"

#include <cmath>
#include <cstddef>

#include "driver/dsp/DSPPipeline.h"
#include "driver/dsp/FFTAnalyzer.h"
#include "platform/clock/Clock.h"

namespace driver {
namespace {

constexpr float kUnityTolerance = 1e-6f;

// A NaN fails the first comparison and infinity the second, so both fall back to 48000.
float usableRate(float rate) { return rate >= 1000.0f && std::isfinite(rate) ? rate : 48000.0f; }

void scale(float* interleaved, std::size_t samples, float gain) {
    for (std::size_t i = 0; i < samples; ++i) interleaved[i] *= gain;
}

}  // namespace

void DriverGainPath::updateTargetsFromHud(float volume, bool mute) {
    float target = 0.0f;
    // A NaN fails volume > 0 and leaves the target at 0; a volume of 1.5 becomes 1.
    if (!mute && volume > 0.0f) target = volume < 1.0f ? volume : 1.0f;
    target_.store(target, std::memory_order_relaxed);
}

void DriverGainPath::process(float* interleaved, std::uint32_t frames, std::uint32_t channels, float sampleRate,
                             DriverDSPPipeline& pipeline, DriverFFTAnalyzer* analyzer, bool forceSilence,
                             std::uint64_t* processingTicks) {
    if (interleaved == nullptr || frames == 0 || channels == 0) {
        if (processingTicks != nullptr) *processingTicks = 0;
        return;
    }

    if (processingTicks != nullptr) {
        // Only the chain is timed, not the analyzer feed or the gain ramp, and the clock is not
        // read at all when nobody asked for the ticks.
        const std::uint64_t begin = platform::clock().hostTicks();
        pipeline.process(interleaved, frames, channels);
        const std::uint64_t end = platform::clock().hostTicks();
        *processingTicks = end >= begin ? end - begin : 0;
    } else {
        pipeline.process(interleaved, frames, channels);
    }

    if (analyzer != nullptr) analyzer->pushInterleaved(interleaved, frames, channels);

    // Forced silence replaces the target for this call only. The stored target stays as it is, so
    // the gain ramps back up once the silence is lifted.
    const float target = forceSilence ? 0.0f : target_.load(std::memory_order_relaxed);
    const float current = current_.load(std::memory_order_relaxed);
    current_.store(applySlewGainInPlace(interleaved, frames, channels, current, target, usableRate(sampleRate),
                                        kTimeConstantSeconds, kTimeConstantSeconds),
                   std::memory_order_relaxed);
}

float DriverGainPath::applySlewGainInPlace(float* interleaved, std::uint32_t frames, std::uint32_t channels,
                                           float current, float target, float sampleRate, float riseSeconds,
                                           float fallSeconds) {
    if (interleaved == nullptr || frames == 0 || channels == 0) return current;
    // With both gains at unity the samples are left untouched, and returning exactly 1 drops any
    // remaining rounding error.
    if (std::fabs(current - 1.0f) <= kUnityTolerance && std::fabs(target - 1.0f) <= kUnityTolerance) return 1.0f;
    const float rate = usableRate(sampleRate);
    if (std::fabs(current - target) < kUnityTolerance) {
        scale(interleaved, std::size_t{frames} * channels, target);
        return target;
    }

    // The running gain is kept in double: in single precision m * g + (1 - m) * t stalls about
    // 1e-5 short of the target (further at high rates), so a ramp would never end and a ramp
    // to 0 would sink into denormals. Within 1e-6 of the target counts as arrived.
    const bool rising = target > current;
    const double tau = rising ? riseSeconds : fallSeconds;
    // At 48000 Hz and 0.01 s, rate * tau is 480 and m is about 0.9979: a ramp from 1 to 0 is down
    // to 0.37 after 480 frames and arrives after roughly 6630. The lower bound of 1 keeps a zero
    // time constant from dividing by zero.
    const double m = std::exp(-1.0 / std::fmax(rate * tau, 1.0));
    const double pull = (1.0 - m) * target;
    const double arrived = rising ? target - kUnityTolerance : target + kUnityTolerance;
    double g = current;
    float* frame = interleaved;
    for (std::uint32_t i = 0; i < frames; ++i, frame += channels) {
        g = m * g + pull;
        const float gain = static_cast<float>(g);
        for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
        if (rising ? g >= arrived : g <= arrived) {
            // Frame i already has its ramped gain, so the constant part starts one frame later.
            // Returning the exact target lets the next call take the constant-gain path above.
            scale(frame + channels, std::size_t{frames - i - 1} * channels, target);
            return target;
        }
    }
    return static_cast<float>(g);
}

}  // namespace driver
