// The phase-target procedure against a scripted callback phase: step sizes, waiting, convergence,
// giving up, restarting and watching.

#include "driver/servo/PhaseTargetProcedure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "protocol/FieldAccess.h"
#include "tests/servo/ServoBlock.h"
#include "tests/support/CaseName.h"

namespace {

using driver::servo::PhaseTargetProcedure;

// Records the steps and, like the servo, moves the callback phase along with the clock.
class FakeClock final : public PhaseTargetProcedure::ClockStepper {
public:
    // Answers with 500 ticks per frame, a made-up rate that lets a test recognise the returned
    // value in phaseLockLastStepTicks: a step of -0.6 frames gives -300.
    std::int64_t stepVirtualClock(double frames) override {
        steps.push_back(frames);
        phase += frames;
        return static_cast<std::int64_t>(std::llround(frames * 500));
    }
    std::vector<double> steps;
    // Not wrapped to the period, so it may pass 512 or go negative; the procedure has to reduce it
    // itself.
    double phase = 0;
};

class Procedure : public ::testing::Test {
protected:
    Procedure() { servotest::initialiseServoBlock(stats); }

    // One measurement: the callback phase (plus whatever the steps moved it), period 512.
    void measure(double drift = 0) {
        clock.phase += drift;
        procedure.run(stats, {true, clock.phase, 512}, 512, clock);
    }
    // The values as these tests meet them: 1 for an unusable measurement, 2 when this measurement
    // made a step, 3 while waiting, settling or off target again, 4 once converged and 5 after
    // giving up.
    std::uint32_t state() const { return rt::load(stats.phaseLockState); }

    RTDirectStats stats{};
    PhaseTargetProcedure procedure;
    FakeClock clock;
};

// The error is target minus phase by the shorter way round the period, so its sign is also the
// direction of the expected step.
struct StepCase {
    const char* what;
    double error;
    double step;
};
TESTSUPPORT_PRINTS_AS_WHAT(StepCase)

class StepSize : public Procedure, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepSize, ShrinksWithTheError) {
    const auto& c = GetParam();
    clock.phase = 1000;  // 1000 modulo 512 = 488
    // Wraps the target into 0 to 512. For an error of 200 it is 1200 modulo 512 = 176, which lies
    // numerically below the phase of 488, so the procedure must see +200 across the wrap and not
    // -312.
    procedure.start(1, std::fmod(488 + c.error + 512, 512));
    measure();
    ASSERT_EQ(clock.steps.size(), 1u);
    EXPECT_NEAR(clock.steps[0], c.step, 1e-9) << c.what;
    EXPECT_EQ(state(), 2u);
    EXPECT_EQ(rt::load(stats.phaseLockStepCount), 1u);
    // The integer fields round to the nearest frame: the step of -0.6 is stored as -1, while the
    // measured error below keeps its full value.
    EXPECT_EQ(rt::load(stats.phaseTargetLastDeltaFrames), static_cast<std::int32_t>(std::lround(c.step)));
    EXPECT_EQ(rt::load(stats.callbackPhaseTargetErrorFrames), static_cast<std::int32_t>(std::lround(c.step)));
    EXPECT_EQ(rt::load(stats.phaseLockLastStepTicks), std::llround(c.step * 500));
    EXPECT_DOUBLE_EQ(rt::load(stats.phaseLockMeasuredError), c.error);
    EXPECT_DOUBLE_EQ(rt::load(stats.phaseLockStepPhase), 488.0);
    // The resolved target follows the phase the step leads to, not the final goal. With an error
    // of 200 the step is 24, and 488 + 24 = 512 wraps to 0.
    EXPECT_EQ(rt::load(stats.resolvedLatencyTargetFrames),
              static_cast<std::uint32_t>(std::lround(std::fmod(488 + c.step + 512, 512))));
}

// Each step is a share of the error, cut to a limit that depends on the error's size: 0.4 x 200 =
// 80 becomes 24, 0.25 x 30 = 7.5 becomes 6, and 0.25 x 20 = 5 stays below its limit.
INSTANTIATE_TEST_SUITE_P(Cases, StepSize,
                         ::testing::Values(StepCase{"200 frames: 0.4, at most 24", 200, 24},
                                           StepCase{"-200 frames: at most -24", -200, -24},
                                           StepCase{"100 frames: 0.3, at most 12", 100, 12},
                                           StepCase{"30 frames: 0.25, at most 6", 30, 6},
                                           StepCase{"20 frames: 0.25", 20, 5},
                                           StepCase{"10 frames: 0.2", 10, 2},
                                           StepCase{"-3 frames: 0.2", -3, -0.6}),
                         testsupport::caseName<StepCase>);

