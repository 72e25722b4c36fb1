// The volume gain path: the slew law, the mute and volume targets, what it hands the analyzer,
// and the processing time it reports.

#include "driver/dsp/GainPath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "driver/dsp/DSPPipeline.h"
#include "driver/dsp/FFTAnalyzer.h"
#include "platform/clock/Clock.h"
#include "tests/support/CaseName.h"

namespace {

using driver::DriverGainPath;

// The buffer starts as all ones, so after the call a sample is the very gain that was applied to
// it. Tests can read the ramp straight from `out`, while the return value is the gain the path
// would carry into its next block. Rise and fall both use 10 ms here, so the direction of a ramp
// does not change its speed.
float slewOnes(std::uint32_t frames, std::uint32_t channels, float current, float target, float rate,
               std::vector<float>* out = nullptr) {
    std::vector<float> buf(std::size_t{frames} * channels, 1.0f);
    const float g = DriverGainPath::applySlewGainInPlace(buf.data(), frames, channels, current, target, rate, 0.01f, 0.01f);
    if (out != nullptr) *out = buf;
    return g;
}

// `expected` follows target + (current - target) * e^(-t / 10 ms), with t = frames / rate. From
// 1.0 to 0.5 over 480 frames at 48 kHz, t is 10 ms, which gives 0.5 + 0.5 * 0.3679 = 0.6839.
struct SlewCase {
    const char* what;
    float current;
    float target;
    float rate;
    std::uint32_t frames;
    float expected;
};

class SlewLaw : public ::testing::TestWithParam<SlewCase> {};

TEST_P(SlewLaw, FollowsTheOnePoleRamp) {
    const SlewCase& c = GetParam();
    std::vector<float> buf;
    const float g = slewOnes(c.frames, 2, c.current, c.target, c.rate, &buf);
    // The tolerance is tighter than one step of the ramp. One time constant into a 0.5 move a
    // frame still shifts the gain by about 0.0004, so being a single frame off fails.
    EXPECT_NEAR(g, c.expected, 2e-5f) << c.what;
    // Both channels of the last frame carry the gain reached.
    EXPECT_NEAR(buf[buf.size() - 1], c.expected, 2e-5f) << c.what;
    // Exact equality, because the gain advances once per frame and not once per sample; otherwise
    // the two channels would drift apart and the step would depend on the channel count.
    EXPECT_EQ(buf[buf.size() - 1], buf[buf.size() - 2]) << c.what;
}

// The share of the distance to the target that is still left after one time constant, about 0.368.
const float kInvE = static_cast<float>(std::exp(-1.0));

// The fallback rows reuse the 48 kHz result to prove the substitution. Taken literally, 500 Hz
// would make 480 frames last 960 ms and the gain would end at 0.5 instead of 0.6839. NaN needs its
// own row because it compares false with everything, so a plain "below 1000" test would let it
// through.
INSTANTIATE_TEST_SUITE_P(
    Ramps, SlewLaw,
    ::testing::Values(SlewCase{"one time constant down at 48k", 1.0f, 0.5f, 48000.0f, 480, 0.5f + 0.5f * kInvE},
                      SlewCase{"one time constant up at 48k", 0.5f, 1.0f, 48000.0f, 480, 1.0f - 0.5f * kInvE},
                      SlewCase{"two time constants towards mute", 1.0f, 0.0f, 48000.0f, 960, kInvE * kInvE},
                      SlewCase{"one time constant at 96k", 0.0f, 1.0f, 96000.0f, 960, 1.0f - kInvE},
                      SlewCase{"a rate below 1000 means 48k", 1.0f, 0.5f, 500.0f, 480, 0.5f + 0.5f * kInvE},
                      SlewCase{"a NaN rate means 48k", 1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 480,
                               0.5f + 0.5f * kInvE},
                      SlewCase{"settled: a constant gain", 0.3f, 0.3f, 48000.0f, 64, 0.3f}),
    testsupport::caseName<SlewCase>);

// With current and target both 1.0 the samples must pass through as they are. The NaN shows that
// nothing is scrubbed on this path and the 4.0 that nothing is limited.
TEST(SlewGain, UnityBothSidesLeavesTheBufferUntouched) {
    std::vector<float> buf{0.1f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 4.0f};
    const float g = DriverGainPath::applySlewGainInPlace(buf.data(), 2, 2, 1.0f, 1.0f, 48000.0f, 0.01f, 0.01f);
    EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(buf[0], 0.1f);
    EXPECT_TRUE(std::isnan(buf[2]));
    EXPECT_EQ(buf[3], 4.0f);
}

// No frames, no channels or a null buffer means no time has passed, so the result is the current
// 0.7 and not the target 0.2. Returning the target would make the gain jump at the next real
// block.
TEST(SlewGain, AnEmptyBufferReturnsTheCurrentGain) {
    std::vector<float> buf(4, 1.0f);
    EXPECT_EQ(DriverGainPath::applySlewGainInPlace(buf.data(), 0, 2, 0.7f, 0.2f, 48000.0f, 0.01f, 0.01f), 0.7f);
    EXPECT_EQ(DriverGainPath::applySlewGainInPlace(buf.data(), 2, 0, 0.7f, 0.2f, 48000.0f, 0.01f, 0.01f), 0.7f);
    EXPECT_EQ(DriverGainPath::applySlewGainInPlace(nullptr, 2, 2, 0.7f, 0.2f, 48000.0f, 0.01f, 0.01f), 0.7f);
    EXPECT_EQ(buf, std::vector<float>(4, 1.0f));
}

// The last two arguments are the rise and then the fall time, in seconds. 480 frames are 10 ms:
// half of a 20 ms rise constant gives 1 - e^-0.5 = 0.393, and two 5 ms fall constants give e^-2 =
// 0.135. Mixing the two up would give 0.632 and 0.607.
TEST(SlewGain, RiseAndFallUseTheirOwnTimeConstants) {
    std::vector<float> buf(2 * 480, 1.0f);
    const float up = DriverGainPath::applySlewGainInPlace(buf.data(), 480, 2, 0.0f, 1.0f, 48000.0f, 0.02f, 0.01f);
    EXPECT_NEAR(up, 1.0f - std::exp(-0.5f), 2e-5f) << "480 frames of a 20 ms rise";
    std::fill(buf.begin(), buf.end(), 1.0f);
    const float down = DriverGainPath::applySlewGainInPlace(buf.data(), 480, 2, 1.0f, 0.0f, 48000.0f, 0.02f, 0.005f);
    EXPECT_NEAR(down, std::exp(-2.0f), 2e-5f) << "480 frames of a 5 ms fall";
}

struct EndCase {
    const char* what;
    float from;
    float to;
    float rate;
};

class SlewEnd : public ::testing::TestWithParam<EndCase> {};

// A ramp must end: land exactly on the target (so later blocks take the constant or untouched
// path) and never overshoot on the way.
TEST_P(SlewEnd, ARampLandsExactlyOnItsTargetWithoutOvershoot) {
    const EndCase& c = GetParam();
    // A bare one-pole in floats does not get there by itself, however long it runs. At 192 kHz a
    // step is about 1/1920 of the remaining distance, so near 1.0 it rounds away while the gain is
    // still some 0.00006 short. The exact comparison below therefore needs a final snap to the
    // target.
    const auto frames = static_cast<std::uint32_t>(c.rate / 4);  // 250 ms: 25 time constants
    std::vector<float> buf;
    const float g = slewOnes(frames, 2, c.from, c.to, c.rate, &buf);
    EXPECT_EQ(g, c.to) << c.what;
    const bool rising = c.to > c.from;
    // Compares the left sample of a frame with the one before it, hence the start at 2 and the
    // stride of 2. Equal neighbours are allowed, since the ramp is flat once it has landed.
    for (std::size_t i = 2; i < buf.size(); i += 2) {
        ASSERT_TRUE(rising ? buf[i] >= buf[i - 2] : buf[i] <= buf[i - 2]) << c.what << ": frame " << i / 2;
        ASSERT_TRUE(rising ? buf[i] <= c.to : buf[i] >= c.to) << c.what << ": frame " << i / 2;
    }
    EXPECT_EQ(buf.back(), c.to) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Ramps, SlewEnd,
                         ::testing::Values(EndCase{"up to 0.8 at 48k", 0.0f, 0.8f, 48000.0f},
                                           EndCase{"back to unity at 48k", 0.5f, 1.0f, 48000.0f},
                                           EndCase{"down to silence at 48k", 1.0f, 0.0f, 48000.0f},
                                           EndCase{"down to 0.3 at 192k", 0.7f, 0.3f, 192000.0f},
                                           EndCase{"up to unity at 192k", 0.0f, 1.0f, 192000.0f}),
                         testsupport::caseName<EndCase>);

struct TargetCase {
    const char* what;
    float volume;
    bool mute;
    float target;
};

class HudTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(HudTargets, VolumeAndMuteSetTheTarget) {
    const TargetCase& c = GetParam();
    DriverGainPath path;
    path.updateTargetsFromHud(c.volume, c.mute);
    EXPECT_EQ(path.targetGain(), c.target) << c.what;
}

// Mute wins over the volume, and finite values are held to 0..1. The two non-finite inputs part
// ways: infinity is treated as too loud and becomes 1.0, while NaN has no usable level and becomes
// silence.
INSTANTIATE_TEST_SUITE_P(Inputs, HudTargets,
                         ::testing::Values(TargetCase{"half", 0.5f, false, 0.5f}, TargetCase{"muted", 0.5f, true, 0.0f},
                                           TargetCase{"above one", 1.7f, false, 1.0f},
                                           TargetCase{"negative", -0.2f, false, 0.0f},
                                           TargetCase{"NaN", std::numeric_limits<float>::quiet_NaN(), false, 0.0f},
                                           TargetCase{"infinity", std::numeric_limits<float>::infinity(), false, 1.0f}),
                         testsupport::caseName<TargetCase>);

// Host ticks that move by `step` on every read (negative: a clock going backwards).
class SteppingClock final : public platform::Clock {
public:
    explicit SteppingClock(std::int64_t step) : step_(step) {}
    std::uint64_t hostTicks() const override {
        // fetch_add returns the old count, so the step is added again to hand out the new one. The
        // count is signed so that it can run backwards, and it starts far enough above zero to
        // stay positive in the cast.
        return static_cast<std::uint64_t>(ticks_.fetch_add(step_, std::memory_order_relaxed) + step_);
    }
    platform::Timebase timebase() const override { return {125, 3}; }
    std::int64_t steadyNanos() const override { return 0; }
    std::int64_t wallMillis() const override { return 0; }

private:
    std::int64_t step_;
    mutable std::atomic<std::int64_t> ticks_{1'000'000};
};

class GainPathProcess : public ::testing::Test {
protected:
    void SetUp() override { pipeline_.prepare(48000.0, 2, 16384); }
    driver::DriverDSPPipeline pipeline_;
    DriverGainPath path_;
};

// Three blocks of 10 ms run in sequence on one path, each continuing from the gain the last one
// reached: 1.0 falls to 0.684, then 0.252, then 0.093. Setting a target does not move the gain;
// process() does.
TEST_F(GainPathProcess, MovesTowardsTheVolumeAndTowardsSilenceWhenMutedOrForced) {
    path_.updateTargetsFromHud(0.5f, false);
    std::vector<float> buf(2 * 480, 0.5f);
    path_.process(buf.data(), 480, 2, 48000.0f, pipeline_, nullptr, false, nullptr);
    EXPECT_NEAR(path_.currentGain(), 0.5f + 0.5f * kInvE, 2e-5f);
    // 0.5 leaves the soft clipper as 0.6875, so the last sample is 0.6875 * 0.684 = 0.470. Had the
    // gain come first, the clipper would have bent an already reduced signal.
    EXPECT_NEAR(buf.back(), 0.6875f * path_.currentGain(), 1e-5f) << "the pipeline ran before the gain";

    path_.updateTargetsFromHud(0.5f, true);
    const float before = path_.currentGain();
    std::fill(buf.begin(), buf.end(), 0.5f);
    path_.process(buf.data(), 480, 2, 48000.0f, pipeline_, nullptr, false, nullptr);
    EXPECT_NEAR(path_.currentGain(), before * kInvE, 2e-5f) << "muted: towards 0";

    // Full volume without mute would pull the gain up, so a fall in this block can only come from
    // the forced-silence flag.
    path_.updateTargetsFromHud(1.0f, false);
    const float again = path_.currentGain();
    path_.process(buf.data(), 480, 2, 48000.0f, pipeline_, nullptr, true, nullptr);
    EXPECT_NEAR(path_.currentGain(), again * kInvE, 2e-5f) << "forced silence overrides the volume";
}

TEST_F(GainPathProcess, AnalyzerGetsTheSignalAfterThePipelineAndBeforeTheVolume) {
    driver::DriverFFTAnalyzer analyzer(driver::FFTAnalyzerOptions{false, nullptr});
    path_.updateTargetsFromHud(0.25f, false);
    std::vector<float> buf;
    for (int i = 0; i < 32; ++i) buf.insert(buf.end(), {0.5f, 2.0f});  // clips to 0.6875 and 1.0
    path_.process(buf.data(), 32, 2, 48000.0f, pipeline_, &analyzer, false, nullptr);
    // The position counts frames, not samples: 64 interleaved values advance it by 32.
    EXPECT_EQ(analyzer.writePosition(), 32u);
    // 32 frames are a fifteenth of a time constant, so the gain has only come down to about 0.95.
    // That is still enough to tell the tap point: a mix taken after the volume would read about
    // 0.80, far outside the tolerance below.
    EXPECT_LT(path_.currentGain(), 1.0f);
    EXPECT_LT(buf.back(), 1.0f) << "the volume did apply";
    // The pushed mono mix is (0.6875 + 1.0) / 2 = 0.84375: post-clip, pre-volume.
    EXPECT_NEAR(analyzer.sampleAt(31), 0.84375f, 1e-5f);
}

struct TicksCase {
    const char* what;
    std::int64_t step;
    std::uint32_t frames;
    std::uint64_t expected;
};

// Adds the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class GainPathTicks : public GainPathProcess, public ::testing::WithParamInterface<TicksCase> {};

TEST_P(GainPathTicks, ReportsThePipelineDurationInHostTicks) {
    const TicksCase& c = GetParam();
    SteppingClock clock(c.step);
    platform::ScopedClock scoped(clock);
    std::vector<float> buf(2 * 64, 0.1f);
    // A non-zero start value, so the empty-buffer case proves that 0 is written and not that the
    // output was left alone.
    std::uint64_t ticks = 12345;
    path_.process(buf.data(), c.frames, 2, 48000.0f, pipeline_, nullptr, false, &ticks);
    EXPECT_EQ(ticks, c.expected) << c.what;
}

// A result of 7 means the two readings are exactly one clock step apart; another read in between
// would make it 14. With the clock going backwards an unsigned difference would wrap to a huge
// number, so the duration has to be held at 0.
INSTANTIATE_TEST_SUITE_P(Clocks, GainPathTicks,
                         ::testing::Values(TicksCase{"forward", 7, 64, 7}, TicksCase{"backwards", -5, 64, 0},
                                           TicksCase{"empty buffer", 7, 0, 0}),
                         testsupport::caseName<TicksCase>);

}  // namespace
