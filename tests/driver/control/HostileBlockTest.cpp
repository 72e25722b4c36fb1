// Another process owns half of the block: here it writes garbage between control passes. The
// router must not crash, the audio it plays must stay finite, what it persists must stay in each
// setting's range, and once sane requests come back it must follow them again.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "driver/router/RouterSettings.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "tests/driver/control/support/ControlFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace driver::router;

// Both bounds are inclusive. They are signed and 64 bits wide so that one type can hold -4096 as
// well as 0xFFFFFFFF.
struct Range {
    const char* key;
    std::int64_t min, max;
};

// What each persisted setting may hold (encoded as storage keeps it).
constexpr std::int64_t kU32Max = 0xFFFFFFFFll;
// Rows that end at kU32Max accept any unsigned 32-bit value, so they only catch one that was
// stored as negative or wider than 32 bits. Settings with a special value outside their range
// cannot be written as a row and are checked separately in expectPersistedInRange.
const Range kRanges[] = {
    {"IdleTimeout", 0, kU32Max},
    {"DriverMode", 0, 1},
    {"ClockMode", 0, 2},
    {"RateFallbackPolicy", 0, 1},
    {"MirrorLatency", 0, kU32Max},
    {"LatencyStrategy", 0, kU32Max},
    {"ConcealSlidingThresholdFrames", 0, 512},
    {"CapAutoLeadMaxFrames", 0, 32},
    {"OutputBufferFrames", 0, 4096},
    {"OutputChannelBase", 0, 126},
    {"VirtualLatencyOverrideEnabled", 0, 1},
    {"VirtualLatencyFrames", 0, 4096},
    {"VirtualSafetyFrames", 0, 4096},
    {"ReportedSafetyOffsetMode", 0, 1},
    {"ReportedSafetyOffsetFrames", -4096, 4096},
    {"PhaseOnlyOverlapFrames", 0, 64},
    {"RouterMode", 0, 3},
    {"InstantSync", 0, 2},
    {"ClockPath", 0, 2},
    {"PllEnabled", 0, 1},
    {"PllLearningEnabled", 0, 1},
    {"PllRateEnabled", 0, 1},
    {"PllPhaseEnabled", 0, 1},
    {"PllStrengthMultiplier", 0, 8'000'000'000'000},
    {"LockStableHoldMs", 50, 6000},
    {"OutputSwitchLockHoldMs", 0, 6000},
    {"PllTuningEnabled", 0, 1},
    {"LockedSampleRateHz", 0, 192000},
};

// Opens the speakers in set-up and keeps a second device, the USB DAC, so that recovery can be
// shown by a switch that the garbage phase did not ask for on purpose.
class HostileBlock : public testsupport::ControlFixture {
public:
    void SetUp() override {
        speakers = addSpeakers("speakers", "Speakers");
        usb = addSpeakers("usb", "USB DAC");
        virtualId = addVirtual();
        setDefaultOutput(virtualId);
        build();
        pass();
    }

    // Each 32-bit word is random bytes or one of the values that break careless code.
    void scribble(std::mt19937_64& rng) {
        static const std::uint32_t kNasty[] = {0, 1, 2, 3, 7, 16, 44100, 48000, 96000, 0x7FFFFFFF, 0x80000000,
                                               0xFFFFFFFF, 0x7FC00000 /* NaN */, 0x7F800000 /* +inf */, 0xFF800000, 5, 9999};
        // Treats the whole block as 32-bit words regardless of its fields, so a wider field is put
        // together from two unrelated halves.
        auto* words = reinterpret_cast<std::uint32_t*>(router->stats());
        for (std::size_t i = 0; i < sizeof(RTDirectStats) / 4; ++i) {
            // One draw supplies the choice and both candidates. When the low two bits are zero,
            // one time in four, the bits from the eighth up pick from the 17 listed values: 0x1200
            // gives 18 % 17 = 1, the second entry. Otherwise the upper 32 bits are used as they
            // are.
            const std::uint64_t r = rng();
            const std::uint32_t value = (r & 3) == 0 ? kNasty[(r >> 8) % std::size(kNasty)] : static_cast<std::uint32_t>(r >> 32);
            rt::store(words[i], value);
        }
    }

