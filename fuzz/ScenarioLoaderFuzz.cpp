// Scenario text from anywhere: the loader either rejects it with a message or returns a scenario
// that the device model accepts and runs (a short stretch of simulated time, every IO cycle and
// event that falls due).

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audioserver/AudioSystem.h"
#include "audioserver/scenario/ScenarioLoader.h"
#include "audioserver/scheduler/SteppedScheduler.h"
#include "platform/clock/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = audioserver::parseScenario(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok()) return 0;

    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
    audioserver::AudioSystem system;
    audioserver::SteppedScheduler scheduler{system, clock};
    system.loadScenario(parsed.scenario);
    scheduler.advance(std::chrono::milliseconds(50));
    return 0;
}
