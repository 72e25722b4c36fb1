// The application's engine client driving the real plug-in loaded by the audio server host on
// the simulated machine: settings become effective, one-shot requests are acknowledged, an
// output switch by UID completes, and sleep and wake stop and restart the real output's IO.
// The plug-in builds its tree once per process, so each test needs a process of its own.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "app/engine/EngineClient.h"
#include "app/engine/EngineEnvironment.h"
#include "audioserver/clients/SignalSource.h"
#include "audioserver/host/PluginHost.h"
#include "platform/coreaudio/AudioHardware.h"
#include "protocol/Names.h"
#include "tests/audioserver/support/SimFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EngineOnPlugin : public testsupport::SimTest {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "HAL");
        fs::create_directory_symlink(QUORRA_PLUGIN_BUNDLE_DIR, root_ / "HAL" / "QuorraToneRT.driver");
        loadDefault();
        host_ = std::make_unique<audioserver::PluginHost>(
            system_, audioserver::PluginHostOptions{(root_ / "HAL").string(), (root_ / "storage").string(), true});
        ASSERT_TRUE(host_->loadAll().empty());
        virtual_ = host_->devices().front()->id();
        const AudioObjectPropertyAddress dOut{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
        ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, sizeof virtual_, &virtual_), 0);
        // The engine's poll sleep moves the simulation on as well.
        engine::setPollSleep([this](std::chrono::milliseconds ms) { step(static_cast<int>(ms.count())); });
        audioserver::TestSignal tone{audioserver::TestSignal::Kind::Sine, 440, 0, 1, 0.25, 0.25};
        program_ = audioserver::SignalSource::fromSignal(tone, 48000);
        ASSERT_EQ(program_->start(virtual_), 0);
        ASSERT_TRUE(waitUntil([] {
            QuorraToneRTUpdateStatsSnapshot();
            return QuorraToneRTIsStatsAvailable() && QuorraToneRTOutputDeviceID() != 0;
        })) << "the plug-in never opened a real output";
    }
    void TearDown() override {
        program_.reset();
        host_.reset();
        engine::setPollSleep(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
        for (auto name : {rt::kDirectStatsShmName, rt::kFFTBandsShmName}) shm_unlink(rt::ipcName(name).c_str());
    }

    // The plug-in's control thread runs on real time: each simulated step waits as long.
    void step(int millis) {
        advance(std::chrono::milliseconds(millis));
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    }
    bool waitUntil(const std::function<bool()>& condition, int seconds = 5) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (condition()) return true;
            step(50);
        }
        return condition();
    }

    fs::path root_ = fs::temp_directory_path() / ("qt-engine-plugin-" + std::to_string(getpid()));
    std::unique_ptr<audioserver::PluginHost> host_;
    std::unique_ptr<audioserver::SignalSource> program_;
    AudioObjectID virtual_ = 0;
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
