#pragma once
// The last step of the render: the signal chain, the analyzer feed (after the chain, before the
// volume) and the volume/mute gain, slewed with one-pole ramps so volume changes never click.
//
// The target gain is written by the control thread; the current gain belongs to the IO thread
// (an atomic only so that diagnostics may read it).

#include <atomic>
#include <cstdint>

namespace driver {

class DriverDSPPipeline;
class DriverFFTAnalyzer;

class DriverGainPath {
public:
    static constexpr float kTimeConstantSeconds = 0.01f;

    // Control thread: 0 when muted, else the volume clamped to 0..1 (a non-finite volume reads
    // as 0).
    void updateTargetsFromHud(float volume, bool mute);

    // IO thread; real-time. Runs the pipeline on the buffer (reporting its duration in host
    // ticks when `processingTicks` is given), feeds the analyzer, then ramps the volume gain
    // towards the target (towards 0 when `forceSilence`). An empty buffer only zeroes the ticks.
    void process(float* interleaved, std::uint32_t frames, std::uint32_t channels, float sampleRate,
                 DriverDSPPipeline& pipeline, DriverFFTAnalyzer* analyzer, bool forceSilence,
                 std::uint64_t* processingTicks);

    // Multiplies the buffer by a gain ramping from `current` towards `target`; returns the gain
    // reached. Per frame: current = m * current + (1 - m) * target with
    // m = exp(-1 / max(rate * tau, 1)); once the ramp is within 1e-6 of the target the rest of
    // the buffer gets the target itself.
    static float applySlewGainInPlace(float* interleaved, std::uint32_t frames, std::uint32_t channels, float current,
                                      float target, float sampleRate, float riseSeconds, float fallSeconds);

    float targetGain() const { return target_.load(std::memory_order_relaxed); }
    float currentGain() const { return current_.load(std::memory_order_relaxed); }

private:
    std::atomic<float> target_{1.0f};
    std::atomic<float> current_{1.0f};
};

}  // namespace driver
