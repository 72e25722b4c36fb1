/*
 * Implements the settings family over two stores: setters sanitise their argument and write the
 * shared block in a transaction, while getters read the local snapshot. Plain settings are
 * generated from tables; those that touch several fields, patch the snapshot or choose between
 * sources are written out by hand. Without a patch, a new value reaches the getters only once the
 * snapshot is refreshed. Setters return whether the write succeeded, and those that refuse bad
 * input return false without writing.
 */
#include "app/engine/SettingsApi.h"

#include <type_traits>

#include "app/engine/SettingAccess.h"
#include "app/engine/SettingRules.h"
#include "protocol/BoundedString.h"

using namespace engine::rules;
using engine::ResetGeneration;

// --- generated from the tables ---

#define QUORRA_DEFINE_VALUE_SETTER(Name, field, rule, reset)                                      \
    bool QuorraToneRTSet##Name(std::uint32_t value) {                                         \
        static_assert(std::is_same_v<decltype(RTDirectStats::field), std::uint32_t>);         \
        return engine::storeSetting<&RTDirectStats::field>(rule(value), ResetGeneration::reset); \
    }
// The flag is stored as 0 or 1 in a 32-bit field; the assertion stops the build if a table row
// names a field of another type.
#define QUORRA_DEFINE_FLAG_SETTER(Name, field, reset)                                              \
    bool QuorraToneRTSet##Name(bool on) {                                                      \
        static_assert(std::is_same_v<decltype(RTDirectStats::field), std::uint32_t>);          \
        return engine::storeSetting<&RTDirectStats::field>(engine::flag(on), ResetGeneration::reset); \
    }
// For rows that store a constant: the generated setter takes no argument and applies no rule.
#define QUORRA_DEFINE_FIXED_SETTER(Name, field, value, reset)                                  \
    bool QuorraToneRTSet##Name() {                                                         \
        return engine::storeSetting<&RTDirectStats::field>((value), ResetGeneration::reset); \
    }
// The unavailable value is returned as it stands; the rule is applied only to what the snapshot
// holds.
#define QUORRA_DEFINE_VALUE_GETTER(Name, Type, field, unavailable, rule)      \
    Type QuorraToneRT##Name() {                                           \
        static_assert(std::is_same_v<decltype(RTDirectStats::field), Type>); \
        if (!engine::statsAvailable()) return (unavailable);              \
        return rule(engine::snapshotField<&RTDirectStats::field>());      \
    }
// Any nonzero value reads as true, and an unavailable snapshot reads as false.
#define QUORRA_DEFINE_FLAG_GETTER(Name, field)                                                     \
    bool QuorraToneRT##Name() {                                                                \
        return engine::statsAvailable() && engine::snapshotField<&RTDirectStats::field>() != 0; \
    }
// The effective value wins if it passes the validity test, then the request, then the fallback.
// With a test of below 3, an effective 7 and a request of 2 give 2.
#define QUORRA_DEFINE_PAIR_GETTER(Name, Type, effective, request, valid, fallback)                           \
    Type QuorraToneRT##Name() {                                                                          \
        return engine::effectiveOverRequested<&RTDirectStats::effective, &RTDirectStats::request, Type>( \
            valid, (fallback));                                                                          \
    }
QUORRA_VALUE_SETTERS(QUORRA_DEFINE_VALUE_SETTER)
QUORRA_FLAG_SETTERS(QUORRA_DEFINE_FLAG_SETTER)
QUORRA_FIXED_SETTERS(QUORRA_DEFINE_FIXED_SETTER)
QUORRA_VALUE_GETTERS(QUORRA_DEFINE_VALUE_GETTER)
QUORRA_FLAG_GETTERS(QUORRA_DEFINE_FLAG_GETTER)
QUORRA_PAIR_GETTERS(QUORRA_DEFINE_PAIR_GETTER)

// --- setters of their own shape ---

bool QuorraToneRTSetOutputChannelBase(std::uint32_t channel) {
    // Rounds down to an even channel after capping: 5 becomes 4, and 127 becomes 126.
    const std::uint32_t base = channelBase(channel);
    const bool written = engine::storeSetting<&RTDirectStats::outputChannelBase>(base, ResetGeneration::Keep);
    // Patches the snapshot so that a read straight after the call sees the new base. An
    // unavailable snapshot is left alone, since its getters return defaults anyway.
    if (written && engine::statsAvailable()) rt::store(engine::mutableSnapshot().outputChannelBase, base);
    return written;
}

