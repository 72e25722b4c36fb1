#pragma once
// A scenario: the sound cards of a simulated machine and what happens to them over time. Read
// from a JSON file by ScenarioLoader (format: audioserver/scenarios/README.md).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audioserver/model/RealDeviceSpec.h"

namespace audioserver {

enum class EventAction { Unplug, Plug, DriftStep, RateChange, Gap, Latency, Stall };

struct ScenarioEvent {
    double atSeconds = 0;  // after the scenario is loaded
    std::string device;    // a device key
    std::string uid;       // Stall: a device the scenario does not describe (one a plug-in publishes)
    EventAction action = EventAction::Unplug;
    double ppm = 0;        // DriftStep: the clock's new base offset
    double rate = 0;       // RateChange: the new nominal rate
    double millis = 0;     // Gap, Stall: how late the next cycle comes
    std::optional<UInt32> latencyFrames, safetyOffsetFrames;  // Latency
};

struct Scenario {
    std::uint64_t seed = 0;
    std::string defaultOutput;  // a device key; empty: the first output device
    std::vector<RealDeviceSpec> devices;
    std::vector<ScenarioEvent> events;
};

}  // namespace audioserver
