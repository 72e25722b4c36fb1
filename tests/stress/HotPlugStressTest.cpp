// The whole plug-in in the in-process audio server on real time: its control loop, config poller
// and listeners on their own threads, the virtual device's IO and the real outputs' IO on the
// scheduler's threads, a program playing all along, while sound cards are unplugged and plugged
// (the one playing too). ThreadSanitizer must stay quiet, and once every card is back the router
// must play on a live one.
//
// The plug-in's threads stop only in its exit-time release and call the hardware interface until
// then, so the audio system stays connected for the life of the process, as in the daemon. The
// plug-in builds its tree once per process: one test in this program.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audioserver/AudioSystem.h"
#include "audioserver/clients/SignalSource.h"
#include "audioserver/host/PluginHost.h"
#include "audioserver/scenario/ScenarioLoader.h"
#include "audioserver/scheduler/RealTimeScheduler.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/Backend.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Connected {
    audioserver::AudioSystem system;
    coreaudio::ScopedBackend backend{system};
};
audioserver::AudioSystem& connectedSystem() {
    static Connected* const connected = new Connected;
    return connected->system;
}

// The shipped machine and a third card, so that a dead output always has more than one
// replacement to choose from.
audioserver::Scenario machine() {
    auto parsed = audioserver::loadScenarioFile(QUORRA_SCENARIO_DIR "/default.json");
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    audioserver::RealDeviceSpec dock;
    dock.key = "dock";
    dock.uid = "QuorraSim:Dock";
    dock.name = "Dock Speakers";
    dock.transport = kAudioDeviceTransportTypeUSB;
    dock.bufferFrames = 128;
    dock.latencyFrames = 32;
    dock.safetyOffsetFrames = 8;
    parsed.scenario.devices.push_back(dock);
    return parsed.scenario;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return testsupport::eventually(condition, limit, 10ms);
}

class HotPlugStress : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "HAL");
        fs::create_directory_symlink(QUORRA_PLUGIN_BUNDLE_DIR, root_ / "HAL" / "QuorraToneRT.driver");
    }
    void TearDown() override {
        for (auto name : {rt::kDirectStatsShmName, rt::kFFTBandsShmName}) shm_unlink(rt::ipcName(name).c_str());
    }

    // The card the router plays on: the only one whose IO runs (nothing else opens them).
    std::string playing() const {
        std::string key;
        for (const auto& k : keys_)
            if (auto d = system_.realDevice(k); d && d->ioRunning()) key = k;
        return key;
    }

    testsupport::ScratchDir scratch_{"qt-hotplug-stress"};
    fs::path root_ = scratch_.path();
    audioserver::AudioSystem& system_ = connectedSystem();
    std::vector<std::string> keys_;
};