bool QuorraToneRTSetOutputBufferFrames(std::uint32_t frames) {
    // Zero is kept apart from the clamp, which would turn it into 16. Other values are limited: 8
    // gives 16 and 10000 gives 4096.
    const std::uint32_t target = frames == 0 ? 0u : clampTo<16, 4096>(frames);
    return MutateRTDirectStats([target](RTDirectStats* b) {
        rt::store(b->outputBufferFramesTarget, target);
        // An explicit size and the half-of-virtual request exclude each other, so each setter
        // clears the other's field in the same transaction, then advances the reset generation.
        rt::store(b->renderOnlyOutputBufferFramesTarget, 0u);
        rt::bumpChangeCounter(b->resetGeneration);
    });
}

bool QuorraToneRTSetOutputBufferHalfOfVirtual() {
    return MutateRTDirectStats([](RTDirectStats* b) {
        rt::store(b->outputBufferFramesTarget, 0u);
        rt::store(b->renderOnlyOutputBufferFramesTarget, kRTAutomaticOrUnresolved);
        rt::bumpChangeCounter(b->resetGeneration);
    });
}

bool QuorraToneRTSetRouterMode(std::uint32_t mode) {
    // An unknown mode falls back to 0 instead of the nearest valid one: 5 is stored as 0, not 3.
    const std::uint32_t m = replaceAbove<3, 0>(mode);
    return MutateRTDirectStats([m](RTDirectStats* b) {
        rt::store(b->routerModeRequest, m);
        // Mode 1 and the phase-only flag express the same choice in two fields, so both are
        // written together; modes 0, 2 and 3 clear the flag.
        rt::store(b->routerPhaseOnlyModeRequest, engine::flag(m == 1));
    });
}

bool QuorraToneRTSetRouterPhaseOnlyMode(bool on) {
    return MutateRTDirectStats([on](RTDirectStats* b) {
        rt::store(b->routerPhaseOnlyModeRequest, engine::flag(on));
        // Switching off stores mode 0, so it also drops a mode 2 or 3 chosen earlier.
        rt::store(b->routerModeRequest, engine::flag(on));
    });
}

bool QuorraToneRTSetVirtualLatencySafetyOverride(bool enabled, std::uint32_t latencyFrames, std::uint32_t safetyFrames) {
    const std::uint32_t latency = atMost<4096>(latencyFrames);
    const std::uint32_t safety = atMost<4096>(safetyFrames);
    return MutateRTDirectStats([enabled, latency, safety](RTDirectStats* b) {
        // Both frame counts are stored even when the override is disabled, each capped at 4096.
        rt::store(b->virtualLatencyOverrideEnabled, engine::flag(enabled));
        rt::store(b->virtualLatencyOverrideFrames, latency);
        rt::store(b->virtualSafetyOverrideFrames, safety);
    });
}

bool QuorraToneRTSetReportedSafetyOffset(std::uint32_t mode, std::int32_t frames) {
    const std::uint32_t m = replaceAbove<1, 0>(mode);
    // The offset is signed and limited on both sides, so -5000 becomes -4096, while a mode above 1
    // becomes 0.
    const std::int32_t offset = clampSigned<-4096, 4096>(frames);
    return MutateRTDirectStats([m, offset](RTDirectStats* b) {
        rt::store(b->reportedSafetyOffsetMode, m);
        rt::store(b->reportedSafetyOffsetFrames, offset);
    });
}

namespace {

// The three setters whose new value the panel must show before the plug-in answers.
template <auto Request, auto Effective>
bool storeAndPatchPair(std::uint32_t value) {
    // The snapshot is touched only after the shared write succeeds, so it does not show a value
    // that was never requested.
    if (!engine::storeSetting<Request>(value, ResetGeneration::Keep)) return false;
    RTDirectStats& s = engine::mutableSnapshot();
    rt::store(s.*Request, value);
    // The effective field is patched too because the getters prefer it; with the request alone
    // they would go on returning the old value.
    rt::store(s.*Effective, value);
    // Without this, getters would still return their fixed defaults if no snapshot had been
    // available before.
    engine::markStatsAvailable();
    return true;
}

}  // namespace

