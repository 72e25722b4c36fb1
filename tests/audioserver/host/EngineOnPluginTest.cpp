// The application's engine client driving the real plug-in loaded by the audio server host on
// the simulated machine: settings become effective, one-shot requests are acknowledged, an
// output switch by UID completes, and sleep and wake stop and restart the real output's IO.

#include <gtest/gtest.h>

#include "tests/audioserver/support/PluginSimFixture.h"

namespace {

class EngineOnPlugin : public testsupport::PluginSimTest {
protected:
    void SetUp() override {
        bootPlugin();
        if (HasFatalFailure()) return;
        play({audioserver::TestSignal::Kind::Sine, 440, 0, 1, 0.25, 0.25});
    }
};

TEST_F(EngineOnPlugin, EveryRequestBecomesEffectiveAndDefaultsAreAcknowledged) {
    struct Case {
        const char* what;
        bool (*set)();
        bool (*effective)();
    } cases[] = {
        {"instant sync", [] { return QuorraToneRTSetInstantSync(2); }, [] { return QuorraToneRTInstantSync() == 2; }},
        {"clock path", [] { return QuorraToneRTSetClockPath(0); }, [] { return QuorraToneRTClockPath() == 0; }},
        {"router mode", [] { return QuorraToneRTSetRouterMode(2); }, [] { return QuorraToneRTRouterMode() == 2; }},
        {"publish chunk", [] { return QuorraToneRTSetPublishChunkFrames(64); }, [] { return QuorraToneRTPublishChunkFrames() == 64; }},
        {"lock hold", [] { return QuorraToneRTSetLockStableHoldMs(900); }, [] { return QuorraToneRTLockStableHoldMs() == 900; }},
        {"switch hold", [] { return QuorraToneRTSetOutputSwitchLockHoldMs(300); }, [] { return QuorraToneRTOutputSwitchLockHoldMs() == 300; }},
        {"strength", [] { return QuorraToneRTSetPllStrengthMultiplier(2.5); }, [] { return QuorraToneRTPllStrengthMultiplier() == 2.5; }},
        {"rate loop", [] { return QuorraToneRTSetPllRateEnabled(true); }, [] { return QuorraToneRTPllRateEnabled(); }},
        {"phase loop", [] { return QuorraToneRTSetPllPhaseEnabled(true); }, [] { return QuorraToneRTPllPhaseEnabled(); }},
        {"learning", [] { return QuorraToneRTSetPllLearningEnabled(true); }, [] { return QuorraToneRTPllLearningEnabled(); }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.set()) << c.what;
        EXPECT_TRUE(waitUntil([&] {
            QuorraToneRTUpdateStatsSnapshot();
            return c.effective();
        })) << c.what << " never became effective";
    }
    EXPECT_TRUE(QuorraToneRTPersistRuntimeDefaultsAndWait(3000));
    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_EQ(QuorraToneRTInstantSync(), 1u) << "the defaults are back";
    EXPECT_FALSE(QuorraToneRTPllRateEnabled());
}

TEST_F(EngineOnPlugin, SwitchesByUidAndIdCompleteAndSleepStopsTheOutput) {
    const auto usb = system_.realDevice("usb");
    ASSERT_NE(usb, nullptr);
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceUID(usb->uid().c_str()));
    EXPECT_TRUE(waitUntil([&] {
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTOutputDeviceID() == usb->id();
    }));
    EXPECT_TRUE(waitUntil([&] { return usb->ioRunning(); }));

    const auto speakers = system_.realDevice("speakers");
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceID(speakers->id()));
    EXPECT_TRUE(waitUntil([&] {
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTOutputDeviceID() == speakers->id();
    })) << "a switch by device ID";
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceUID(usb->uid().c_str()));
    EXPECT_TRUE(waitUntil([&] {
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTOutputDeviceID() == usb->id() && usb->ioRunning();
    }));

    ASSERT_TRUE(QuorraToneRTSetPowerState(1));
    EXPECT_TRUE(waitUntil([&] { return !usb->ioRunning(); })) << "sleep stops the real output's IO";
    ASSERT_TRUE(QuorraToneRTSetPowerState(0));
    EXPECT_TRUE(waitUntil([&] { return usb->ioRunning(); })) << "wake starts it again";
}

}  // namespace
