#pragma once
// What the output callback measures about its own timing beyond the callback phase the servo
// uses: the signed phase, the output time stamp's phase against the latest push, the interval
// between output time stamps, and the host-time latency of the output time stamp with its window.
// Written by the output's IO thread only (the render's reset on that thread clears it); atomics
// where the publishers or diagnostics read it from another thread.

#include <atomic>
#include <cstdint>

#include "driver/router/render/WindowStats.h"

namespace driver::router {

// How far ahead of the callback the output time stamp lies, in frames, over windows of at least
// 16 values and a second. Until the first window completes its results follow the latest value.
struct OutputHostLatencyWindow {
    SampleWindow values;
    std::uint64_t start = 0;  // host ticks
    bool started = false;
    std::atomic<bool> completedOnce{false};
    std::atomic<double> average{0}, p95{0}, p99{0};
    std::atomic<std::uint32_t> count{0};  // values behind the last completed results
    // The latest value and what it came from.
    std::atomic<double> latest{0};
    std::atomic<std::uint64_t> latestNow{0}, latestOutputHostTime{0};
    std::atomic<std::int64_t> latestTicks{0};

    // `scratch` holds a window's worth of values; `second` is one second in host ticks.
    void add(std::uint64_t now, std::uint64_t outputHostTime, double ticksPerFrame, std::uint64_t second,
             double* scratch);
    void clear();
};

struct OutputCallbackDiagnostics {
    // The callback phase (its non-negative form is the router's `callbackPhase`).
    std::atomic<double> callbackPhaseSigned{0};
    std::atomic<std::uint32_t> callbackPhasePushTimes{0};  // push times it was derived from
    std::atomic<bool> firstCallbackPhaseLatched{false};
    std::atomic<double> firstCallbackPhase{0}, firstCallbackPhaseSigned{0};

    // Output sample time modulo the buffer, and its difference to the latest push phase.
    std::atomic<double> outputPhase{0}, outputPhasePeriod{0};
    std::atomic<bool> outputPhaseValid{false};
    std::atomic<double> outputPushPhaseDiff{0}, outputPushPhaseDiffSigned{0};
    std::atomic<bool> outputPushPhaseDiffValid{false};
    std::atomic<bool> firstOutputPhaseLatched{false};
    std::atomic<double> firstOutputPhase{0}, firstOutputPushPhase{0}, firstOutputPushPhaseDiff{0};

    // Frames elapsed by host time against frames advanced by sample time between time stamps.
    std::atomic<double> intervalElapsed{0}, intervalAdvance{0}, intervalError{0};
    std::atomic<bool> intervalValid{false};
    std::atomic<bool> firstIntervalLatched{false};
    std::atomic<double> firstIntervalElapsed{0}, firstIntervalAdvance{0};

    // The previous output time stamp.
    std::atomic<std::uint64_t> previousHostTime{0};  // 0: none
    std::atomic<std::uint64_t> previousSampleTime{0};
    std::atomic<double> previousSampleTimeFloat{0};
    std::atomic<bool> previousSampleTimeFinite{false};

    OutputHostLatencyWindow hostLatency;

    void recordCallbackPhase(double phase, double signedPhase, std::uint32_t pushTimes);
    // `pushPhase` only when `pushPhaseValid`.
    void recordOutputPhase(double sampleTime, std::uint32_t frames, bool pushPhaseValid, double pushPhase);
    // `ticksPerFrame` > 0.
    void recordOutputInterval(std::uint64_t hostTime, std::uint64_t sampleTime, double ticksPerFrame);
    void storePrevious(std::uint64_t hostTime, std::uint64_t sampleTime, double sampleTimeFloat);
    void clear();
};

}  // namespace driver::router
