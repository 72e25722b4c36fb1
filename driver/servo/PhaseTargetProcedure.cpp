/*
 * Runs a small state machine, one measurement per call of run. The callback's phase becomes a
 * signed error on a circle one period long; step then moves the clock and sets a wait, and enough
 * small errors in a row lead to Converged, where watch takes over. In GaveUp no steps are made,
 * but an error back within the limit starts the procedure over. Only start leaves Idle.
 */
#include "driver/servo/PhaseTargetProcedure.h"

#include <cmath>
#include <limits>

#include "driver/servo/ServoMath.h"
#include "protocol/FieldAccess.h"

namespace driver::servo {
namespace {

// Gain and step limit by error size: large errors close faster, small ones gently.
struct StepRule {
    double above, gain, limit;
};
// Ordered from the largest threshold down, as the first match wins; -1 lets the last rule take
// every remaining finite error, including 0. An error of 100 gives 30, limited to 12, and -20
// gives -5.
constexpr StepRule kStepRules[] = {{128, 0.4, 24}, {48, 0.3, 12}, {16, 0.25, 6}, {-1, 0.2, 3}};

double stepFor(double error) {
    for (const StepRule& r : kStepRules)
        if (std::fabs(error) > r.above) return clampTo(error * r.gain, -r.limit, r.limit);
    return 0;
}

}  // namespace

void PhaseTargetProcedure::start(std::uint32_t request, double targetFrames) {
    // Saved across clear, which resets every field; otherwise starting the same request again
    // would count its convergence twice.
    const std::uint32_t counted = lastCountedRequest_;
    clear();
    lastCountedRequest_ = counted;
    request_ = request;
    target_ = targetFrames;
    restart();
}

void PhaseTargetProcedure::restart() {
    state_ = State::Active;
    steps_ = waits_ = converging_ = largeErrors_ = 0;
    lastAbsError_ = std::numeric_limits<double>::infinity();
    lastStep_ = 0;
    watchValid_ = false;
}

void PhaseTargetProcedure::run(RTDirectStats& s, const CallbackPhase& callback, std::uint32_t realBufferFrames,
                               ClockStepper& stepper) {
    if (state_ == State::Idle) return;

    double period = callback.periodSamples;
    if (!std::isfinite(period) || period < 1) period = realBufferFrames != 0 ? realBufferFrames : 512;
    period = clampTo(period, 1, 4096);
    const bool usable = callback.valid && std::isfinite(callback.samples);
    if (!usable) {
        // The counters stay untouched, so a gap in the measurements uses up neither waits nor
        // steps.
        if (state_ == State::Active) rt::store(s.phaseLockState, 1u);
        return;
    }
    const double phase = positiveModulo(callback.samples, period);
    const double target = positiveModulo(target_, period);
    // Takes the shorter way round the circle: with period 512, phase 500 and target 10, the error
    // is +22, not -490.
    const double error = std::remainder(target - phase, period);

    if (state_ == State::Converged) {
        watch(s, error);
        return;
    }
    if (state_ == State::GaveUp) {
        if (!(std::fabs(error) <= kConvergedFrames)) return;
        restart();
    }

    rt::store(s.phaseLockMeasuredPhase, phase);
    rt::store(s.phaseLockMeasuredTarget, target);
    rt::store(s.phaseLockMeasuredPeriod, period);
    rt::store(s.phaseLockMeasuredError, error);
    rt::store(s.callbackPhaseTargetErrorFrames, roundToI32(error));

    // The error is finite here: the phase is finite and the period lies within 1..4096.
    lastAbsError_ = std::fabs(error);
    if (std::fabs(error) <= kConvergedFrames) {
        ++converging_;
        rt::store(s.phaseLockState, 3u);
        if (converging_ >= kConvergeMeasurements) {
            state_ = State::Converged;
            rt::store(s.phaseLockState, 4u);
            // Converging again after a drift restarts no count: each request is counted once.
            if (request_ != lastCountedRequest_) {
                lastCountedRequest_ = request_;
                rt::fetchAdd(s.phaseLockConvergedCount, 1u);
            }
        }
        return;
    }
    converging_ = 0;
    // Small errors were handled above, so convergence can be reached during the wait; only a
    // further step is held back.
    if (waits_ > 0) {
        --waits_;
        rt::store(s.phaseLockState, 3u);
        return;
    }
    if (steps_ >= kMaxSteps) {
        state_ = State::GaveUp;
        rt::store(s.phaseLockState, 5u);
        rt::fetchAdd(s.phaseLockGiveUpCount, 1u);
        return;
    }
    step(s, error, phase, target, period, stepper);
}

void PhaseTargetProcedure::step(RTDirectStats& s, double error, double phase, double target, double period,
                                ClockStepper& stepper) {
    const double frames = stepFor(error);
    const std::int64_t ticks = stepper.stepVirtualClock(frames);
    lastStep_ = frames;
    ++steps_;
    waits_ = kWaitAfterStep;

    // Wrapped again after rounding, since 511.7 in a period of 512 rounds up to 512 and must
    // become 0.
    const double newPosition = positiveModulo(std::round(positiveModulo(phase + frames, period)), period);
    rt::store(s.resolvedLatencyTargetFrames, roundToU32(newPosition));
    rt::store(s.callbackPhaseTargetFrames, roundToU32(positiveModulo(std::round(target), period)));
    rt::store(s.phaseLockStepCount, steps_);
    rt::store(s.phaseTargetLastDeltaFrames, roundToI32(frames));
    rt::store(s.callbackPhaseTargetErrorFrames, roundToI32(frames));
    rt::store(s.phaseLockStepPhase, phase);
    rt::store(s.phaseLockLastStepTicks, ticks);
    rt::store(s.phaseLockState, 2u);
}

// After convergence: a filtered error that stays above 6 frames for 8 references starts the
// procedure again; above 2 frames the state shows "converging".
void PhaseTargetProcedure::watch(RTDirectStats& s, double error) {
    // The first error seeds the filter. From a settled 0, a single 20-frame spike moves it only to
    // 3, below the restart limit.
    watch_ = watchValid_ ? 0.85 * watch_ + 0.15 * error : error;
    watchValid_ = true;
    rt::store(s.phaseLockMeasuredError, watch_);
    const double magnitude = std::fabs(watch_);
    largeErrors_ = magnitude > kWatchRestartFrames ? largeErrors_ + 1 : 0;
    if (largeErrors_ >= kWatchRestartReferences) {
        restart();
        rt::store(s.phaseLockState, 3u);
        return;
    }
    rt::store(s.phaseLockState, magnitude > kConvergedFrames ? 3u : 4u);
}

}  // namespace driver::servo
