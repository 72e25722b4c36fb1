// The stepped scheduler reproduces a run exactly for the same seed: every IO cycle's wake time,
// time stamps and frames, with jitter, wandering drift and random gaps all drawn from the seed.

#include <gtest/gtest.h>

#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"

namespace {

using namespace testsupport;

struct Capture {
    std::vector<audioserver::CaptureRecord> speakers, usb;
};

// Builds a whole machine afresh for each run, so nothing carries over from one call to the next
// except the seed passed in.
Capture simulate(std::uint64_t seed) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    audioserver::AudioSystem system;
    coreaudio::ScopedBackend backend(system);
    audioserver::SteppedScheduler scheduler(system, clock);
    auto scenario = defaultScenario();
    // The seed, the gaps and the event are all set before loadScenario() receives the scenario.
    // The drift step falls at 3 s, halfway through the 6 s run, so the records cover both sides of
    // it.
    scenario.seed = seed;
    for (auto& d : scenario.devices) {
        d.timing.gapProbability = 0.002;
        d.timing.gapMillis = 30;
    }
    audioserver::ScenarioEvent step;
    step.atSeconds = 3;
    step.device = "usb";
    step.action = audioserver::EventAction::DriftStep;
    step.ppm = 55;
    scenario.events.push_back(step);
    system.loadScenario(scenario);
    IORecorder a(system.deviceId("speakers")), b(system.deviceId("usb"));
    a.create();
    b.create();
    a.start();
    b.start();
    scheduler.advance(std::chrono::seconds(6));
    a.stop();
    b.stop();
    return {system.memoryCapture("speakers")->takeRecords(), system.memoryCapture("usb")->takeRecords()};
}

// The sizes are compared first because this form of std::equal reads as many elements from y as x
// has. Times are compared exactly, without a tolerance, since a repeated run must match to the
// last bit.
bool identical(const std::vector<audioserver::CaptureRecord>& x, const std::vector<audioserver::CaptureRecord>& y) {
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& a, const auto& b) {
               return a.wakeHostTime == b.wakeHostTime && a.outputHostTime == b.outputHostTime &&
                      a.outputSampleTime == b.outputSampleTime && a.frames == b.frames;
           });
}

// The lower bounds keep the test from passing on empty lists, which would count as identical. The
// run with seed 8 shows that the seed really affects the records: if it were ignored, the first
// two runs would still agree.
TEST(SteppedScheduler, TheSameSeedReproducesARunExactlyAndAnotherSeedDoesNot) {
    const Capture first = simulate(7), again = simulate(7), other = simulate(8);
    ASSERT_GT(first.speakers.size(), 500u);
    ASSERT_GT(first.usb.size(), 1000u);
    EXPECT_TRUE(identical(first.speakers, again.speakers));
    EXPECT_TRUE(identical(first.usb, again.usb));
    EXPECT_FALSE(identical(first.speakers, other.speakers));
    EXPECT_FALSE(identical(first.usb, other.usb));
}

}  // namespace