    void expectPersistedInRange(int round) {
        for (const auto& range : kRanges) {
            std::int64_t value = 0;
            // A setting that has not been stored yet has nothing to check.
            if (!stored(range.key, &value)) continue;
            EXPECT_GE(value, range.min) << range.key << " round " << round;
            EXPECT_LE(value, range.max) << range.key << " round " << round;
        }
        for (int i = 0; i < 7; ++i) {
            std::int64_t raw = 0;
            // The stored integers correspond to the limit of 12 dB that the test sets for the live
            // gains, at 100 steps per dB.
            if (!stored("OptimizerEqGain_" + std::to_string(i), &raw)) continue;
            EXPECT_GE(raw, -1200) << i;
            EXPECT_LE(raw, 1200) << i;
        }
        std::int64_t buffer = 0;
        // 0xFFFFFFFF is allowed here as a special value; anything else has to be at most 4096
        // frames.
        if (stored("RenderOnlyOutputBufferFrames", &buffer) && buffer != kU32Max) {
            EXPECT_LE(buffer, 4096);
        }
        if (stored("FixedCursorLatencyFrames", &buffer) && buffer != kU32Max) {
            EXPECT_LE(buffer, 4096);
        }
        if (stored("OutputChannelBase", &buffer)) {
            // The base must be even, a rule that the range 0 to 126 in the table does not cover.
            EXPECT_EQ(buffer % 2, 0);
        }
    }

    void expectCapturedAudioFinite(const char* key, int round) {
        auto* capture = system.memoryCapture(key);
        ASSERT_NE(capture, nullptr);
        for (float x : capture->takeFrames())
            if (!std::isfinite(x)) {
                // Reports the first bad sample and stops, so that one bad buffer does not flood
                // the output. The failure is not fatal, and the test goes on with its next check.
                ADD_FAILURE() << key << " played a non-finite sample in round " << round;
                return;
            }
    }

    AudioObjectID speakers = 0, usb = 0, virtualId = 0;
};

TEST_F(HostileBlock, GarbageBetweenPassesBreaksNothingAndSaneValuesTakeOverAgain) {
    // The fixed seed repeats the same garbage and the same delays in each run, so a round number
    // in a failure message can be reproduced.
    std::mt19937_64 rng(20240611);
    // The input is plain silence, so a non-finite sample in the output can only have come from the
    // router's own state or settings.
    const float silence[2 * 256] = {};
    for (int round = 0; round < 120; ++round) {
        scribble(rng);
        router->pushInterleaved(silence, 256, 2, 0, 0, clock.hostTicks(), 0, true);
        // The delay varies from 20 to 319 ms, so the garbage meets the loop's timers at different
        // points.
        passAfter(std::chrono::milliseconds(20 + static_cast<int>(rng() % 300)));
        expectPersistedInRange(round);
        expectCapturedAudioFinite("speakers", round);
        expectCapturedAudioFinite("usb", round);
        const RouterSettings& s = router->settings();
        for (float db : s.optimizerEqGainDb) ASSERT_TRUE(std::isfinite(db) && std::fabs(db) <= 12.0f);
        ASSERT_LE(s.outputChannelBase, 126u);
        ASSERT_LE(router->outputDevice.outputChannelBaseApplied.load(), 126u);
        ASSERT_TRUE(std::isfinite(router->control.volume.virtualVolume.load()));
        ASSERT_LE(router->outputDevice.powerState.load(), 2u);
    }

    // The application writes sane values again: the defaults, a wake, and a request for the USB DAC.
    std::memset(static_cast<void*>(router->stats()), 0, sizeof(RTDirectStats));
    seedBlockFromSettings(stats(), RouterSettings{});
    rt::store(stats().layoutVersion, kRTDirectStatsLayoutVersion);
    rt::store(stats().powerStateRequest, 0u);
    rt::writeString(stats().outputTargetUid, "usb-UID");
    rt::store(stats().outputRequestId, usb);
    // Gives the router 40 s of simulated time to let waits left over from the garbage run out,
    // with a push before each pass.
    for (int i = 0; i < 160; ++i) {
        router->pushInterleaved(silence, 256, 2, 0, 0, clock.hostTicks(), 0, true);  // wakes an idling router
        passAfter(250ms);
    }
    EXPECT_EQ(router->outputDevice.powerState.load(), 0u);
    EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), usb);
    // Checks for the exact defaults, because being in range would not show that the router follows
    // the block again.
    EXPECT_EQ(router->settings().clockMode, 0u);
    EXPECT_EQ(router->settings().outputChannelBase, 0u);
    EXPECT_EQ(router->settings().driverMode, 0u);
    EXPECT_EQ(router->outputDevice.outputChannelBaseApplied.load(), 0u);
    const auto callbacks = router->outputCallback.ioProcCallbacks.load();
    scheduler.advance(100ms);
    EXPECT_GT(router->outputCallback.ioProcCallbacks.load(), callbacks) << "the USB DAC plays";
    // Round -1 marks failures from the recovery phase in the messages.
    expectPersistedInRange(-1);
    expectCapturedAudioFinite("usb", -1);
}

}  // namespace
