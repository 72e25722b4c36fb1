#pragma once
// The plug-in's current settings copied into the user defaults at launch, so the settings rows
// and the routing read what the plug-in runs with.

#include <cstdint>
#include <optional>

#include "platform/app/UserDefaults.h"

namespace shell {

// The reported-latency modes as the rows store them: latency 0 off, 1 the device's, 2 the
// override, 3 the fixed cursor's; safety 0 off, 1 the device's, 2 the override.
struct ReportedLatencyModes {
    std::int64_t latency = 0;
    std::int64_t safety = 0;
};
ReportedLatencyModes reportedLatencyModesFromSnapshot();

// Writes every mirrored key (35 and the seven equalizer gains) from the snapshot, which must be
// available.
void writeLaunchMirror(platform::app::UserDefaults& defaults);

}  // namespace shell