TEST_F(HotPlugStress, UnplugsAndPlugsUnderAudioLeaveTheRouterOnALiveDevice) {
    const auto scenario = machine();
    for (const auto& d : scenario.devices) keys_.push_back(d.key);
    audioserver::RealTimeScheduler scheduler(system_);
    system_.loadScenario(scenario);
    audioserver::PluginHost host(system_, {(root_ / "HAL").string(), (root_ / "storage").string(), true});
    ASSERT_TRUE(host.loadAll().empty());
    const AudioObjectID virtualDevice = host.deviceWithUID(std::string(rt::kVirtualDeviceUID));
    ASSERT_NE(virtualDevice, 0u);
    const AudioObjectPropertyAddress defaultOut{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &defaultOut, 0, nullptr, sizeof virtualDevice,
                                         &virtualDevice),
              0);
    audioserver::TestSignal tone{audioserver::TestSignal::Kind::Sine, 440, 0, 1, 0.25, 0.25};
    auto program = audioserver::SignalSource::fromSignal(tone, 48000);
    ASSERT_EQ(program->start(virtualDevice), 0);
    ASSERT_TRUE(waitUntil([&] { return !playing().empty(); }, 20s)) << "the plug-in never opened a card";

    // Hardware events a few device periods to a few control passes apart: some land while a
    // switch to the card they take away is still running.
    std::mt19937 random(20240601);
    int unplugsOfThePlayingCard = 0, events = 0;
    for (int round = 0; round < 60; ++round) {
        std::vector<std::string> plugged, unplugged;
        for (const auto& k : keys_) (system_.realDevice(k) ? plugged : unplugged).push_back(k);
        const std::string current = playing();
        const unsigned pick = random() % 10;
        if (!current.empty() && pick < 4) {
            ASSERT_TRUE(system_.unplug(current));
            ++unplugsOfThePlayingCard;
        } else if (!plugged.empty() && (pick < 6 || unplugged.empty())) {
            ASSERT_TRUE(system_.unplug(plugged[random() % plugged.size()]));
        } else if (!unplugged.empty()) {
            ASSERT_NE(system_.plug(unplugged[random() % unplugged.size()]), 0u);
        }
        ++events;
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 300));
    }
    EXPECT_GE(unplugsOfThePlayingCard, 5) << "the card in use went away under the router";

    for (const auto& k : keys_) {
        if (!system_.realDevice(k)) {
            ASSERT_NE(system_.plug(k), 0u);
        }
    }

    posix::SharedMapping mapping;
    auto* stats = static_cast<const RTDirectStats*>(
        mapping.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize, posix::SharedMapping::Access::ReadOnly));
    ASSERT_NE(stats, nullptr);
    // The block's peak stays 0 here: the plug-in meters only while the panel's heartbeat is fresh.
    const auto describe = [&] {
        return "pushes " + std::to_string(rt::load(stats->virtualPushCount)) + ", fifo written " +
               std::to_string(rt::load(stats->fifoWriteFrames)) + " read " + std::to_string(rt::load(stats->fifoReadFrames)) +
               ", reconfiguring " +
               std::to_string(rt::load(stats->reconfiguring)) + ", resolve state " +
               std::to_string(rt::load(stats->outputResolveState)) + ", switches " +
               std::to_string(rt::load(stats->outputSwitchCount)) + " failed " +
               std::to_string(rt::load(stats->outputSwitchFailureCount)) + ", program frames " +
               std::to_string(program->framesPlayed());
    };
    // Settled: one live card plays, the block names it, and the router has resolved its output
    // (no switch needed or running). The final plugs may bring back the router's target (the card
    // it played on first), and the router then leaves the fallback it was on; its fade before it
    // lets go leaves that card running, ducked and named in the block for a moment.
    const auto settledCard = [&]() -> std::string {
        const std::string key = playing();
        if (key.empty()) return {};
        const auto card = system_.realDevice(key);
        const bool resolved = rt::load(stats->outputResolveState) == 0 && rt::load(stats->reconfiguring) == 0;
        return card && card->alive() && rt::load(stats->outputDeviceId) == card->id() && resolved ? key : std::string{};
    };
    std::string settled;
    const bool onALiveCard = waitUntil([&] { return !(settled = settledCard()).empty(); }, 30s);
    ASSERT_TRUE(onALiveCard) << "after " << events << " events no live card plays; block names device "
                             << rt::load(stats->outputDeviceId) << "; " << describe();
    // The tone must come out of the card the router plays on while it is heard. A resolution the
    // last plug's notice starts after the settle moves the router on; the listening follows it,
    // and what a card played before it was listened to does not count.
    std::string listening;
    int moves = 0;
    float loudest = 0;
    const bool audible = waitUntil(
        [&] {
            const std::string card = settledCard();
            audioserver::MemoryCaptureRing* capture = card.empty() ? nullptr : system_.memoryCapture(card);
            if (capture == nullptr) return false;
            if (card != listening) {
                moves += listening.empty() ? 0 : 1;
                listening = card;
                capture->takeFrames();
                return false;
            }
            float peak = 0;
            for (float x : capture->takeFrames()) peak = std::max(peak, std::fabs(x));
            loudest = std::max(loudest, peak);
            return peak > 0.1f && settledCard() == card;
        },
        30s);
    EXPECT_TRUE(audible) << "the tone never came out of " << (listening.empty() ? settled : listening) << " (settled on "
                         << settled << ", moved " << moves << " times, loudest sample " << loudest
                         << "); " << describe();
    program->stop();
}

}  // namespace