TEST_F(Procedure, WaitsAfterEachStepAndConvergesOnce) {
    procedure.start(7, 100);  // from phase 0: 100 frames to go
    int measurements = 0;
    while (!procedure.converged() && measurements < 2000) {
        measure();
        ++measurements;
        if (!clock.steps.empty() && state() == 2u) {
            // The next 32 measurements only wait.
            const std::size_t steps = clock.steps.size();
            // Leaves early once the phase is within 2 frames, because measurements there count
            // towards convergence and the state may become 4. std::remainder gives the distance by
            // the shorter way round.
            for (int i = 0; i < 32 && std::fabs(std::remainder(100 - clock.phase, 512)) > 2; ++i, ++measurements) {
                measure();
                ASSERT_EQ(clock.steps.size(), steps);
                ASSERT_EQ(state(), 3u);
            }
        }
    }
    ASSERT_TRUE(procedure.converged());
    EXPECT_EQ(state(), 4u);
    EXPECT_EQ(rt::load(stats.phaseLockConvergedCount), 1u);
    EXPECT_NEAR(clock.phase, 100, 2);

    // A phase that drifts away restarts the procedure, which converges again; the same request
    // is counted once.
    for (int i = 0; i < 100 && !procedure.active(); ++i) measure(1.0);
    ASSERT_TRUE(procedure.active());
    for (int i = 0; i < 2000 && !procedure.converged(); ++i) measure();
    EXPECT_TRUE(procedure.converged());
    EXPECT_NEAR(clock.phase, 100, 2);
    EXPECT_EQ(rt::load(stats.phaseLockConvergedCount), 1u);
}

// Phase 99 is 1 frame from the target, so no step is needed. Seven measurements in a row only show
// state 3, and the eighth converges.
TEST_F(Procedure, ConvergesAfterEightMeasurementsWithinTwoFrames) {
    clock.phase = 99;
    procedure.start(1, 100);
    for (int i = 0; i < 7; ++i) {
        measure();
        ASSERT_EQ(state(), 3u);
    }
    measure();
    EXPECT_EQ(state(), 4u);
    EXPECT_TRUE(clock.steps.empty());
}

TEST_F(Procedure, GivesUpAfterSixtyFourStepsAndRestartsOnceClose) {
    // From phase 0 this is half a period away, the largest error there can be. The loop below
    // allows 33 measurements for each of the 64 steps, one that steps and 32 that wait, and 10 to
    // spare.
    procedure.start(1, 256);
    // The phase runs away as fast as the procedure steps it.
    for (int i = 0; i < 64 * 33 + 10 && !procedure.gaveUp(); ++i) {
        const std::size_t before = clock.steps.size();
        measure();
        // Takes the step back, so the error never shrinks and the procedure runs through all its
        // steps.
        if (clock.steps.size() != before) clock.phase -= clock.steps.back();
    }
    ASSERT_TRUE(procedure.gaveUp());
    EXPECT_EQ(clock.steps.size(), 64u);
    EXPECT_EQ(state(), 5u);
    EXPECT_EQ(rt::load(stats.phaseLockGiveUpCount), 1u);

    measure();  // still far: stays given up
    EXPECT_TRUE(procedure.gaveUp());
    // One frame from the target: a single close measurement is enough to make the procedure active
    // again.
    clock.phase = 255;
    measure();
    EXPECT_TRUE(procedure.active());
    EXPECT_EQ(state(), 3u);
}

TEST_F(Procedure, AnUnusableMeasurementShowsStateOne) {
    procedure.start(1, 100);
    procedure.run(stats, {false, 0, 512}, 512, clock);
    EXPECT_EQ(state(), 1u);
    // The measurement is flagged valid here, yet a phase that is not a number must be refused just
    // like one flagged invalid.
    procedure.run(stats, {true, NAN, 512}, 512, clock);
    EXPECT_EQ(state(), 1u);
    EXPECT_TRUE(clock.steps.empty());
}

// The count is exact: one measurement, six more, then the eighth that restarts. Until then
// converged() stays true although the state already shows 3, so the two must not be taken for the
// same thing.
TEST_F(Procedure, TheWatchRestartsAfterEightLargeFilteredErrors) {
    clock.phase = 100;
    procedure.start(1, 100);
    for (int i = 0; i < 8; ++i) measure();
    ASSERT_TRUE(procedure.converged());
    clock.phase = 130;  // 30 frames off; the filter starts from its first value
    measure();
    EXPECT_EQ(state(), 3u);  // above 2 frames shows "converging"
    EXPECT_TRUE(procedure.converged());
    for (int i = 0; i < 6; ++i) measure();
    EXPECT_TRUE(procedure.converged());
    measure();
    EXPECT_TRUE(procedure.active());
}

TEST_F(Procedure, APeriodFromTheRouterOrTheBufferWithinLimits) {
    struct Row {
        double period;
        std::uint32_t buffer;
        double used;
    };
    // A usable period wins over the buffer size, as 256 does over 512. NaN falls back to the
    // buffer of 1024, 0.5 with an empty buffer falls back to 512, and 9000 is cut to 4096.
    for (const Row r : {Row{256, 512, 256}, Row{NAN, 1024, 1024}, Row{0.5, 0, 512}, Row{9000, 512, 4096}}) {
        // A new procedure for each row, so that no progress from the row before carries over.
        PhaseTargetProcedure p;
        p.start(1, 0);
        p.run(stats, {true, 10, r.period}, r.buffer, clock);
        EXPECT_EQ(rt::load(stats.phaseLockMeasuredPeriod), r.used) << r.period;
    }
}

}  // namespace
