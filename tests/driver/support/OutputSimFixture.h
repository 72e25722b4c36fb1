#pragma once
// Real output devices of the simulated audio system, with a router playing to them: a manual
// clock, the device model as the hardware interface, the stepped scheduler, and a router built
// with its threads off under this test's shared-name prefix.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <memory>
#include <string>

#include "audioserver/AudioSystem.h"
#include "audioserver/scheduler/SteppedScheduler.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/Backend.h"
#include "protocol/Names.h"
#include "tests/driver/support/LogCapture.h"

namespace testsupport {

inline audioserver::RealDeviceSpec speakerSpec(std::string key, std::string name) {
    audioserver::RealDeviceSpec spec;
    spec.key = key;
    spec.uid = key + "-UID";
    spec.name = std::move(name);
    spec.latencyFrames = 24;
    spec.safetyOffsetFrames = 16;
    return spec;
}

class OutputSimFixture : public ::testing::Test {
public:
    void TearDown() override {
        router.reset();
        shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
        shm_unlink(rt::ipcName(rt::kFFTBandsShmName).c_str());
    }

    AudioObjectID add(const audioserver::RealDeviceSpec& spec) { return system.addRealDevice(spec); }

    void buildRouter() {
        DriverDirectOutputRouter::Options options;
        options.startThreads = false;
        router = std::make_unique<DriverDirectOutputRouter>(storage, options);
    }

    void advance(std::chrono::nanoseconds dt) { scheduler.advance(dt); }

    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
    audioserver::AudioSystem system;
    coreaudio::ScopedBackend backend{system};
    audioserver::SteppedScheduler scheduler{system, clock};
    LogCapture log;
    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    std::shared_ptr<aspl::Storage> storage = std::make_shared<aspl::Storage>(context);
    std::unique_ptr<DriverDirectOutputRouter> router;
};

}  // namespace testsupport
