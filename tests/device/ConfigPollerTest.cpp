// The config poller's pass: learning reset, output migration with its warm seed, the fixed
// virtual buffer, discontinuities, the held-back timing announcements and an old layout.

#include <gtest/gtest.h>
#include <unistd.h>

#include "driver/device/RTDevice.h"
#include "protocol/BoundedString.h"
#include "tests/device/support/DeviceFixture.h"
#include "tests/driver/support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// Fixture for driving the poller by hand. Instead of a running thread, a test stores a field in
// the shared block, moves the manual clock and calls one pass on its own thread, then reads back
// the block, the log, the host's notices or the output's counters. State carries over between
// passes of a test, so the order of stores and passes matters.
class ConfigPoller : public testsupport::DeviceFixture {
protected:
    // The block starts at layout 91, above the 18 the poller requires. A test about an old layout
    // lowers the version itself.
    void SetUp() override { s = &createBlock(91); }
    // Moves the clock first, then runs exactly one pass, so the pass sees the new time. `woken`
    // tells the pass whether a post or the timer caused it.
    void passAt(std::int64_t advanceMs, bool woken = false) {
        clock.advanceNanos(advanceMs * 1'000'000);
        device->PollConfigPass(woken);
    }
    RTDirectStats* s = nullptr;
    testsupport::LogCapture log;
};

TEST_F(ConfigPoller, ALearningRequestResetsTheRatioOnceAndZeroIsNoRequest) {
    rt::store(s->learnedBaseRateScalar, 1.00002);
    rt::store(s->learningResetRequestSeq, 1u);
    passAt(10);
    EXPECT_EQ(rt::load(s->learningResetAck), 1u);
    EXPECT_DOUBLE_EQ(rt::load(s->learnedBaseRateScalar), 1.0);
    EXPECT_TRUE(log.contains("QuorraToneRT: Manual PPM reset triggered."));

    // Puts a learned value back without touching the counter. If the poller acted on a nonzero
    // counter rather than a changed one, this value would be reset on every pass.
    rt::store(s->learnedBaseRateScalar, 1.00002);
    passAt(10);
    EXPECT_DOUBLE_EQ(rt::load(s->learnedBaseRateScalar), 1.00002) << "an unchanged counter asks for nothing";
    // 0 does differ from the 1 served before, yet the acknowledgement has to stay at 1.
    rt::store(s->learningResetRequestSeq, 0u);
    passAt(10);
    EXPECT_EQ(rt::load(s->learningResetAck), 1u) << "0 is never a request";
}

TEST_F(ConfigPoller, ANewOutputBringsItsPersistedWarmSeed) {
    // The seed is stored as an integer scaled by 10^12: 1'000'012'500'000 becomes 1.0000125, which
    // is 12.5 ppm. The key joins the output's UID and the rate, so each pair has its own seed.
    host.storage.values["WarmStart_PPM_DAC@48000"] = std::int64_t{1'000'012'500'000};
    rt::writeString(s->outputDeviceUid, "DAC");
    passAt(10);
    EXPECT_DOUBLE_EQ(rt::load(s->learnedBaseRateScalar), 1.0000125);
    EXPECT_TRUE(log.contains("QuorraToneRT: [Driver] Loaded WarmStart seed 1.000012500000 for key: WarmStart_PPM_DAC@48000"));

    // 1.5 matches neither the stored seed nor the neutral 1.0, so either a reload or a reset on
    // this pass would show.
    rt::store(s->learnedBaseRateScalar, 1.5);
    passAt(10);
    EXPECT_DOUBLE_EQ(rt::load(s->learnedBaseRateScalar), 1.5) << "the same output is no migration";

    rt::writeString(s->outputDeviceUid, "USB");
    passAt(10);
    EXPECT_DOUBLE_EQ(rt::load(s->learnedBaseRateScalar), 1.0) << "no seed stored for the new output";
    EXPECT_TRUE(log.contains("QuorraToneRT: Output migration detected (DAC@48000Hz -> USB@48000Hz). Resetting PPM to 0."));
}

TEST_F(ConfigPoller, AFixedVirtualBufferWaitsForTheFirstSecondThenIsImposed) {
    rt::store(s->virtualBufferFramesTarget, 250u);  // rounds to 256
    passAt(100);
    EXPECT_EQ(device->GetIOBufferFrames(), 512u) << "not within the first second";
    EXPECT_EQ(rt::load(s->virtualBufferFrames), 512u);
    // The clock now stands 1100 ms on, past the first second, so the target held back by the
    // previous pass takes effect.
    passAt(1000);
    EXPECT_EQ(device->GetIOBufferFrames(), 256u);
    EXPECT_EQ(rt::load(s->observedVirtualIOBufferFrames), 256u);
    EXPECT_GE(host.count(device->GetID(), kAudioDevicePropertyBufferFrameSize), 1u);
}

