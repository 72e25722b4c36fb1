#pragma once
// The deterministic simulator as a test fixture: a manual clock with a 125/3 timebase, the
// device model connected as the hardware interface's backend, and the stepped scheduler.

#include <gtest/gtest.h>

#include <chrono>

#include "audioserver/AudioSystem.h"
#include "audioserver/scenario/ScenarioLoader.h"
#include "audioserver/scheduler/SteppedScheduler.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/Backend.h"

namespace testsupport {

using namespace std::chrono_literals;

inline audioserver::Scenario defaultScenario() {
    auto parsed = audioserver::loadScenarioFile(QUORRA_SCENARIO_DIR "/default.json");
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    return parsed.scenario;
}

class SimTest : public ::testing::Test {
protected:
    // Loads the default scenario and delivers the notices of its start-up, so a test's
    // listeners hear only what happens afterwards.
    void loadDefault() {
        system_.loadScenario(defaultScenario());
        scheduler_.runDue();
    }
    AudioObjectID device(const char* key) const { return system_.deviceId(key); }
    void advance(std::chrono::nanoseconds dt) { scheduler_.advance(dt); }

    platform::ManualClock clock_;
    platform::ScopedClock scopedClock_{clock_};
    audioserver::AudioSystem system_;
    coreaudio::ScopedBackend backend_{system_};
    audioserver::SteppedScheduler scheduler_{system_, clock_};
};

}  // namespace testsupport
