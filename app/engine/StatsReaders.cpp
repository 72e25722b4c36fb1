/*
 * Defines the statistics getters by expanding the rows of StatsTable.h, plus a few written by hand
 * for fields with rules of their own. Apart from the output device ID and name, they do not
 * refresh the snapshot, so a value is as old as the last QuorraToneRTUpdateStatsSnapshot. That
 * call and the reads share one unlocked copy and belong on the same thread.
 */
#include "app/engine/StatsReaders.h"

#include <type_traits>

#include "app/engine/SettingAccess.h"
#include "app/engine/SettingRules.h"
#include "app/engine/StatsSnapshot.h"

// The assertion stops the build when a row's type differs from the field's, which would otherwise
// convert silently, such as a 64-bit count cut to 32 bits.
#define QUORRA_DEFINE_STATS_GETTER(Name, Type, field)                             \
    Type QuorraToneRT##Name() {                                               \
        static_assert(std::is_same_v<decltype(RTDirectStats::field), Type>);  \
        return engine::statsAvailable() ? engine::snapshotField<&RTDirectStats::field>() : Type{}; \
    }
#define QUORRA_DEFINE_STATS_SCALAR(Name, field)                                                        \
    double QuorraToneRT##Name() {                                                                  \
        return engine::statsAvailable() ? engine::snapshotField<&RTDirectStats::field>() : 1.0;    \
    }
// The test is value > 0.0 so that NaN fails it too and gives 1.0, as 0 and negative values do.
#define QUORRA_DEFINE_STATS_POSITIVE_SCALAR(Name, field)                                  \
    double QuorraToneRT##Name() {                                                     \
        if (!engine::statsAvailable()) return 1.0;                                    \
        const double value = engine::snapshotField<&RTDirectStats::field>();          \
        return value > 0.0 ? value : 1.0;                                             \
    }
#define QUORRA_DEFINE_STATS_WINDOW(Name, field, valid)                                                 \
    double QuorraToneRT##Name() {                                                                  \
        if (!engine::statsAvailable() || engine::snapshotField<&RTDirectStats::valid>() == 0) return 0.0; \
        return engine::snapshotField<&RTDirectStats::field>();                                     \
    }
#define QUORRA_DEFINE_STATS_FLAG(Name, field)                                                       \
    bool QuorraToneRT##Name() {                                                                 \
        return engine::statsAvailable() && engine::snapshotField<&RTDirectStats::field>() != 0; \
    }
QUORRA_STATS_GETTERS(QUORRA_DEFINE_STATS_GETTER)
QUORRA_STATS_SCALAR_GETTERS(QUORRA_DEFINE_STATS_SCALAR)
QUORRA_STATS_POSITIVE_SCALAR_GETTERS(QUORRA_DEFINE_STATS_POSITIVE_SCALAR)
QUORRA_STATS_WINDOW_GETTERS(QUORRA_DEFINE_STATS_WINDOW)
QUORRA_STATS_FLAG_GETTERS(QUORRA_DEFINE_STATS_FLAG)

std::uint64_t QuorraToneRTInitEventCount() { return 0; }

std::uint32_t QuorraToneRTUnderflowEventCount() {
    if (!engine::statsAvailable()) return 0;
    // Wraps rather than saturates: a count of 4294967298 reads as 2, so a caller comparing two
    // readings needs unsigned 32-bit subtraction.
    return static_cast<std::uint32_t>(engine::snapshotField<&RTDirectStats::underflowEventCount>());
}

std::uint64_t QuorraToneRTOutputSwitchFailureCount() {
    return engine::statsAvailable() ? engine::snapshotField<&RTDirectStats::outputSwitchFailureCount>() : 0u;
}

// Gives a marker instead of 0, so that a target of 0 frames can be told from an unavailable
// snapshot.
std::uint32_t QuorraToneRTCallbackPhaseTargetFrames() {
    return engine::statsAvailable() ? engine::snapshotField<&RTDirectStats::callbackPhaseTargetFrames>()
                                    : kRTAutomaticOrUnresolved;
}

std::uint32_t QuorraToneRTOutputDeviceID() {
    QuorraToneRTUpdateStatsSnapshot();
    return engine::snapshotField<&RTDirectStats::outputDeviceId>();
}

const char* QuorraToneRTOutputDeviceName() {
    // Overwrites the buffer that earlier returned pointers refer to, so a caller that keeps the
    // name across refreshes must copy it.
    QuorraToneRTUpdateStatsSnapshot();
    return engine::snapshot().outputDeviceName;
}

bool QuorraToneRTReadOutputLevels(float* peakLeft, float* peakRight, float* rmsLeft, float* rmsRight) {
    if (!engine::statsAvailable()) return false;
    // No refresh runs between the four loads below, so the levels come from the same copy.
    const RTDirectStats& s = engine::snapshot();
    // The block is another process's: a level outside 0..1 or not finite never reaches a meter.
    using engine::rules::bandLevel;
    if (peakLeft != nullptr) *peakLeft = bandLevel(rt::load(s.outputPeakL));
    if (peakRight != nullptr) *peakRight = bandLevel(rt::load(s.outputPeakR));
    if (rmsLeft != nullptr) *rmsLeft = bandLevel(rt::load(s.outputRmsL));
    if (rmsRight != nullptr) *rmsRight = bandLevel(rt::load(s.outputRmsR));
    return true;
}
