/*
 * Turns the time stamps and phases of an output callback into figures other threads can read from
 * atomics. Values are stored relaxed and the flag that vouches for them last, with release, so a
 * reader that acquires the flag sees the values too. The first figures of each kind are latched
 * and stay until clear. For one time stamp, recordOutputInterval has to run before storePrevious,
 * or the stamp would be compared with itself.
 */
#include "driver/router/output/CallbackDiagnostics.h"

#include <cmath>

namespace driver::router {

namespace {

constexpr std::uint32_t kMinWindowValues = 16;

// std::fmod keeps the sign of x, so a negative remainder is lifted by one period: -100 with period
// 512 gives 412. A period of 0 gives NaN, which the callers check for.
double positiveModulo(double x, double period) {
    const double m = std::fmod(x, period);
    return m < 0 ? m + period : m;
}

void storeAll(std::initializer_list<std::atomic<double>*> values, double v) {
    for (auto* a : values) a->store(v, std::memory_order_relaxed);
}

void clearFlags(std::initializer_list<std::atomic<bool>*> flags) {
    for (auto* f : flags) f->store(false, std::memory_order_relaxed);
}

}  // namespace

void OutputHostLatencyWindow::add(std::uint64_t now, std::uint64_t outputHostTime, double ticksPerFrame,
                                  std::uint64_t second, double* scratch) {
    // The unsigned difference is read as signed, so a time stamp behind the callback comes out
    // negative: now 1000 and output 900 give -100 ticks.
    const auto ticks = static_cast<std::int64_t>(outputHostTime - now);
    const double frames = static_cast<double>(ticks) / ticksPerFrame;
    // Rejected before anything is stored, so a bad value neither starts a window nor enters one.
    if (!std::isfinite(frames)) return;
    latest.store(frames, std::memory_order_relaxed);
    latestNow.store(now, std::memory_order_relaxed);
    latestOutputHostTime.store(outputHostTime, std::memory_order_relaxed);
    latestTicks.store(ticks, std::memory_order_relaxed);
    if (!started) {
        start = now;
        started = true;
    }
    values.push(frames, now);
    if (!completedOnce.load(std::memory_order_relaxed)) storeAll({&average, &p95, &p99}, frames);
    // Both limits must be met, so a window with few values runs longer than a second. The now <
    // start test stops the unsigned subtraction from wrapping to a huge span and closing the
    // window early.
    if (values.count < kMinWindowValues || now < start || now - start < second) return;

    const WindowResult r = computeWindowStats(values.values.data(), values.count, true, scratch);
    average.store(r.mean, std::memory_order_relaxed);
    p95.store(r.p95, std::memory_order_relaxed);
    p99.store(r.p99, std::memory_order_relaxed);
    count.store(r.n, std::memory_order_relaxed);
    completedOnce.store(true, std::memory_order_release);
    values.restart();
    // The value that closed this window was counted in it; the next window is timed from the same
    // moment but starts empty.
    start = now;
}

void OutputHostLatencyWindow::clear() {
    values.restart();
    start = 0;
    started = false;
    completedOnce.store(false, std::memory_order_relaxed);
    storeAll({&average, &p95, &p99, &latest}, 0.0);
    count.store(0, std::memory_order_relaxed);
    latestNow.store(0, std::memory_order_relaxed);
    latestOutputHostTime.store(0, std::memory_order_relaxed);
    latestTicks.store(0, std::memory_order_relaxed);
}

void OutputCallbackDiagnostics::recordCallbackPhase(double phase, double signedPhase, std::uint32_t pushTimes) {
    callbackPhaseSigned.store(signedPhase, std::memory_order_relaxed);
    callbackPhasePushTimes.store(pushTimes, std::memory_order_relaxed);
    if (firstCallbackPhaseLatched.load(std::memory_order_relaxed)) return;
    firstCallbackPhase.store(phase, std::memory_order_relaxed);
    firstCallbackPhaseSigned.store(signedPhase, std::memory_order_relaxed);
    firstCallbackPhaseLatched.store(true, std::memory_order_release);
}

void OutputCallbackDiagnostics::recordOutputPhase(double sampleTime, std::uint32_t frames, bool pushPhaseValid,
                                                  double pushPhase) {
    const double period = frames;
    const double phase = positiveModulo(sampleTime, period);
    // Catches a buffer of 0 frames or a sample time that is not finite; the figures of earlier
    // calls then stay.
    if (!std::isfinite(phase)) return;
    outputPhase.store(phase, std::memory_order_relaxed);
    outputPhasePeriod.store(period, std::memory_order_relaxed);
    outputPhaseValid.store(true, std::memory_order_release);
    if (!pushPhaseValid) return;
    const double diff = positiveModulo(phase - pushPhase, period);
    if (!std::isfinite(diff)) return;
    outputPushPhaseDiff.store(diff, std::memory_order_relaxed);
    // Folds the upper half of the period to negative. With period 512, phase 500 and push phase 10
    // the difference is 490, stored as -22; exactly 256 stays positive.
    outputPushPhaseDiffSigned.store(diff > period / 2 ? diff - period : diff, std::memory_order_relaxed);
    outputPushPhaseDiffValid.store(true, std::memory_order_release);
    // Reached only with a usable push phase, so the three latched values come from the same call.
    if (firstOutputPhaseLatched.load(std::memory_order_relaxed)) return;
    firstOutputPhase.store(phase, std::memory_order_relaxed);
    firstOutputPushPhase.store(pushPhase, std::memory_order_relaxed);
    firstOutputPushPhaseDiff.store(diff, std::memory_order_relaxed);
    firstOutputPhaseLatched.store(true, std::memory_order_release);
}

void OutputCallbackDiagnostics::recordOutputInterval(std::uint64_t hostTime, std::uint64_t sampleTime,
                                                     double ticksPerFrame) {
    const std::uint64_t previous = previousHostTime.load(std::memory_order_relaxed);
    if (previous == 0 || !previousSampleTimeFinite.load(std::memory_order_relaxed)) return;
    // A host time that did not move forward counts as 0 elapsed frames, where the unsigned
    // difference would wrap.
    const double elapsed = hostTime > previous ? static_cast<double>(hostTime - previous) / ticksPerFrame : 0.0;
    if (!std::isfinite(elapsed)) return;
    // Converted to double before subtracting, so a sample time that jumps back gives a negative
    // advance: 1000 to 488 is -512.
    const double advance =
        static_cast<double>(sampleTime) - static_cast<double>(previousSampleTime.load(std::memory_order_relaxed));
    intervalElapsed.store(elapsed, std::memory_order_relaxed);
    intervalAdvance.store(advance, std::memory_order_relaxed);
    // Positive when host time ran ahead of the sample time: 513 frames elapsed against 512
    // advanced gives 1.
    intervalError.store(elapsed - advance, std::memory_order_relaxed);
    intervalValid.store(true, std::memory_order_release);
    if (firstIntervalLatched.load(std::memory_order_relaxed)) return;
    firstIntervalElapsed.store(elapsed, std::memory_order_relaxed);
    firstIntervalAdvance.store(advance, std::memory_order_relaxed);
    firstIntervalLatched.store(true, std::memory_order_release);
}

void OutputCallbackDiagnostics::storePrevious(std::uint64_t hostTime, std::uint64_t sampleTime,
                                              double sampleTimeFloat) {
    previousHostTime.store(hostTime, std::memory_order_relaxed);
    previousSampleTime.store(sampleTime, std::memory_order_relaxed);
    // A sample time that is not finite is kept as 0 with the flag down, which makes the next
    // recordOutputInterval return without a result.
    const bool finite = std::isfinite(sampleTimeFloat);
    previousSampleTimeFloat.store(finite ? sampleTimeFloat : 0.0, std::memory_order_relaxed);
    previousSampleTimeFinite.store(finite, std::memory_order_relaxed);
}

void OutputCallbackDiagnostics::clear() {
    storeAll({&callbackPhaseSigned, &firstCallbackPhase, &firstCallbackPhaseSigned, &outputPhase, &outputPhasePeriod,
              &outputPushPhaseDiff, &outputPushPhaseDiffSigned, &firstOutputPhase, &firstOutputPushPhase,
              &firstOutputPushPhaseDiff, &intervalElapsed, &intervalAdvance, &intervalError, &firstIntervalElapsed,
              &firstIntervalAdvance, &previousSampleTimeFloat},
             0.0);
    // Lowering the latches lets the next calls capture new first values.
    clearFlags({&firstCallbackPhaseLatched, &outputPhaseValid, &outputPushPhaseDiffValid, &firstOutputPhaseLatched,
                &intervalValid, &firstIntervalLatched, &previousSampleTimeFinite});
    callbackPhasePushTimes.store(0, std::memory_order_relaxed);
    // 0 means no previous stamp, so no interval is measured until storePrevious has run again.
    previousHostTime.store(0, std::memory_order_relaxed);
    previousSampleTime.store(0, std::memory_order_relaxed);
    hostLatency.clear();
}

}  // namespace driver::router
