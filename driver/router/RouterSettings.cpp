#include "driver/router/RouterSettings.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

#include "driver/log/DriverLog.h"
#include "protocol/FieldAccess.h"

namespace driver::router {
namespace {

using U32 = std::uint32_t;
using Rule = std::optional<U32> (*)(U32 stored);

std::optional<U32> asStored(U32 v) { return v; }
std::optional<U32> belowTwo(U32 v) { return v < 2 ? std::optional<U32>(v) : std::nullopt; }
std::optional<U32> upToTwo(U32 v) { return v <= 2 ? std::optional<U32>(v) : std::nullopt; }
std::optional<U32> asBool(U32 v) { return v != 0 ? 1u : 0u; }
std::optional<U32> capAt64(U32 v) { return std::min<U32>(v, 64); }
std::optional<U32> leadCap(U32 v) { return std::min(v, rt::kAutoLeadCapMaxFrames); }
std::optional<U32> capAt512(U32 v) { return std::min<U32>(v, 512); }
std::optional<U32> capAt4096(U32 v) { return std::min<U32>(v, 4096); }
std::optional<U32> capAt6000(U32 v) { return std::min<U32>(v, 6000); }
std::optional<U32> bufferFrames(U32 v) { return v == 0 ? 0u : std::clamp<U32>(v, 16, 4096); }
std::optional<U32> bufferFramesOrHalf(U32 v) { return v == 0xFFFFFFFFu ? v : *bufferFrames(v); }
std::optional<U32> latencyOrAutomatic(U32 v) { return v == 0xFFFFFFFFu ? v : std::min<U32>(v, 4096); }
std::optional<U32> channelBase(U32 v) { return v >= 126 ? 126u : (v & ~1u); }
std::optional<U32> aboveOneIsZero(U32 v) { return v > 1 ? 0u : v; }
std::optional<U32> aboveTwoIsOne(U32 v) { return v > 2 ? 1u : v; }
std::optional<U32> aboveThreeIsZero(U32 v) { return v > 3 ? 0u : v; }
std::optional<U32> lockHold(U32 v) { return std::clamp<U32>(v, 50, 6000); }

struct U32Key {
    const char* key;
    U32 RouterSettings::*member;
    Rule rule;
    const char* logName;  // null: taken without a notice
};

// In storage-table order, up to "PllTuningEnabled"; ReportedSafetyOffsetFrames (i32) and
// PllStrengthMultiplier (double) are loaded between, where their rows stand.
constexpr U32Key kHeadKeys[] = {
    {"IdleTimeout", &RouterSettings::idleTimeout, asStored, "idleTimeout"},
    {"DriverMode", &RouterSettings::driverMode, belowTwo, "driverMode"},
    {"ClockMode", &RouterSettings::clockMode, upToTwo, "clockMode"},
    {"RateFallbackPolicy", &RouterSettings::rateFallbackPolicy, belowTwo, "rateFallbackPolicy"},
    {"MirrorLatency", &RouterSettings::mirrorLatency, asStored, "mirrorLatency"},
    {"LatencyStrategy", &RouterSettings::latencyStrategy, asStored, "latencyStrategy"},
    {"ConcealSlidingThresholdFrames", &RouterSettings::concealSlidingThresholdFrames, capAt512, "concealSlidingThreshold"},
    {"CapAutoLeadMaxFrames", &RouterSettings::capAutoLeadMaxFrames, leadCap, "capAutoLeadMaxFrames"},
    {"OutputBufferFrames", &RouterSettings::outputBufferFrames, bufferFrames, "outputBufferFrames"},
    {"OutputChannelBase", &RouterSettings::outputChannelBase, channelBase, "outputChannelBase"},
    {"RenderOnlyOutputBufferFrames", &RouterSettings::renderOnlyOutputBufferFrames, bufferFramesOrHalf, "renderOnlyOutputBufferFrames"},
    {"VirtualLatencyOverrideEnabled", &RouterSettings::virtualLatencyOverrideEnabled, asBool, nullptr},
    {"VirtualLatencyFrames", &RouterSettings::virtualLatencyFrames, capAt4096, nullptr},
    {"VirtualSafetyFrames", &RouterSettings::virtualSafetyFrames, capAt4096, nullptr},
    {"ReportedSafetyOffsetMode", &RouterSettings::reportedSafetyOffsetMode, aboveOneIsZero, nullptr},
};
constexpr U32Key kMiddleKeys[] = {
    {"FixedCursorLatencyFrames", &RouterSettings::fixedCursorLatencyFrames, latencyOrAutomatic, "fixedCursorLatencyFrames"},
    {"PhaseOnlyOverlapFrames", &RouterSettings::phaseOnlyOverlapFrames, capAt64, "phaseOnlyOverlapFrames"},
    {"RouterMode", &RouterSettings::routerMode, aboveThreeIsZero, "routerMode"},
    {"InstantSync", &RouterSettings::instantSync, aboveTwoIsOne, "instantSync"},
    {"ClockPath", &RouterSettings::clockPath, aboveTwoIsOne, "clockPath"},
    {"PllEnabled", &RouterSettings::pllEnabled, asBool, nullptr},
    {"PllLearningEnabled", &RouterSettings::pllLearningEnabled, asBool, nullptr},
    {"PllRateEnabled", &RouterSettings::pllRateEnabled, asBool, nullptr},
    {"PllPhaseEnabled", &RouterSettings::pllPhaseEnabled, asBool, nullptr},
};
constexpr U32Key kLockKeys[] = {
    {"OutputSwitchLockHoldMs", &RouterSettings::outputSwitchLockHoldMs, capAt6000, nullptr},
    {"PllTuningEnabled", &RouterSettings::pllTuningEnabled, asBool, nullptr},
};
constexpr U32Key kTailKeys[] = {
    {"OptimizerEnabled", &RouterSettings::optimizerEnabled, asStored, "optimizerEnabled"},
    {"OptimizerModules", &RouterSettings::optimizerModules, asStored, "optimizerModules"},
};
constexpr U32Key kLockedRateKey{"LockedSampleRateHz", &RouterSettings::lockedSampleRateHz, asStored, "lockSampleRateHz"};

void loadU32(RouterSettings& s, const StorageHandle& storage, const U32Key& k) {
    U32 stored = 0;
    if (!LoadPersistedUInt32(storage, k.key, &stored)) return;
    const auto value = k.rule(stored);
    if (!value) return;
    s.*k.member = *value;
    if (k.logName) RT_LOG_NOTICE("QuorraToneRT: loaded %s=%u", k.logName, *value);
}

template <std::size_t N>
void loadU32(RouterSettings& s, const StorageHandle& storage, const U32Key (&keys)[N]) {
    for (const auto& k : keys) loadU32(s, storage, k);
}

std::string indexedKey(const char* prefix, std::size_t index) { return prefix + std::to_string(index); }

double sanitizeStrength(double v) {
    if (!std::isfinite(v) || v < 0.0) v = 1.0;
    return std::min(v, 8.0);
}

}  // namespace

std::uint32_t lockHoldFromConsecutivePolls(std::uint32_t polls) {
    if (polls == 0) return 50;
    if (polls < 120) return polls * 50;
    return 6000;
}

RouterSettings RouterSettings::runtimeDefaults(std::uint32_t hardwareSafetyOffset) {
    RouterSettings d;
    d.virtualLatencyOverrideEnabled = 1;
    d.virtualSafetyFrames = hardwareSafetyOffset;
    d.lockedSampleRateHz = 48000;
    d.routerSnapOutputOffsetFrames = 0;
    d.routerSnapIngressOffsetFrames = 0;
    d.routerPhaseOnlyMode = 0;
    return d;
}

bool loadSettingsFromStorage(RouterSettings& s, const StorageHandle& storage) {
    if (!IsStorageReady(storage)) return false;
    RT_LOG_NOTICE("QuorraToneRT: loading persisted settings from storage");

    loadU32(s, storage, kHeadKeys);
    if (std::int32_t offset = 0; LoadPersistedInt32(storage, "ReportedSafetyOffsetFrames", &offset))
        s.reportedSafetyOffsetFrames = std::clamp(offset, -4096, 4096);
    loadU32(s, storage, kMiddleKeys);
    if (double strength = 0; LoadPersistedDouble(storage, "PllStrengthMultiplier", &strength))
        s.pllStrengthMultiplier = sanitizeStrength(strength);

    if (U32 hold = 0; LoadPersistedUInt32(storage, "LockStableHoldMs", &hold)) {
        s.lockStableHoldMs = *lockHold(hold);
    } else if (U32 polls = 0; LoadPersistedUInt32(storage, "LockEnterConsecutivePolls", &polls)) {
        s.lockStableHoldMs = lockHoldFromConsecutivePolls(polls);
        PersistUInt32(storage, "LockStableHoldMs", s.lockStableHoldMs);
    }
    loadU32(s, storage, kLockKeys);

    for (std::size_t i = 0; i < s.pllTuningParams.size(); ++i) {
        double value = 0;
        if (LoadPersistedDouble(storage, indexedKey("PllTune_", i).c_str(), &value) && std::isfinite(value))
            s.pllTuningParams[i] = value;
    }
    loadU32(s, storage, kTailKeys);
    for (std::size_t i = 0; i < s.optimizerEqGainDb.size(); ++i) {
        float db = 0;
        if (LoadPersistedFloat(storage, indexedKey("OptimizerEqGain_", i).c_str(), &db))
            s.optimizerEqGainDb[i] = rt::clampEqGainDb(db);
    }
    loadU32(s, storage, kLockedRateKey);
    s.preSyncMode = 0;
    return true;
}

namespace {

struct SeededU32 {
    U32 RouterSettings::*setting;
    std::initializer_list<U32 RTDirectStats::*> fields;
};

const SeededU32 kSeededU32[] = {
    {&RouterSettings::idleTimeout, {&RTDirectStats::idleTimeout}},
    {&RouterSettings::driverMode, {&RTDirectStats::driverMode}},
    {&RouterSettings::clockMode, {&RTDirectStats::clockMode}},
    {&RouterSettings::rateFallbackPolicy, {&RTDirectStats::rateFallbackPolicy}},
    {&RouterSettings::mirrorLatency, {&RTDirectStats::mirrorHardwareLatency}},
    {&RouterSettings::concealSlidingThresholdFrames, {&RTDirectStats::concealSlidingThresholdFrames}},
    {&RouterSettings::capAutoLeadMaxFrames, {&RTDirectStats::capAutoLeadMaxFrames}},
    {&RouterSettings::outputBufferFrames, {&RTDirectStats::outputBufferFramesTarget}},
    {&RouterSettings::outputChannelBase, {&RTDirectStats::outputChannelBase, &RTDirectStats::outputChannelBaseEffective}},
    {&RouterSettings::renderOnlyOutputBufferFrames, {&RTDirectStats::renderOnlyOutputBufferFramesTarget}},
    {&RouterSettings::virtualLatencyOverrideEnabled, {&RTDirectStats::virtualLatencyOverrideEnabled}},
    {&RouterSettings::virtualLatencyFrames, {&RTDirectStats::virtualLatencyOverrideFrames}},
    {&RouterSettings::virtualSafetyFrames, {&RTDirectStats::virtualSafetyOverrideFrames}},
    {&RouterSettings::reportedSafetyOffsetMode,
     {&RTDirectStats::reportedSafetyOffsetMode, &RTDirectStats::reportedSafetyOffsetModeEffective}},
    {&RouterSettings::fixedCursorLatencyFrames, {&RTDirectStats::fixedCursorLatencyFrames}},
    {&RouterSettings::phaseOnlyOverlapFrames,
     {&RTDirectStats::phaseOnlyOverlapFramesRequest, &RTDirectStats::phaseOnlyOverlapFramesEffective}},
    {&RouterSettings::routerMode, {&RTDirectStats::routerModeRequest, &RTDirectStats::routerModeEffective}},
    {&RouterSettings::instantSync, {&RTDirectStats::instantSyncRequest, &RTDirectStats::instantSyncEffective}},
    {&RouterSettings::clockPath, {&RTDirectStats::clockPathRequest, &RTDirectStats::clockPathEffective}},
    {&RouterSettings::pllEnabled, {&RTDirectStats::pllEnabledRequest, &RTDirectStats::pllEnabledEffective}},
    {&RouterSettings::pllLearningEnabled,
     {&RTDirectStats::pllLearningEnabledRequest, &RTDirectStats::pllLearningEnabledEffective}},
    {&RouterSettings::pllRateEnabled, {&RTDirectStats::pllRateEnabledRequest, &RTDirectStats::pllRateEnabledEffective}},
    {&RouterSettings::pllPhaseEnabled, {&RTDirectStats::pllPhaseEnabledRequest, &RTDirectStats::pllPhaseEnabledEffective}},
    {&RouterSettings::lockStableHoldMs, {&RTDirectStats::lockStableHoldMsRequest, &RTDirectStats::lockStableHoldMsEffective}},
    {&RouterSettings::outputSwitchLockHoldMs,
     {&RTDirectStats::outputSwitchLockHoldMsRequest, &RTDirectStats::outputSwitchLockHoldMsEffective}},
    {&RouterSettings::pllTuningEnabled, {&RTDirectStats::pllTuningEnabled}},
    {&RouterSettings::optimizerEnabled, {&RTDirectStats::optimizerEnabled}},
    {&RouterSettings::optimizerModules, {&RTDirectStats::optimizerModules}},
    {&RouterSettings::lockedSampleRateHz, {&RTDirectStats::sampleRateRequestHz}},
};

}  // namespace

void seedBlockFromSettings(RTDirectStats& stats, const RouterSettings& s) {
    for (const auto& row : kSeededU32)
        for (auto field : row.fields) rt::store(stats.*field, s.*row.setting);
    rt::store(stats.latencyStrategy, s.latencyStrategy == 0xFFFFFFFFu ? 8u : s.latencyStrategy);
    rt::store(stats.reportedSafetyOffsetFrames, s.reportedSafetyOffsetFrames);
    rt::store(stats.resolvedReportedSafetyOffsetFrames, s.reportedSafetyOffsetFrames);
    const U32 phaseOnly = s.routerMode == 1 ? 1u : 0u;
    rt::store(stats.routerPhaseOnlyModeRequest, phaseOnly);
    rt::store(stats.routerPhaseOnlyModeEffective, phaseOnly);
    rt::store(stats.pllStrengthMultiplierRequest, s.pllStrengthMultiplier);
    rt::store(stats.pllStrengthMultiplierEffective, s.pllStrengthMultiplier);
    for (std::size_t i = 0; i < s.pllTuningParams.size(); ++i) rt::store(stats.pllTuningParams[i], s.pllTuningParams[i]);
    for (std::size_t i = 0; i < s.optimizerEqGainDb.size(); ++i)
        rt::store(stats.optimizerEqGainDb[i], s.optimizerEqGainDb[i]);
    U32 pllMode = rt::load(stats.pllModeRequest);
    if (pllMode > 3) pllMode = 1;
    rt::store(stats.pllModeRequest, pllMode);
    rt::store(stats.pllModeEffective, pllMode);
    rt::store(stats.preSyncMode, 0u);
}

void persistDefaultKeys(const StorageHandle& storage, const RouterSettings& d) {
    const std::pair<const char*, U32> head[] = {
        {"ClockMode", d.clockMode},
        {"RateFallbackPolicy", d.rateFallbackPolicy},
        {"LockedSampleRateHz", d.lockedSampleRateHz},
        {"LatencyStrategy", d.latencyStrategy},
        {"ConcealSlidingThresholdFrames", d.concealSlidingThresholdFrames},
        {"CapAutoLeadMaxFrames", d.capAutoLeadMaxFrames},
        {"OutputBufferFrames", d.outputBufferFrames},
        {"OutputChannelBase", d.outputChannelBase},
        {"RenderOnlyOutputBufferFrames", d.renderOnlyOutputBufferFrames},
        {"VirtualLatencyOverrideEnabled", d.virtualLatencyOverrideEnabled},
        {"VirtualLatencyFrames", d.virtualLatencyFrames},
        {"VirtualSafetyFrames", d.virtualSafetyFrames},
        {"ReportedSafetyOffsetMode", d.reportedSafetyOffsetMode},
    };
    for (const auto& [key, value] : head) PersistUInt32(storage, key, value);
    PersistInt32(storage, "ReportedSafetyOffsetFrames", d.reportedSafetyOffsetFrames);
    const std::pair<const char*, U32> middle[] = {
        {"FixedCursorLatencyFrames", d.fixedCursorLatencyFrames},
        {"PhaseOnlyOverlapFrames", d.phaseOnlyOverlapFrames},
        {"RouterMode", d.routerMode},
        {"ClockPath", d.clockPath},
        {"PllEnabled", d.pllEnabled},
        {"PllLearningEnabled", d.pllLearningEnabled},
        {"PllRateEnabled", d.pllRateEnabled},
        {"PllPhaseEnabled", d.pllPhaseEnabled},
    };
    for (const auto& [key, value] : middle) PersistUInt32(storage, key, value);
    PersistDouble(storage, "PllStrengthMultiplier", d.pllStrengthMultiplier);
    const std::pair<const char*, U32> tail[] = {
        {"LockStableHoldMs", d.lockStableHoldMs},
        {"OutputSwitchLockHoldMs", d.outputSwitchLockHoldMs},
        {"PllTuningEnabled", d.pllTuningEnabled},
        {"MirrorLatency", d.mirrorLatency},
        {"PreSyncMode", d.preSyncMode},
        {"IdleTimeout", d.idleTimeout},
        {"DriverMode", d.driverMode},
        {"OptimizerEnabled", d.optimizerEnabled},
        {"OptimizerModules", d.optimizerModules},
        {"InstantSync", d.instantSync},
    };
    for (const auto& [key, value] : tail) PersistUInt32(storage, key, value);
    for (std::size_t i = 0; i < d.pllTuningParams.size(); ++i)
        PersistDouble(storage, indexedKey("PllTune_", i).c_str(), d.pllTuningParams[i]);
    for (std::size_t i = 0; i < d.optimizerEqGainDb.size(); ++i)
        PersistFloat(storage, indexedKey("OptimizerEqGain_", i).c_str(), d.optimizerEqGainDb[i]);
}

void writeDefaultsToBlock(RTDirectStats& st, const RouterSettings& d) {
    const std::pair<U32 RTDirectStats::*, U32> fields[] = {
        {&RTDirectStats::clockMode, d.clockMode},
        {&RTDirectStats::sampleRateRequestHz, d.lockedSampleRateHz},
        {&RTDirectStats::rateFallbackPolicy, d.rateFallbackPolicy},
        {&RTDirectStats::latencyStrategy, d.latencyStrategy},
        {&RTDirectStats::concealSlidingThresholdFrames, d.concealSlidingThresholdFrames},
        {&RTDirectStats::capAutoLeadMaxFrames, d.capAutoLeadMaxFrames},
        {&RTDirectStats::outputBufferFramesTarget, d.outputBufferFrames},
        {&RTDirectStats::outputChannelBase, d.outputChannelBase},
        {&RTDirectStats::renderOnlyOutputBufferFramesTarget, d.renderOnlyOutputBufferFrames},
        {&RTDirectStats::mirrorHardwareLatency, d.mirrorLatency},
        {&RTDirectStats::virtualLatencyOverrideEnabled, d.virtualLatencyOverrideEnabled},
        {&RTDirectStats::virtualLatencyOverrideFrames, d.virtualLatencyFrames},
        {&RTDirectStats::virtualSafetyOverrideFrames, d.virtualSafetyFrames},
        {&RTDirectStats::fixedCursorLatencyFrames, d.fixedCursorLatencyFrames},
        {&RTDirectStats::routerSnapOutputOffsetFramesRequest, d.routerSnapOutputOffsetFrames},
        {&RTDirectStats::routerSnapOutputOffsetFramesEffective, d.routerSnapOutputOffsetFrames},
        {&RTDirectStats::routerSnapIngressOffsetFramesRequest, d.routerSnapIngressOffsetFrames},
        {&RTDirectStats::routerSnapIngressOffsetFramesEffective, d.routerSnapIngressOffsetFrames},
        {&RTDirectStats::reportedSafetyOffsetMode, d.reportedSafetyOffsetMode},
        {&RTDirectStats::reportedSafetyOffsetModeEffective, d.reportedSafetyOffsetMode},
        {&RTDirectStats::routerPhaseOnlyModeRequest, d.routerPhaseOnlyMode},
        {&RTDirectStats::routerPhaseOnlyModeEffective, d.routerPhaseOnlyMode},
        {&RTDirectStats::phaseOnlyOverlapFramesRequest, d.phaseOnlyOverlapFrames},
        {&RTDirectStats::phaseOnlyOverlapFramesEffective, d.phaseOnlyOverlapFrames},
        {&RTDirectStats::routerModeRequest, d.routerMode},
        {&RTDirectStats::routerModeEffective, d.routerMode},
        {&RTDirectStats::instantSyncRequest, d.instantSync},
        {&RTDirectStats::instantSyncEffective, d.instantSync},
        {&RTDirectStats::clockPathRequest, d.clockPath},
        {&RTDirectStats::clockPathEffective, d.clockPath},
        {&RTDirectStats::pllEnabledRequest, d.pllEnabled},
        {&RTDirectStats::pllEnabledEffective, d.pllEnabled},
        {&RTDirectStats::pllLearningEnabledRequest, d.pllLearningEnabled},
        {&RTDirectStats::pllLearningEnabledEffective, d.pllLearningEnabled},
        {&RTDirectStats::pllRateEnabledRequest, d.pllRateEnabled},
        {&RTDirectStats::pllRateEnabledEffective, d.pllRateEnabled},
        {&RTDirectStats::pllPhaseEnabledRequest, d.pllPhaseEnabled},
        {&RTDirectStats::pllPhaseEnabledEffective, d.pllPhaseEnabled},
        {&RTDirectStats::lockStableHoldMsRequest, d.lockStableHoldMs},
        {&RTDirectStats::lockStableHoldMsEffective, d.lockStableHoldMs},
        {&RTDirectStats::outputSwitchLockHoldMsRequest, d.outputSwitchLockHoldMs},
        {&RTDirectStats::outputSwitchLockHoldMsEffective, d.outputSwitchLockHoldMs},
        {&RTDirectStats::pllTuningEnabled, d.pllTuningEnabled},
        {&RTDirectStats::preSyncMode, d.preSyncMode},
        {&RTDirectStats::optimizerEnabled, d.optimizerEnabled},
        {&RTDirectStats::optimizerModules, d.optimizerModules},
        {&RTDirectStats::idleTimeout, d.idleTimeout},
        {&RTDirectStats::observedPowerSavingEnabled, d.idleTimeout != 0 ? 1u : 0u},
        {&RTDirectStats::driverMode, d.driverMode},
        {&RTDirectStats::virtualBufferFramesTarget, 0u},
        {&RTDirectStats::publishChunkFramesRequest, 16u},
    };
    for (const auto& [field, value] : fields) rt::store(st.*field, value);
    rt::store(st.reportedSafetyOffsetFrames, d.reportedSafetyOffsetFrames);
    rt::store(st.resolvedReportedSafetyOffsetFrames, d.reportedSafetyOffsetFrames);
    rt::store(st.pllStrengthMultiplierRequest, d.pllStrengthMultiplier);
    rt::store(st.pllStrengthMultiplierEffective, d.pllStrengthMultiplier);
    for (std::size_t i = 0; i < d.pllTuningParams.size(); ++i) rt::store(st.pllTuningParams[i], d.pllTuningParams[i]);
    for (std::size_t i = 0; i < d.optimizerEqGainDb.size(); ++i) rt::store(st.optimizerEqGainDb[i], d.optimizerEqGainDb[i]);
}

}  // namespace driver::router
