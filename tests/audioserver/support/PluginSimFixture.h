#pragma once
// The real plug-in bundle loaded by the audio server host on the simulated machine, made the
// default output, with the application's engine client talking to it. The plug-in builds its
// tree once per process and keeps its threads, so each test needs a process of its own (ctest
// runs every test so), and the machine is the process's own rather than the test's.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/engine/EngineClient.h"
#include "app/engine/EngineEnvironment.h"
#include "audioserver/clients/SignalSource.h"
#include "audioserver/host/PluginHost.h"
#include "audioserver/host/ProcessMachine.h"
#include "platform/coreaudio/AudioHardware.h"
#include "protocol/Names.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/ScratchDir.h"

namespace testsupport {

class PluginSimTest : public ::testing::Test {
protected:
    // Loads the bundle, makes QuorraToneRT the default output and waits until the plug-in has
    // opened a real output. Fatal failures end the caller's SetUp (check HasFatalFailure()).
    void bootPlugin(const audioserver::Scenario& scenario = defaultScenario()) {
        namespace fs = std::filesystem;
        fs::create_directories(root_ / "HAL");
        fs::create_directory_symlink(QUORRA_PLUGIN_BUNDLE_DIR, root_ / "HAL" / "QuorraToneRT.driver");
        system_.loadScenario(scenario);
        machine_.scheduler.runDue();
        host_ = std::make_unique<audioserver::PluginHost>(
            system_, audioserver::PluginHostOptions{(root_ / "HAL").string(), (root_ / "storage").string(), true});
        ASSERT_TRUE(host_->loadAll().empty());
        virtual_ = host_->devices().front()->id();
        const AudioObjectPropertyAddress dOut{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
        ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, sizeof virtual_, &virtual_), 0);
        // The engine's poll sleep moves the simulation on as well.
        engine::setPollSleep([this](std::chrono::milliseconds ms) { step(static_cast<int>(ms.count())); });
        ASSERT_TRUE(waitUntil([] {
            QuorraToneRTUpdateStatsSnapshot();
            return QuorraToneRTIsStatsAvailable() && QuorraToneRTOutputDeviceID() != 0;
        })) << "the plug-in never opened a real output";
    }
    // An application playing `signal` into QuorraToneRT.
    void play(const audioserver::TestSignal& signal) {
        program_ = audioserver::SignalSource::fromSignal(signal, 48000);
        ASSERT_EQ(program_->start(virtual_), 0);
    }
    void TearDown() override {
        program_.reset();
        host_.reset();
        engine::setPollSleep(nullptr);
        for (auto name : {rt::kDirectStatsShmName, rt::kFFTBandsShmName}) shm_unlink(rt::ipcName(name).c_str());
    }

    // The plug-in's control thread and analyzer worker run on real time: each simulated step
    // waits in proportion (`speed_` simulated seconds per real second), in slices of 5 ms, so
    // that the control side's own short waits (the 24 ms fade before an output switch) see the
    // audio move on.
    void step(int millis) {
        for (int done = 0; done < millis; done += 5) {
            const int slice = std::min(5, millis - done);
            machine_.scheduler.advance(std::chrono::milliseconds(slice));
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(slice * 1000 / speed_)));
        }
    }
    bool waitUntil(const std::function<bool()>& condition, int seconds = 5) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (condition()) return true;
            step(50);
        }
        return condition();
    }

    AudioObjectID device(const char* key) const { return system_.deviceId(key); }

    audioserver::ProcessMachine& machine_ = audioserver::ProcessMachine::shared();
    audioserver::AudioSystem& system_ = machine_.system;
    double speed_ = 1;
    testsupport::ScratchDir scratch_{"qt-plugin-sim"};
    std::filesystem::path root_ = scratch_.path();
    std::unique_ptr<audioserver::PluginHost> host_;
    std::unique_ptr<audioserver::SignalSource> program_;
    AudioObjectID virtual_ = 0;
};

}  // namespace testsupport
