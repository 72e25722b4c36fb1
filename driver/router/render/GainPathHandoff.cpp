// The hand-off to the signal chain and the output fade, the last two steps before the buffer
// leaves the render.

#include <algorithm>
#include <cmath>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/render/RenderPass.h"

namespace driver::router {

namespace {
constexpr float kSnapToTarget = 1e-6f;
}  // namespace

void RenderPass::processGainPathMeasured(float* buffer, std::uint32_t frames, std::uint32_t channels,
                                         driver::DriverFFTAnalyzer* analyzer, bool forceSilence, bool quiet) {
    if (quiet) {
        // The chain is skipped while nothing audible arrives; the analyzer still sees time pass.
        if (analyzer != nullptr) analyzer->pushSilence(frames);
        if (!s_.dspMeterQuiet) {
            router_.pipeline.resetMeter();
            s_.dspLoad.avg.store(0.0f, std::memory_order_relaxed);
            s_.dspMeterQuiet = true;
        } else {
            recordLoadSample(s_.dspLoad, 0.0f);
        }
        return;
    }
    s_.dspMeterQuiet = false;
    std::uint64_t ticks = 0;
    router_.gainPath.process(buffer, frames, channels, static_cast<float>(rate_), router_.pipeline, analyzer,
                             forceSilence, &ticks);
    if (ticks != 0) recordLoadTicks(s_.dspLoad, ticks, frames, rate_, timebase_);
}

void RenderPass::applySwitchDuck(float* buffer, std::uint32_t frames, std::uint32_t channels) {
    if (buffer == nullptr || frames == 0 || channels == 0) return;
    OutputFade& fade = s_.fade;
    const float requested = fade.target.load(std::memory_order_acquire);
    const float target = std::isfinite(requested) ? std::clamp(requested, 0.0f, 1.0f) : 1.0f;
    const float a = fadeCoefficient(rate_, fade.tau.load(std::memory_order_relaxed));
    float g = fade.gain.load(std::memory_order_relaxed);
    if (!std::isfinite(g)) g = target;
    g = applyFadeRamp(buffer, frames, channels, g, target, a);
    // In single precision the ramp stalls one step short of its target; arrive instead.
    if (std::fabs(g - target) < kSnapToTarget) g = target;
    fade.gain.store(g, std::memory_order_relaxed);
    if (target >= 0.999f && g >= 0.999f) fade.tau.store(kDefaultFadeTau, std::memory_order_relaxed);
}

}  // namespace driver::router