bool QuorraToneRTSetPllEnabled(bool on) {
    return storeAndPatchPair<&RTDirectStats::pllEnabledRequest, &RTDirectStats::pllEnabledEffective>(engine::flag(on));
}

bool QuorraToneRTSetLockStableHoldMs(std::uint32_t ms) {
    // The rule runs before storing, so both fields get the final value: 0 gives 500, 20 gives 50
    // and 9000 gives 6000.
    return storeAndPatchPair<&RTDirectStats::lockStableHoldMsRequest, &RTDirectStats::lockStableHoldMsEffective>(
        lockStableHold(ms));
}

bool QuorraToneRTSetOutputSwitchLockHoldMs(std::uint32_t ms) {
    // Unlike the stable hold, 0 is a real setting here and is stored as such; only values above
    // 6000 change.
    return storeAndPatchPair<&RTDirectStats::outputSwitchLockHoldMsRequest,
                             &RTDirectStats::outputSwitchLockHoldMsEffective>(atMost<6000>(ms));
}

bool QuorraToneRTSetPllStrengthMultiplier(double multiplier) {
    // A negative or non-finite multiplier becomes 1.0, and 12.0 becomes 8.0; neither is refused.
    return engine::storeSetting<&RTDirectStats::pllStrengthMultiplierRequest>(strengthMultiplier(multiplier),
                                                                              ResetGeneration::Keep);
}

bool QuorraToneRTSetPllTuningParam(std::uint32_t index, double value) {
    // Refuses instead of correcting: the index must lie inside the array, and zero, negative or
    // non-finite values are not written.
    if (index >= engine::kPllTuningParamCount || !isTuningParam(value)) return false;
    return MutateRTDirectStats([index, value](RTDirectStats* b) { rt::store(b->pllTuningParams[index], value); });
}

bool QuorraToneRTResetPllTuningDefaults() {
    return MutateRTDirectStats([](RTDirectStats* b) {
        // Tuning is switched off along with restoring the defaults, all in one transaction.
        rt::store(b->pllTuningEnabled, 0u);
        for (std::uint32_t i = 0; i < engine::kPllTuningParamCount; ++i)
            rt::store(b->pllTuningParams[i], engine::kPllTuningDefaults[i]);
    });
}

bool QuorraToneRTSetOptimizerEqGain(std::uint32_t band, float gainDb) {
    const auto gain = eqGainDb(gainDb);
    // The band is checked before it indexes the shared array. A non-finite gain is refused, while
    // a finite one out of range has already been clamped.
    if (band >= engine::kEqBandCount || !gain) return false;
    return MutateRTDirectStats([band, g = *gain](RTDirectStats* b) { rt::store(b->optimizerEqGainDb[band], g); });
}

bool QuorraToneRTPostUIHeartbeat(std::uint64_t unixMillis) {
    return MutateRTDirectStats([unixMillis](RTDirectStats* b) {
        rt::store(b->uiHeartbeatMs, unixMillis);
        rt::store(b->uiProcessActive, 1u);
    });
}

bool QuorraToneRTClearCapStock() {
    return MutateRTDirectStats([](RTDirectStats* b) { rt::bumpRequestSeq(b->capStockClearRequestSeq); });
}

bool QuorraToneRTApplyPhaseTarget(std::uint32_t frames) {
    const std::uint32_t target = atMost<4095>(frames);
    // The target first: the plug-in reads it once it sees the new request number.
    return MutateRTDirectStats([target](RTDirectStats* b) {
        rt::store(b->phaseTargetFrames, target);
        rt::bumpRequestSeq(b->phaseTargetApplyRequestSeq);
    });
}

bool QuorraToneRTSetGainPathMode(std::uint32_t /*mode*/) { return true; }

bool QuorraToneRTReadOptimizerClipped(bool* left, bool* right) {
    // Both pointers are required. The results are cleared before the transaction, so they read
    // false if it fails.
    if (left == nullptr || right == nullptr) return false;
    *left = false;
    *right = false;
    // Exchange rather than load-then-store, so a flag the plug-in sets in between is not lost.
    return MutateRTDirectStats([left, right](RTDirectStats* b) {
        *left = std::atomic_ref<std::uint32_t>(b->optimizerClippedLeft).exchange(0, std::memory_order_relaxed) != 0;
        *right = std::atomic_ref<std::uint32_t>(b->optimizerClippedRight).exchange(0, std::memory_order_relaxed) != 0;
    });
}

