#pragma once
// A router driven callback by callback on a manual clock: pushes of marker frames through the
// real producer, render calls as the output callback would make them, and decoding of what came
// out. The signal chain's non-linear blocks are off so the output is the reader's, scaled only by
// the render's own gains; markers survive scaling because each is the ratio right / left.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "protocol/FieldAccess.h"
#include "tests/driver/support/RouterFixture.h"

namespace rendertest {

using namespace driver::router;

inline constexpr double kRate = 48000.0;
inline constexpr std::uint32_t kMarkerSpan = 8192;

// Marker n: left 0.5, right 0.5 * ((n mod 8192) + 1) / 8192.
inline void markerFrame(std::uint64_t n, float* frame) {
    frame[0] = 0.5f;
    frame[1] = 0.5f * static_cast<float>(n % kMarkerSpan + 1) / kMarkerSpan;
}
// The marker (mod 8192) a played frame carries, or -1 for silence.
inline int decodeMarker(const float* frame) {
    if (!(std::fabs(frame[0]) > 1e-30f)) return -1;
    return static_cast<int>(std::lround(frame[1] / frame[0] * kMarkerSpan)) - 1;
}

class RenderFixture : public testsupport::RouterFixture {
public:
    void SetUp() override {
        build(false);
        router->pipeline.eq().setEnabled(false);
        router->pipeline.softClip().setEnabled(false);
        // The runtime defaults: snap offsets 0 (one period), so starts are easy to predict.
        state().applied.snapOutputOffsetFrames.store(0);
        state().applied.snapIngressOffsetFrames.store(0);
        rt::store(stats().latencyStrategy, 8u);
        rt::store(stats().routerModeRequest, 0xFFFFFFFFu);
        rt::store(stats().phaseLockStatus, 0u);
    }

    RenderState& state() { return router->renderState; }
    RouterFifo& fifo() { return router->fifo(); }

    std::uint64_t hostNow() const { return clock.hostTicks(); }
    double ticksPerFrame() const { return 1e9 / kRate * 3.0 / 125.0; }
    void advanceFrames(std::uint64_t frames) {
        clock.advanceNanos(static_cast<std::int64_t>(std::llround(frames * 1e9 / kRate)));
    }
    void advanceMs(std::int64_t ms) { clock.advanceNanos(ms * 1'000'000); }

    // Pushes `frames` markers; `timed` gives the push a timeline: its first frame is presented
    // `presentDelay` frames after now.
    void push(std::uint32_t frames, bool timed = false, std::uint32_t presentDelay = 0) {
        std::vector<float> v(std::size_t{frames} * 2);
        for (std::uint32_t f = 0; f < frames; ++f) markerFrame(nextMarker++, &v[2 * f]);
        const std::uint64_t cycleHost = hostNow();
        const double cycleSample = static_cast<double>(timelineSample);
        const double stamp = cycleSample + presentDelay;
        router->pushInterleaved(v.data(), frames, 2, 1.0, stamp, timed ? cycleHost : 0, cycleSample, timed);
        timelineSample += frames;
    }
    void pushSilence(std::uint32_t frames) {
        std::vector<float> v(std::size_t{frames} * 2, 0.0f);
        router->pushInterleaved(v.data(), frames, 2, 1.0, static_cast<double>(timelineSample), 0, 0, false);
        timelineSample += frames;
        nextMarker += frames;
    }

    // One output callback: a fresh buffer filled with a value no path writes.
    const std::vector<float>& render(std::uint32_t frames) {
        out.assign(std::size_t{frames} * 2, 7.0f);
        router->outputCallback.ioProcCallbacks.fetch_add(1);
        router->render(out.data(), frames, 2);
        return out;
    }
    // The output's time stamp for the callback about to run (what the IO callback stores).
    void setOutputHostTime(std::uint64_t outputHost) {
        router->outputCallback.referenceTiming.publish(outputHost, 0);
    }

    std::vector<int> markers() const {
        std::vector<int> m(out.size() / 2);
        for (std::size_t f = 0; f < m.size(); ++f) m[f] = decodeMarker(&out[2 * f]);
        return m;
    }
    bool allSilent() const {
        for (float x : out)
            if (x != 0.0f) return false;
        return true;
    }
    std::uint64_t readPos() { return fifo().readPos.load(); }
    std::uint64_t writePos() { return fifo().writePos.load(); }

    std::uint64_t nextMarker = 0;
    std::uint64_t timelineSample = 100000;
    std::vector<float> out;
};

}  // namespace rendertest
