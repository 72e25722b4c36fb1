// The pipeline's order and its prepare/reset fan-out, observed through what each block leaves
// behind.

#include "driver/dsp/DSPPipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/dsp/Signals.h"

namespace {

using driver::DriverDSPPipeline;

// Exchanging the gain and the clipper would show in the output: 2.0 halved first is 1.0, which
// would not leave the clipper as 0.5. A meter placed after the gain would read 0.5 instead of 1.0.
TEST(Pipeline, RunsEqualizerClipMeterThenGain) {
    DriverDSPPipeline p;
    p.prepare(48000.0, 2, 16384);
    p.gain().setGain(0.5f);
    std::vector<float> buf(2 * 64, 2.0f);  // 0 dB equalizer: 2.0 reaches the clipper
    p.process(buf.data(), 64, 2);

    for (float v : buf) ASSERT_NEAR(v, 0.5f, 1e-5f) << "clipped to 1.0, then halved";
    EXPECT_TRUE(p.softClip().clippedLeft());
    EXPECT_TRUE(p.softClip().clippedRight());
    EXPECT_NEAR(p.meter().peak(0), 1.0f, 1e-5f) << "the meter sees the clipped signal before the gain";
}

TEST(Pipeline, EqualizerRunsBeforeTheClipper) {
    DriverDSPPipeline p;
    // Set before prepare(), so the test also relies on band gains surviving it.
    p.eq().setBandGainDb(3, -12.0f);
    p.prepare(48000.0, 2, 16384);
    std::vector<float> buf = dsptest::sine(48000, 2, 1000.0, 48000.0, 1.2f);
    // The first second lets the filter settle. It starts from rest and may let peaks through to
    // the clipper, so the left flag is taken, and thereby cleared, before the run that counts.
    p.process(buf.data(), 48000, 2);
    // 1.2 at 1 kHz cut by 12 dB is about 0.3: the clipper never sees 1.0 once the filter settled.
    p.softClip().takeClippedLeft();
    std::vector<float> more = dsptest::sine(4800, 2, 1000.0, 48000.0, 1.2f, 48000);
    p.process(more.data(), 4800, 2);
    EXPECT_FALSE(p.softClip().clippedLeft());
    // The bound sits above 0.3 because the soft clipper also lifts samples below full scale; 0.5,
    // for instance, leaves it as 0.6875.
    EXPECT_LT(dsptest::channelPeak(more, 2, 0), 0.5f);
}

TEST(Pipeline, PrepareReachesEveryBlock) {
    DriverDSPPipeline p;
    std::vector<float> loud(2 * 16, 3.0f);
    // Processing before any prepare() is allowed, and it leaves a clip flag and a meter level
    // behind for prepare() to clear.
    p.process(loud.data(), 16, 2);
    ASSERT_TRUE(p.softClip().clippedLeft());

    p.prepare(96000.0, 2, 16384);
    EXPECT_EQ(p.sampleRate(), 96000.0);
    EXPECT_EQ(p.channels(), 2u);
    EXPECT_EQ(p.eq().sampleRate(), 96000.0);
    EXPECT_EQ(p.meter().sampleRate(), 96000.0);
    EXPECT_FALSE(p.softClip().clippedLeft());
    EXPECT_EQ(p.meter().peak(0), 0.0f);
}

TEST(Pipeline, ResetClearsEveryBlockButResetMeterOnlyTheMeter) {
    DriverDSPPipeline p;
    p.eq().setBandGainDb(0, 12.0f);
    p.prepare(48000.0, 2, 16384);

    auto excite = [&] {
        std::vector<float> buf(2 * 256, 0.0f);
        buf[0] = buf[1] = 4.0f;  // an impulse that clips and rings in the low shelf
        p.process(buf.data(), 256, 2);
    };
    auto ringsOn = [&] {  // zeros in: anything out is equalizer state
        std::vector<float> zeros(2 * 64, 0.0f);
        p.process(zeros.data(), 64, 2);
        return dsptest::channelPeak(zeros, 2, 0) > 0.0f;
    };

    // The meter is read before ringsOn(), which runs the pipeline again and would feed it the
    // filter's ringing.
    excite();
    p.resetMeter();
    EXPECT_EQ(p.meter().peak(0), 0.0f);
    EXPECT_EQ(p.meter().rms(0), 0.0f);
    EXPECT_TRUE(p.softClip().clippedLeft()) << "resetMeter leaves the clip flags";
    EXPECT_TRUE(ringsOn()) << "resetMeter leaves the filter state";

    // Excited again because resetMeter() emptied the meter and ringsOn() let the filter run on;
    // reset() needs fresh state in all three blocks to clear.
    excite();
    p.reset();
    EXPECT_FALSE(p.softClip().clippedLeft());
    EXPECT_EQ(p.meter().peak(1), 0.0f);
    EXPECT_FALSE(ringsOn()) << "reset clears the filter state";
}

TEST(Pipeline, GainOfOneLeavesSamplesAndANonFiniteGainIsRefused) {
    DriverDSPPipeline p;
    p.gain().setGain(std::numeric_limits<float>::quiet_NaN());
    // The refused NaN leaves the gain at its initial 1.0.
    EXPECT_EQ(p.gain().gain(), 1.0f);
    p.gain().setGain(0.25f);
    p.gain().setEnabled(false);
    std::vector<float> buf(2 * 8, 0.5f);
    p.process(buf.data(), 8, 2);
    // 0.6875 is 0.5 after the clipper alone; with the stored gain of 0.25 applied it would be
    // about 0.172.
    EXPECT_NEAR(buf[0], 0.6875f, 1e-6f) << "a disabled gain block does not scale";
}

}  // namespace
