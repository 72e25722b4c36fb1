#pragma once
// The one-shot phase-target procedure the application can ask for: it measures the IOProc
// callback phase that the router publishes, and steps the virtual clock towards the requested
// target in shrinking steps, waiting after each step for the measurement to settle. It ends
// converged (eight measurements within 2 frames), or gives up after 64 steps. After convergence
// it keeps watching the error and starts again when the phase drifts away.
//
// `phaseLockState` shows: 1 measurement unusable, 2 stepped, 3 waiting or converging,
// 4 converged, 5 gave up.

#include <cstdint>

#include "protocol/RTDirectStats.h"

namespace driver::servo {

class PhaseTargetProcedure {
public:
    // Moves the virtual clock by `frames` (positive: ahead) and returns the host ticks it moved.
    class ClockStepper {
    public:
        virtual std::int64_t stepVirtualClock(double frames) = 0;

    protected:
        ~ClockStepper() = default;
    };

    // The router's measurement, read once per update.
    struct CallbackPhase {
        bool valid = false;
        double samples = 0;
        double periodSamples = 0;
    };

    static constexpr double kConvergedFrames = 2;
    static constexpr std::uint32_t kConvergeMeasurements = 8;
    static constexpr std::uint32_t kWaitAfterStep = 32;
    static constexpr std::uint32_t kMaxSteps = 64;
    static constexpr double kWatchRestartFrames = 6;
    static constexpr std::uint32_t kWatchRestartReferences = 8;

    void start(std::uint32_t request, double targetFrames);
    void clear() { *this = PhaseTargetProcedure{}; }

    // One measurement per fresh reference. `realBufferFrames` is the period used when the router
    // gives none.
    void run(RTDirectStats& stats, const CallbackPhase& callback, std::uint32_t realBufferFrames,
             ClockStepper& stepper);

    bool active() const { return state_ == State::Active; }
    bool converged() const { return state_ == State::Converged; }
    bool gaveUp() const { return state_ == State::GaveUp; }
    std::uint32_t stepCount() const { return steps_; }
    double watchedError() const { return watch_; }

private:
    enum class State { Idle, Active, Converged, GaveUp };

    void restart();
    void step(RTDirectStats& s, double error, double phase, double target, double period, ClockStepper& stepper);
    void watch(RTDirectStats& s, double error);

    State state_ = State::Idle;
    std::uint32_t request_ = 0;
    std::uint32_t lastCountedRequest_ = 0;
    std::uint32_t steps_ = 0;
    std::uint32_t waits_ = 0;
    std::uint32_t converging_ = 0;
    double lastAbsError_ = 0;
    double lastStep_ = 0;
    double target_ = 0;
    double watch_ = 0;
    bool watchValid_ = false;
    std::uint32_t largeErrors_ = 0;
};

}  // namespace driver::servo
