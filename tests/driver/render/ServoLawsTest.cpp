// The lead and buffer servos as pure functions: their error laws, integral decay and clamps,
// slew limits, the bars after a hard miss, and the window reserve they feed.

#include <gtest/gtest.h>

#include <vector>

#include "driver/router/render/BufferServo.h"
#include "driver/router/render/LeadServo.h"

namespace {

using namespace driver::router;

// Steps the two servo laws by hand, one call per simulated callback, and compares their state with
// figures worked out from the law. Each step function changes only the state passed to it, so a
// test can start from any integral and output and needs no router or clock. The two pull in
// opposite directions: a measure above its band raises the lead, while a fill above its target
// lowers the buffer servo's output. That output then goes into windowReserve, which turns it into
// a whole number of frames.
constexpr double kRate = 48000.0;  // dead band 1.104 frames

LeadServoInput leadInput(double measure, double ls = 8, bool hardMissRose = false) {
    LeadServoInput in;
    in.windowValid = true;
    in.rate = kRate;
    in.measure = measure;
    in.latencyStrategy = ls;
    in.hardMissRose = hardMissRose;
    return in;
}

// Each call adds 20 - 9.104 = 10.896 to the integral, so the sixth call would pass 64 and is
// clamped. The lead climbs by 0.02 a call and needs 75 calls to reach 1.5; the loop's 200 leave
// room for both.
TEST(LeadServo, ErrorOutsideTheDeadBandDrivesTheLeadAtMostTwoHundredthsPerCallback) {
    LeadServoState s;
    stepLeadServo(s, leadInput(20.0));  // e = 20 - 9.104
    EXPECT_NEAR(s.integral, 20.0 - (8 + 1.104), 1e-9);
    EXPECT_DOUBLE_EQ(s.frames, 0.02) << "slew limit";
    for (int i = 0; i < 200; ++i) stepLeadServo(s, leadInput(20.0));
    EXPECT_DOUBLE_EQ(s.integral, 64.0) << "integral clamp";
    EXPECT_DOUBLE_EQ(s.frames, 1.5) << "output clamp";
}

// Inside the band the integral is multiplied by 0.98 and does not feed the output: the lead heads
// for 0 although the integral is still 9.8.
TEST(LeadServo, InsideTheDeadBandTheIntegralDecaysAndTheLeadFallsTowardsZero) {
    LeadServoState s{10.0, 1.0};
    stepLeadServo(s, leadInput(8.5));  // within 8 +- 1.104
    EXPECT_DOUBLE_EQ(s.integral, 9.8);
    EXPECT_DOUBLE_EQ(s.frames, 0.98) << "candidate 0, slewed by 0.02";
    stepLeadServo(s, leadInput(7.0));  // 6.896 <= 7 still inside
    EXPECT_DOUBLE_EQ(s.integral, 9.8 * 0.98);
    EXPECT_DOUBLE_EQ(s.frames, 0.96);
}

// Both leads drop by the same 0.02, so the integral is what tells a negative error from a mere
// decay.
TEST(LeadServo, BelowTheBandTheErrorIsNegativeAndTheLowerEdgeStopsAtZero) {
    LeadServoState s{0.0, 1.0};
    stepLeadServo(s, leadInput(0.0, 0.5));  // lower edge max(0.5 - 1.104, 0) = 0: inside
    EXPECT_DOUBLE_EQ(s.frames, 0.98);
    LeadServoState t{0.0, 1.0};
    stepLeadServo(t, leadInput(2.0, 8.0));  // e = 2 - 6.896
    EXPECT_NEAR(t.integral, 2.0 - 6.896, 1e-9);
    EXPECT_DOUBLE_EQ(t.frames, 0.98);
}

// The first input is the one that lowered the lead to 0.98 in the test above; the miss alone makes
// it stay at 1.0.
TEST(LeadServo, AfterAHardMissTheLeadDoesNotFall) {
    LeadServoState s{0.0, 1.0};
    stepLeadServo(s, leadInput(2.0, 8.0, /*hardMissRose=*/true));
    EXPECT_DOUBLE_EQ(s.frames, 1.0);
    LeadServoState t{0.0, 1.0};
    stepLeadServo(t, leadInput(20.0, 8.0, true));  // a rise is still allowed
    EXPECT_DOUBLE_EQ(t.frames, 1.02);
}

// Clearing the integral keeps old error from acting once the window is valid again, while the lead
// stays at 0.7 instead of slewing to 0.
TEST(LeadServo, AnInvalidWindowClearsTheIntegralAndKeepsTheLead) {
    LeadServoState s{30.0, 0.7};
    LeadServoInput in = leadInput(20.0);
    in.windowValid = false;
    stepLeadServo(s, in);
    EXPECT_EQ(s.integral, 0.0);
    EXPECT_EQ(s.frames, 0.7);
}

TEST(BufferServo, FillAboveTargetPullsDownAndBelowPushesUpWithinSlewAndClamps) {
    BufferServoState s;
    stepBufferServo(s, 20.0, 8.0, false);  // e = 12: integral -12, v = -0.054 - 0.66
    EXPECT_DOUBLE_EQ(s.integral, -12.0);
    EXPECT_DOUBLE_EQ(s.frames, -0.1);
    for (int i = 0; i < 100; ++i) stepBufferServo(s, 20.0, 8.0, false);
    EXPECT_DOUBLE_EQ(s.integral, -128.0);
    // The integral alone gives -0.576 and the error -0.66, together -1.236, which is still inside
    // the -1.25 clamp. Only the larger error below reaches the clamp.
    EXPECT_NEAR(s.frames, 0.0045 * -128 - 0.055 * 12, 1e-12) << "the law's own floor";
    for (int i = 0; i < 100; ++i) stepBufferServo(s, 100.0, 8.0, false);
    EXPECT_DOUBLE_EQ(s.frames, -1.25) << "output clamp";

    BufferServoState u;
    // The upper clamp is 4.0, not 1.25: the law asks for 0.576 + 5.5 = 6.076 here.
    for (int i = 0; i < 200; ++i) stepBufferServo(u, 0.0, 100.0, false);
    EXPECT_DOUBLE_EQ(u.integral, 128.0);
    EXPECT_DOUBLE_EQ(u.frames, 4.0);
}

TEST(BufferServo, WithinAQuarterFrameTheIntegralDecays) {
    // The output comes first and the integral second, the reverse of LeadServoState. 8.2 is 0.2
    // from the target, so 50 decays by 2 % to 49.
    BufferServoState s{0.0, 50.0, 0};
    stepBufferServo(s, 8.2, 8.0, false);
    EXPECT_DOUBLE_EQ(s.integral, 49.0);
}

TEST(BufferServo, AHardMissBarsNegativeCorrectionsForSixCallbacks) {
    BufferServoState s;
    std::vector<double> outputs;
    stepBufferServo(s, 20.0, 8.0, /*hardMissRose=*/true);
    outputs.push_back(s.frames);
    for (int i = 0; i < 7; ++i) {
        stepBufferServo(s, 20.0, 8.0, false);
        outputs.push_back(s.frames);
    }
    // The callback that saw the miss is the first of the six.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(outputs[i], 0.0) << "callback " << i;
    EXPECT_DOUBLE_EQ(outputs[6], -0.1) << "the seventh callback may correct downwards";
    EXPECT_EQ(s.hold, 0u);
}

TEST(BufferServo, ARepeatedMissRestartsTheBarButNeverShortensIt) {
    BufferServoState s;
    // Longer than the bar a miss sets, so the call must neither cut it back nor count it down.
    s.hold = 9;
    stepBufferServo(s, 20.0, 8.0, true);
    EXPECT_EQ(s.hold, 9u);
    EXPECT_EQ(s.frames, 0.0);
}

TEST(WindowReserve, ServoOnTopOfLeadAndStrategyClampedAndBoosted) {
    // The sum is truncated, not the servo part: 1.7 + 2 + 8 = 11.7 gives 11, and -0.9 + 8 = 7.1
    // gives 7, where cutting -0.9 to 0 first would give 8.
    struct Case {
        const char* what;
        double servo;
        bool phaseOnly;
        std::uint32_t lead, ls;
        bool boost;
        std::uint32_t expected;
    } cases[] = {
        {"servo plus lead and LS", 1.7, false, 2, 8, false, 11},
        {"truncated not rounded", -0.9, false, 0, 8, false, 7},
        {"phase-only takes the servo alone", 3.9, true, 2, 8, false, 3},
        {"never below one", -1.25, true, 0, 0, false, 1},
        {"at most 64", 4.0, false, 32, 4096, false, 64},
        {"boost adds two", 1.0, false, 0, 8, true, 11},
        {"boost above 62 lands on 64", 4.0, false, 32, 4096, true, 64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowReserve(c.servo, c.phaseOnly, c.lead, c.ls, c.boost), c.expected) << c.what;
}

}  // namespace