TEST_F(ConfigPoller, ADiscontinuityRefreshesOnlyOnAWokenPassAfterTheFirstSecond) {
    rt::store(s->resetGeneration, 1u);
    passAt(10);  // first observation: only remembered
    EXPECT_EQ(output->resets, 0);
    rt::store(s->resetGeneration, 2u);
    // The timer pass only moves the remembered generation to 2. The 5 s jump also takes the clock
    // past the first second, so that the woken pass below meets both conditions.
    passAt(5000);  // a late timer pass
    EXPECT_EQ(output->resets, 0);
    EXPECT_TRUE(log.contains("baseline updated without configuration refresh (req=2, startup=1, repair=1)"));
    rt::store(s->resetGeneration, 3u);
    passAt(10, /*woken=*/true);
    EXPECT_EQ(output->resets, 1);
    EXPECT_TRUE(log.contains("QuorraToneRT: Timing discontinuity reset observed (req=3)."));
}

TEST_F(ConfigPoller, ANewReportedLatencyIsAnnouncedOnlyOnceThePollerSettled) {
    // Counts are compared with an earlier count, not with fixed numbers, so notices sent while the
    // device was built do not matter.
    const auto announced = [&] { return host.count(device->GetID(), kAudioDevicePropertyLatency); };
    const auto before = announced();
    rt::store(s->outputLatency, 300u);
    // 20 passes of 50 ms take the clock exactly 1000 ms on. The next pass is the 21st.
    for (int pass = 1; pass <= 20; ++pass) passAt(50);
    EXPECT_EQ(announced(), before) << "held back during the first 20 passes";
    passAt(50);
    EXPECT_GT(announced(), before) << "announced at the 21st pass (no earlier announcement to wait for)";
    const auto once = announced();
    rt::store(s->outputLatency, 400u);
    passAt(500);
    EXPECT_EQ(announced(), once) << "less than 2 s after the previous announcement";
    // Now 2500 ms after the announcement. The change to 400 was held back, not dropped, so it goes
    // out without a further store.
    passAt(2000);
    EXPECT_GT(announced(), once);
}

TEST_F(ConfigPoller, AShrunkBlockIsLeftAloneAndTheBlockSetUpAgainIsServedAfresh) {
    rt::store(s->learningResetRequestSeq, 1u);
    passAt(10);
    ASSERT_EQ(rt::load(s->learningResetAck), 1u);

    // The mapping outlives the truncation, but its pages no longer have anything behind them, so
    // touching one raises SIGBUS. The pass must check the object's size before it reads any field.
    ASSERT_EQ(ftruncate(block.fd(), 0), 0);
    passAt(10);  // would take a bus error on the first field it touched
    EXPECT_EQ(device->MappedStats(), nullptr);

    // The router sets the block up again: the same object, whole and zeroed.
    posix::SharedBlockTrace trace;
    ASSERT_TRUE(block.recreate(blockName, trace));
    rt::store(s->layoutVersion, 91u);
    // The same number as the request served before the shrink. The poller has to forget its
    // remembered counter along with the old block, or 1 would look unchanged and the
    // acknowledgement would stay at 0.
    rt::store(s->learningResetRequestSeq, 1u);  // the application's first request on it
    passAt(10);
    ASSERT_NE(device->MappedStats(), nullptr);
    EXPECT_EQ(rt::load(s->learningResetAck), 1u) << "the request was taken for the one served before";
}

TEST_F(ConfigPoller, AnOldLayoutIsLoggedOnceAndLeftAlone) {
    rt::store(s->layoutVersion, 17u);
    rt::store(s->learningResetRequestSeq, 1u);
    for (int i = 0; i < 5; ++i) passAt(10);
    EXPECT_EQ(rt::load(s->learningResetAck), 0u);
    int mismatches = 0;
    for (const auto& line : log.lines())
        if (line.find("shared memory version mismatch (found 17, expected >= 18)") != std::string::npos) ++mismatches;
    // At most one, not exactly one: if an earlier test in the same process already caused the
    // message, none appears here.
    EXPECT_LE(mismatches, 1) << "once per process";
}

}  // namespace
