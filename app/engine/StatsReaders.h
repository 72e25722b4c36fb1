#pragma once
// Readers of the plug-in's statistics: getters over the snapshot (0 while it is unavailable,
// unless a member says otherwise) and the output-level reader.

#include <cstdint>

#include "app/engine/StatsTable.h"

#define QUORRA_DECLARE_STATS_GETTER(Name, Type, field) Type QuorraToneRT##Name();
#define QUORRA_DECLARE_STATS_DOUBLE(Name, ...) double QuorraToneRT##Name();
#define QUORRA_DECLARE_STATS_FLAG(Name, field) bool QuorraToneRT##Name();
QUORRA_STATS_GETTERS(QUORRA_DECLARE_STATS_GETTER)
QUORRA_STATS_SCALAR_GETTERS(QUORRA_DECLARE_STATS_DOUBLE)
QUORRA_STATS_POSITIVE_SCALAR_GETTERS(QUORRA_DECLARE_STATS_DOUBLE)
QUORRA_STATS_WINDOW_GETTERS(QUORRA_DECLARE_STATS_DOUBLE)
QUORRA_STATS_FLAG_GETTERS(QUORRA_DECLARE_STATS_FLAG)
#undef QUORRA_DECLARE_STATS_GETTER
#undef QUORRA_DECLARE_STATS_DOUBLE
#undef QUORRA_DECLARE_STATS_FLAG

// The block has no such counter: always 0.
std::uint64_t QuorraToneRTInitEventCount();
// The low 32 bits of the 64-bit event count.
std::uint32_t QuorraToneRTUnderflowEventCount();
std::uint64_t QuorraToneRTOutputSwitchFailureCount();
// 0xFFFFFFFF (not resolved) while unavailable.
std::uint32_t QuorraToneRTCallbackPhaseTargetFrames();

// These two refresh the snapshot first and then read it whatever the refresh gave: after a
// failed refresh they return the last copied value (0 before the first attach).
std::uint32_t QuorraToneRTOutputDeviceID();
// Points into the snapshot (always terminated within its 128 bytes); valid until the next refresh.
const char* QuorraToneRTOutputDeviceName();

// Linear peak and RMS levels, 0..1; each pointer may be null. Returns the availability flag and
// writes nothing while unavailable.
bool QuorraToneRTReadOutputLevels(float* peakLeft, float* peakRight, float* rmsLeft, float* rmsRight);
