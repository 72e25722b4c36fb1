#pragma once
// The router's settings in use: one per host-storage key, with their values after construction
// and their runtime defaults (what a reset restores). Keys, rules, block fields and orders are
// rows of SettingsTable.h; the functions below walk it.

#include <array>
#include <cstdint>

#include "driver/storage/HostStorage.h"
#include "protocol/Contract.h"
#include "protocol/RTDirectStats.h"

namespace driver::router {

// Settings are read from and written to the host storage layer.
using namespace driver::storage;

inline constexpr auto kBuiltinServoTable = rt::kServoTuningDefaults;
inline constexpr std::uint32_t kEqBandCount = rt::kEqBandCount;

struct RouterSettings {
    std::uint32_t idleTimeout = 0;
    std::uint32_t driverMode = 0;
    std::uint32_t clockMode = 0;
    std::uint32_t rateFallbackPolicy = 0;
    std::uint32_t mirrorLatency = 0;
    std::uint32_t latencyStrategy = 8;
    std::uint32_t concealSlidingThresholdFrames = 512;
    std::uint32_t capAutoLeadMaxFrames = 0;
    std::uint32_t outputBufferFrames = 0;
    std::uint32_t outputChannelBase = 0;
    std::uint32_t renderOnlyOutputBufferFrames = 0xFFFFFFFFu;
    std::uint32_t virtualLatencyOverrideEnabled = 0;
    std::uint32_t virtualLatencyFrames = 0;
    std::uint32_t virtualSafetyFrames = 0;
    std::uint32_t reportedSafetyOffsetMode = 0;
    std::int32_t reportedSafetyOffsetFrames = 0;
    std::uint32_t fixedCursorLatencyFrames = 0;
    std::uint32_t phaseOnlyOverlapFrames = 0;
    std::uint32_t routerMode = 0;
    std::uint32_t instantSync = 1;
    std::uint32_t clockPath = 1;
    std::uint32_t pllEnabled = 0;
    std::uint32_t pllLearningEnabled = 0;
    std::uint32_t pllRateEnabled = 0;
    std::uint32_t pllPhaseEnabled = 0;
    double pllStrengthMultiplier = 1.0;
    std::uint32_t lockStableHoldMs = 500;
    std::uint32_t outputSwitchLockHoldMs = 150;
    std::uint32_t pllTuningEnabled = 0;
    std::array<double, rt::kServoTuningCount> pllTuningParams = kBuiltinServoTable;
    std::uint32_t optimizerEnabled = 1;
    std::uint32_t optimizerModules = 0;
    std::array<float, kEqBandCount> optimizerEqGainDb{};
    std::uint32_t lockedSampleRateHz = 0;  // 0: the Locked clock mode has not chosen a rate yet
    std::uint32_t preSyncMode = 0;
    // Not storage keys, but reset with the rest.
    std::uint32_t routerSnapOutputOffsetFrames = 4;
    std::uint32_t routerSnapIngressOffsetFrames = 32;
    std::uint32_t routerPhaseOnlyMode = 0;

    // What a reset restores: the construction values, except that the latency override is on,
    // its safety offset is the real output's, and the locked rate is 48000 Hz (and the router-snap
    // offsets are 0).
    static RouterSettings runtimeDefaults(std::uint32_t hardwareSafetyOffset);
};

// Replaces each setting whose key is stored and passes its rule; logs what it took. Does nothing
// (and returns false) when storage is not ready.
bool loadSettingsFromStorage(RouterSettings& settings, const StorageHandle& storage);

// Writes the settings into the block fields they seed (request and effective twins alike).
void seedBlockFromSettings(RTDirectStats& stats, const RouterSettings& settings);

// Writes every key from `defaults`, in the rows' reset order.
void persistDefaultKeys(const StorageHandle& storage, const RouterSettings& defaults);

// Writes the runtime defaults into the block fields a reset restores.
void writeDefaultsToBlock(RTDirectStats& stats, const RouterSettings& defaults);

// The hold a legacy "LockEnterConsecutivePolls" count stands for, in ms.
std::uint32_t lockHoldFromConsecutivePolls(std::uint32_t polls);

}  // namespace driver::router
