// The application's engine client driving the real plug-in loaded by the audio server host on
// the simulated machine: settings become effective, one-shot requests are acknowledged, an
// output switch by UID completes, and sleep and wake stop and restart the real output's IO.

#include <gtest/gtest.h>

#include "platform/posix/SharedMapping.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"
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

// Text that is not UTF-8 reached the plug-in's host storage two ways and ended the server while
// the storage file was written: the engine's switch to a device whose UID does not fit the
// request field (cut mid-character), and a hostile writer of the block.
TEST_F(EngineOnPlugin, TextThatIsNotUtf8ReachesStorageWithoutEndingTheServer) {
    auto spec = system_.realDevice("usb")->spec();
    spec.key = "long-uid";
    spec.name = "Long UID";
    spec.uid.clear();
    for (int i = 0; i < 128; ++i) spec.uid += "\xC3\xA9";  // 256 bytes: one more than the field holds
    ASSERT_NE(system_.addRealDevice(spec), kAudioObjectUnknown);
    machine_.scheduler.runDue();
    const auto storedUid = [this] { return host_->storageOf(0)->readString("LastOutputDeviceUID").value_or(""); };

    ASSERT_TRUE(QuorraToneRTSetOutputDeviceUID(spec.uid.c_str()));
    EXPECT_TRUE(waitUntil([&] { return storedUid() == spec.uid.substr(0, 254); }))
        << "the request is cut at a character boundary; stored " << storedUid().size() << " bytes";

    posix::SharedMapping mapping;
    auto* block = static_cast<RTDirectStats*>(mapping.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize,
                                                          posix::SharedMapping::Access::ReadWrite));
    ASSERT_NE(block, nullptr);
    rt::store(block->outputRequestId, 0u);
    rt::writeString(block->outputTargetUid, "hostile\xFF\xC3");
    EXPECT_TRUE(waitUntil([&] { return storedUid() == "hostile\xEF\xBF\xBD\xEF\xBF\xBD"; })) << storedUid();

    // A learning reset stores 1.0 under the published output's UID, which the block may hold
    // as anything. The plug-in republishes its own on events, so the write goes with each request.
    const auto resetSeed = [this] {
        return host_->storageOf(0)->readInt("WarmStart_PPM_hostile\xEF\xBF\xBD@48000");
    };
    EXPECT_TRUE(waitUntil([&] {
        rt::writeString(block->outputDeviceUid, "hostile\xFF");
        QuorraToneRTResetLearningState();
        return resetSeed() == 1'000'000'000'000;
    })) << "the warm-start key built from a UID that is not UTF-8";
}

}  // namespace
