#pragma once
// Reads a scenario from JSON text or a file (format: audioserver/scenarios/README.md). A file
// that is not valid JSON, has an unknown field, a value of the wrong type or out of range, or
// refers to a device that is not described, is rejected with a message naming the field, for
// example "devices[1].nominalRate: 44000 is not among the device's rates".

#include <cstddef>
#include <string>
#include <string_view>

#include "audioserver/scenario/Scenario.h"

namespace audioserver {

// Each device runs an IO thread in the daemon: a bound keeps a large file from exhausting the
// process.
inline constexpr std::size_t kMaxScenarioDevices = 64;

struct ScenarioParse {
    Scenario scenario;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

ScenarioParse parseScenario(std::string_view json);
ScenarioParse loadScenarioFile(const std::string& path);

}  // namespace audioserver
