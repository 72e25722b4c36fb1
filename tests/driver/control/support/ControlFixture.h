#pragma once
// The router's control side against the simulated audio system: real output devices, the own
// virtual device (a real device carrying its UID, or the volume double), a manual clock that the
// stepped scheduler moves, host storage that can be made ready or not, and a router built with its
// threads off so each test drives the control passes itself.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <memory>
#include <string>

#include "audioserver/AudioSystem.h"
#include "audioserver/scheduler/SteppedScheduler.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/Backend.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/driver/support/LogCapture.h"
#include "tests/driver/support/OutputSimFixture.h"
#include "tests/driver/control/support/VirtualVolumeDevice.h"
#include "tests/support/FakeHostStorage.h"

namespace testsupport {

class ControlFixture : public ::testing::Test {
public:
    static constexpr std::chrono::milliseconds kPassInterval{250};

    void TearDown() override {
        router.reset();
        shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
        shm_unlink(rt::ipcName(rt::kFFTBandsShmName).c_str());
    }

    AudioObjectID add(const audioserver::RealDeviceSpec& spec) { return system.addRealDevice(spec); }
    AudioObjectID addSpeakers(const std::string& key, const std::string& name) { return add(speakerSpec(key, name)); }
    // The own virtual device as a plain device with its UID and name.
    AudioObjectID addVirtual() {
        auto spec = speakerSpec("virtual", std::string(rt::kVirtualDeviceName));
        spec.uid = std::string(rt::kVirtualDeviceUID);
        spec.rates = {{44100, 44100}, {48000, 48000}, {96000, 96000}};
        return add(spec);
    }
    AudioObjectID addVolumeVirtual() {
        volumeDevice = std::make_shared<VirtualVolumeDevice>(system);
        return system.addDevice(volumeDevice);
    }
    void setDefaultOutput(AudioObjectID device) {
        const AudioObjectPropertyAddress a{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
        ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, sizeof device, &device), 0);
        scheduler.runDue();  // the notice reaches the listeners
    }

    void build(bool storageReady = true) {
        if (storageReady) host.attach(*context);
        DriverDirectOutputRouter::Options options;
        options.startThreads = false;
        router = std::make_unique<DriverDirectOutputRouter>(storage, options);
    }
    void makeStorageReady() { host.attach(*context); }

    RTDirectStats& stats() { return *router->stats(); }
    std::int64_t now() const { return clock.steadyNanos(); }
    // Moves time (running every IO cycle and notice that falls due), then runs one control pass.
    void passAfter(std::chrono::nanoseconds dt) {
        scheduler.advance(dt);
        router->controlLoopPass(now());
    }
    void pass() { passAfter(std::chrono::nanoseconds(0)); }
    void passes(int n, std::chrono::nanoseconds every = kPassInterval) {
        for (int i = 0; i < n; ++i) passAfter(every);
    }
    std::uint32_t loggedCount(const std::string& fragment) const {
        std::uint32_t n = 0;
        for (const auto& l : log.lines()) n += l.find(fragment) != std::string::npos ? 1u : 0u;
        return n;
    }
    bool stored(const std::string& key, std::int64_t* out = nullptr) const {
        auto it = host.values.find(key);
        if (it == host.values.end() || !std::holds_alternative<std::int64_t>(it->second)) return false;
        if (out) *out = std::get<std::int64_t>(it->second);
        return true;
    }
    std::string storedString(const std::string& key) const {
        auto it = host.values.find(key);
        return it != host.values.end() && std::holds_alternative<std::string>(it->second) ? std::get<std::string>(it->second)
                                                                                         : std::string();
    }

    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
    audioserver::AudioSystem system;
    coreaudio::ScopedBackend backend{system};
    audioserver::SteppedScheduler scheduler{system, clock};
    LogCapture log;
    FakeHostStorage host;
    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    std::shared_ptr<aspl::Storage> storage = std::make_shared<aspl::Storage>(context);
    std::shared_ptr<VirtualVolumeDevice> volumeDevice;
    std::unique_ptr<DriverDirectOutputRouter> router;
};

}  // namespace testsupport
