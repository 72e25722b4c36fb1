// An application killed with SIGKILL in the middle of a burst of changes to the shared block:
// no lock spans the processes, so whatever it left half-written, the plug-in keeps playing with
// every field in its range, and the next application to start changes settings as usual.

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "tests/daemon/EngineDaemonFixture.h"

using namespace daemontest;
using namespace std::chrono_literals;

namespace {

// The burst: every kind of change the panel makes, as fast as it can, values going from one end
// of their ranges to the other (and past them, as a hostile or broken writer would).
[[noreturn]] void writeForever() {
    for (std::uint32_t i = 0;; ++i) {
        const bool odd = i % 2 != 0;
        for (std::uint32_t band = 0; band < 7; ++band)
            QuorraToneRTSetOptimizerEqGain(band, odd ? 40.0f : (band % 2 ? -12.0f : NAN));
        QuorraToneRTSetOptimizerEnabled(odd);
        QuorraToneRTSetPllStrengthMultiplier(odd ? 1e9 : -3.0);
        QuorraToneRTSetLockStableHoldMs(odd ? 0xFFFFFFFFu : 0);
        QuorraToneRTSetVirtualLatencySafetyOverride(odd, odd ? 100000 : 0, odd ? 9000 : 0);
        QuorraToneRTSetPublishChunkFrames(odd ? 4096 : 16);
        QuorraToneRTPostUIHeartbeat(static_cast<std::uint64_t>(platform::clock().wallMillis()));
    }
}

}  // namespace

using KilledWriterDaemonTest = EngineDaemonFixture;

TEST_F(KilledWriterDaemonTest, AWriterKilledMidBurstLeavesThePluginPlayingInRange) {
    startStreaming({audioserver::TestSignal::Kind::Sine, 1000.0});
    constexpr int kRounds = 8;
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> delayMs(5, 150);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::fflush(nullptr);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) writeForever();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status));

        // The daemon and the plug-in go on playing the tone on the speakers.
        int alive = 0;
        ASSERT_EQ(waitpid(pid_, &alive, WNOHANG), 0) << "the audio server died";
        QuorraToneRTUpdateStatsSnapshot();
        const auto callbacks = rt::load(engine::snapshot().ioProcCallbackCount);
        EXPECT_TRUE(awaitSnapshot([&](const RTDirectStats& s) { return rt::load(s.ioProcCallbackCount) > callbacks + 20; },
                                  10s))
            << "the output's IO proc stopped";
        EXPECT_EQ(isRunning(speakers_), 1u);
        EXPECT_EQ(isRunning(virtual_), 1u);
    }

    // Whatever the last writer left: the plug-in's live values stay in their ranges.
    QuorraToneRTUpdateStatsSnapshot();
    const RTDirectStats& s = engine::snapshot();
    const double strength = rt::load(s.pllStrengthMultiplierEffective);
    EXPECT_TRUE(std::isfinite(strength) && strength > 0.0 && strength <= 8.0) << strength;
    EXPECT_LE(rt::load(s.publishChunkFramesEffective), 4096u);
    // The tone still reaches the speakers, and whatever gains were left it comes out finite and
    // no louder than the clipper lets it.
    EXPECT_TRUE(eventually([&] {
        const float peak = (postHeartbeat(), peakLeft());
        return std::isfinite(peak) && peak > 0.05f && peak <= 1.0f;
    }, 10s)) << "peak " << peakLeft();

    // The next launch: a fresh client state that changes a setting and sees the plug-in take it.
    engine::resetSnapshotState();
    ASSERT_TRUE(QuorraToneRTSetInstantSync(2));
    EXPECT_TRUE(awaitSnapshot([](const RTDirectStats& st) { return rt::load(st.instantSyncEffective) == 2; }, 10s));
    ASSERT_TRUE(QuorraToneRTSetPllStrengthMultiplier(1.5));
    EXPECT_TRUE(awaitSnapshot([](const RTDirectStats& st) {
        return std::fabs(rt::load(st.pllStrengthMultiplierEffective) - 1.5) < 1e-9;
    }, 10s));
    std::printf("writer killed mid-burst %d times: the plug-in played on and the next client's changes took\n", kRounds);
}
