#pragma once
// The engine client's private copy of the statistics block and its refresh.
//
// Everything here runs on the application's main thread; nothing is locked. The snapshot is
// only ever overwritten by a successful refresh or patched by a few setters, never cleared: a
// refresh that cannot attach leaves the last bytes in place and clears the availability flag.
// Every 60th refresh that finds the block attached checks that the name still refers to the
// mapped object, so a block the plug-in replaced or removed is noticed within 60 refreshes.

#include <cstdint>

#include "protocol/RTDirectStats.h"

void QuorraToneRTUpdateStatsSnapshot();
bool QuorraToneRTIsStatsAvailable();
// Detaches unconditionally, then refreshes from a fresh attachment.
void QuorraToneRTForceReattachSHM();

namespace engine {

inline constexpr std::uint32_t kStaleCheckInterval = 60;

const RTDirectStats& snapshot();
bool statsAvailable();

// For the setters that patch the snapshot after a successful write.
RTDirectStats& mutableSnapshot();
void markStatsAvailable();

// Back to the state at program start: detached, snapshot zero, unavailable, counter 0.
void resetSnapshotState();

}  // namespace engine