// --- getters of their own shape ---

std::uint32_t QuorraToneRTVirtualBufferFrames() {
    // Takes the first nonzero source: the requested target, then the observed size, then the plain
    // field. With target 0 and observed 512 the result is 512.
    if (!engine::statsAvailable()) return 0;
    if (const auto target = engine::snapshotField<&RTDirectStats::virtualBufferFramesTarget>(); target != 0) return target;
    if (const auto observed = engine::snapshotField<&RTDirectStats::observedVirtualIOBufferFrames>(); observed != 0)
        return observed;
    return engine::snapshotField<&RTDirectStats::virtualBufferFrames>();
}

bool QuorraToneRTRouterPhaseOnlyMode() {
    // Either of the two request fields is enough, matching the setters that write them as a pair.
    return engine::statsAvailable() && (engine::snapshotField<&RTDirectStats::routerModeRequest>() == 1 ||
                                        engine::snapshotField<&RTDirectStats::routerPhaseOnlyModeRequest>() != 0);
}

bool QuorraToneRTBlockTimingServoEnabled() {
    return engine::statsAvailable() && (engine::snapshotField<&RTDirectStats::blockTimingServoEnabledRequest>() != 0 ||
                                        engine::snapshotField<&RTDirectStats::blockTimingServoEnabledEffective>() != 0);
}

bool QuorraToneRTFixedCursorLatencyAuto() {
    // An unavailable snapshot counts as automatic.
    return !engine::statsAvailable() ||
           engine::snapshotField<&RTDirectStats::fixedCursorLatencyFrames>() == kRTAutomaticOrUnresolved;
}

std::uint32_t QuorraToneRTResolvedFixedCursorLatencyFrames() {
    if (!engine::statsAvailable()) return 0;
    const std::uint32_t setting = engine::snapshotField<&RTDirectStats::fixedCursorLatencyFrames>();
    // An explicit setting is returned unchecked. Only the automatic marker leads to the resolved
    // value, where anything above 4096 reads as 0: 512 stays 512, 5000 gives 0.
    if (setting != kRTAutomaticOrUnresolved) return setting;
    const std::uint32_t resolved = engine::snapshotField<&RTDirectStats::resolvedFixedCursorLatencyFrames>();
    return resolved <= 4096 ? resolved : 0u;
}

std::uint32_t QuorraToneRTLockStableHoldMs() {
    if (!engine::statsAvailable()) return 500;
    const std::uint32_t effective = engine::snapshotField<&RTDirectStats::lockStableHoldMsEffective>();
    // The setter's rule is applied again on reading, so two zero fields give 500 and a stored 20
    // gives 50.
    return lockStableHold(effective != 0 ? effective : engine::snapshotField<&RTDirectStats::lockStableHoldMsRequest>());
}

std::uint32_t QuorraToneRTOutputSwitchLockHoldMs() {
    if (!engine::statsAvailable()) return 150;
    const std::uint32_t effective = engine::snapshotField<&RTDirectStats::outputSwitchLockHoldMsEffective>();
    // A zero effective value defers to the request, and if both are 0 the result is 0; the 150
    // applies only while the snapshot is unavailable.
    return atMost<6000>(effective != 0 ? effective
                                       : engine::snapshotField<&RTDirectStats::outputSwitchLockHoldMsRequest>());
}

double QuorraToneRTPllTuningParam(std::uint32_t index) {
    if (index >= engine::kPllTuningParamCount) return 0.0;
    if (!engine::statsAvailable()) return engine::kPllTuningDefaults[index];
    const double stored = rt::load(engine::snapshot().pllTuningParams[index]);
    // A stored zero, negative or non-finite value gives way to the default at the same index, so
    // an unfilled entry is not reported as a setting.
    return isTuningParam(stored) ? stored : engine::kPllTuningDefaults[index];
}

float QuorraToneRTOptimizerEqGain(std::uint32_t band) {
    // The index test comes first, so the array is not read out of bounds. The stored gain is
    // returned without a further clamp.
    if (band >= engine::kEqBandCount || !engine::statsAvailable()) return 0.0f;
    return rt::load(engine::snapshot().optimizerEqGainDb[band]);
}
