/*
 * Moves the router's settings between host storage, the RouterSettings struct and the shared
 * statistics block. The work is driven by the table kRows: each row names a member, its storage
 * key, its block fields and its rules, and std::visit picks the scalar or the indexed variant of
 * each step. Loading fills the struct from storage and seeding copies it to the block. At run
 * time, requests found in the block are checked, taken into the struct and saved. A reset writes
 * defaults to the block and to storage.
 */
#include "driver/router/RouterSettings.h"

#include <cmath>
#include <string>
#include <type_traits>

#include "driver/log/DriverLog.h"
#include "driver/router/SettingsTable.h"
#include "protocol/FieldAccess.h"

namespace driver::router {
namespace {

using U32 = std::uint32_t;

// These overloads choose the storage call by value type, so the row templates below can be written
// once for all four types.
bool loadStored(const StorageHandle& storage, const char* key, U32* out) { return LoadPersistedUInt32(storage, key, out); }
bool loadStored(const StorageHandle& storage, const char* key, std::int32_t* out) {
    return LoadPersistedInt32(storage, key, out);
}
bool loadStored(const StorageHandle& storage, const char* key, double* out) { return LoadPersistedDouble(storage, key, out); }
bool loadStored(const StorageHandle& storage, const char* key, float* out) { return LoadPersistedFloat(storage, key, out); }

void persistStored(const StorageHandle& storage, const char* key, U32 value) { PersistUInt32(storage, key, value); }
void persistStored(const StorageHandle& storage, const char* key, std::int32_t value) { PersistInt32(storage, key, value); }
void persistStored(const StorageHandle& storage, const char* key, double value) { PersistDouble(storage, key, value); }
void persistStored(const StorageHandle& storage, const char* key, float value) { PersistFloat(storage, key, value); }

// Elements of an indexed setting are stored under separate keys: prefix "K" and index 3 give "K3".
std::string indexedKey(const char* prefix, std::size_t index) { return prefix + std::to_string(index); }

template <class T>
bool differs(T inUse, T request, T tolerance) {
    // The tolerance applies to floating-point values and must be exceeded, not just reached. A NaN
    // request compares as not different, so takeRow ignores it. Integers differ on any change.
    if constexpr (std::is_floating_point_v<T>)
        return std::fabs(request - inUse) > tolerance;
    else
        return inUse != request;
}

// --- load ---

template <class T>
void loadRow(RouterSettings& s, const StorageHandle& storage, const ScalarSetting<T>& row) {
    // A row without a load rule is not read from storage; its member goes back to the struct's
    // built-in default on every load.
    if (row.load == nullptr) {
        s.*row.member = RouterSettings{}.*row.member;
        return;
    }
    std::optional<T> value;
    // A stored value passes through the row's load rule, which may reject it. The fallback is for
    // a missing key only, so a rejected value does not lead to whenAbsent.
    if (T stored{}; loadStored(storage, row.key, &stored)) {
        value = row.load(stored);
    } else if (row.whenAbsent != nullptr) {
        value = row.whenAbsent(storage);
        // Saving the fallback under the row's own key means the next load finds it there and does
        // not need the fallback again.
        if (value) persistStored(storage, row.key, *value);
    }
    // Without a usable value the member keeps what it had, which is not necessarily the default.
    if (!value) return;
    s.*row.member = *value;
    if constexpr (std::is_same_v<T, U32>)
        if (row.logName) RT_LOG_NOTICE("QuorraToneRT: loaded %s=%u", row.logName, *value);
}

template <class T, std::size_t N>
void loadRow(RouterSettings& s, const StorageHandle& storage, const IndexedSetting<T, N>& row) {
    for (std::size_t i = 0; i < N; ++i) {
        T stored{};
        // Elements load independently: a missing or rejected one keeps its current value and the
        // rest still load.
        if (!loadStored(storage, indexedKey(row.key, i).c_str(), &stored)) continue;
        if (const auto value = row.load(stored)) (s.*row.member)[i] = *value;
    }
}

// --- the block fields ---

template <class T>
void writeFields(RTDirectStats& b, const RouterSettings& s, const ScalarSetting<T>& row, bool reset) {
    // A row may publish a converted form of its member; storage gets the unconverted one.
    const T value = row.published ? row.published(s.*row.member) : s.*row.member;
    if (row.fields[0]) rt::store(b.*row.fields[0], value);
    // The second field is the twin of the first. On a reset, rows marked resetSkipsTwin leave it
    // alone, so it keeps its previous value.
    if (row.fields[1] && !(reset && row.resetSkipsTwin)) rt::store(b.*row.fields[1], value);
}

template <class T, std::size_t N>
void writeFields(RTDirectStats& b, const RouterSettings& s, const IndexedSetting<T, N>& row, bool) {
    for (std::size_t i = 0; i < N; ++i) rt::store((b.*row.field)[i], (s.*row.member)[i]);
}

void writeAllFields(RTDirectStats& b, const RouterSettings& s, bool reset) {
    for (const auto& row : kRows) std::visit([&](const auto& r) { writeFields(b, s, r, reset); }, row);
}

// --- reset ---

template <class T>
void persistRow(const StorageHandle& storage, const RouterSettings& d, const ScalarSetting<T>& row) {
    persistStored(storage, row.key, d.*row.member);
}

template <class T, std::size_t N>
void persistRow(const StorageHandle& storage, const RouterSettings& d, const IndexedSetting<T, N>& row) {
    for (std::size_t i = 0; i < N; ++i) persistStored(storage, indexedKey(row.key, i).c_str(), (d.*row.member)[i]);
}

// Turns the rows' resetPosition numbers into a list of row indices: positions 2, 0, 1 for rows 0,
// 1, 2 give the order 1, 2, 0. It runs at compile time, where reaching the throw stops the build.
// Because every position must be in range and unused, none can be left out.
consteval std::array<std::size_t, kSettingCount> resetOrder() {
    std::array<std::size_t, kSettingCount> order{};
    std::array<bool, kSettingCount> placed{};
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const std::size_t position = std::visit([](const auto& r) -> std::size_t { return r.resetPosition; }, kRows[i]);
        if (position >= kSettingCount || placed[position]) throw "reset positions must number the rows once each";
        placed[position] = true;
        order[position] = i;
    }
    return order;
}
constexpr auto kResetOrder = resetOrder();

// --- run-time take ---

template <class T>
bool takeRow(const ScalarSetting<T>& row, RouterSettings& s, RTDirectStats& b, const StorageHandle& storage) {
    // Takes one request from the block and returns true only if the setting changed. No request,
    // or one within the tolerance, leaves both the member and storage untouched.
    const auto value = readRequest(b, row);
    if (!value) return false;
    // The comparison is with the value in use, so small steps add up. With a tolerance of 0.1 and
    // 1.0 in use, a request of 1.05 is passed over and a later 1.11 is taken.
    if (!differs(s.*row.member, *value, row.tolerance)) return false;
    s.*row.member = *value;
    persistStored(storage, row.key, *value);
    if constexpr (std::is_same_v<T, U32>)
        if (row.updated) RT_LOG_NOTICE("QuorraToneRT: %s%u", row.updated, *value);
    return true;
}

template <class T, std::size_t N>
bool takeRow(const IndexedSetting<T, N>& row, RouterSettings& s, RTDirectStats& b, const StorageHandle& storage) {
    bool changed = false;
    for (std::size_t i = 0; i < N; ++i) {
        T& field = (b.*row.field)[i];
        // The field is read once, and both the check and the write-back work from that copy, since
        // another process may change it meanwhile.
        const T read = rt::load(field);
        const auto value = row.request(read, i);
        if (!value) continue;
        // Puts the corrected value into the field only if it still holds what was read, so a newer
        // request is not overwritten. This comes before the comparison, so the field is corrected
        // even when the setting itself does not change.
        if (row.writeBack) rt::writeBackIfUnchanged(field, read, *value);
        if (!differs((s.*row.member)[i], *value, row.tolerance)) continue;
        (s.*row.member)[i] = *value;
        persistStored(storage, indexedKey(row.key, i).c_str(), *value);
        changed = true;
    }
    return changed;
}

}  // namespace

// Converts a poll count to a hold time at 50 per poll: 10 gives 500 and 119 gives 5950. 0 is
// treated like 1, and everything from 120 up gives 6000, which also keeps the multiplication from
// overflowing.
std::uint32_t lockHoldFromConsecutivePolls(std::uint32_t polls) {
    if (polls == 0) return 50;
    if (polls < 120) return polls * 50;
    return 6000;
}

// Returns nothing when the old key is missing, so a caller can tell that from a stored count of 0,
// which gives 50.
std::optional<std::uint32_t> rules::lockHoldFromLegacyPolls(const StorageHandle& storage) {
    U32 polls = 0;
    if (!LoadPersistedUInt32(storage, "LockEnterConsecutivePolls", &polls)) return std::nullopt;
    return lockHoldFromConsecutivePolls(polls);
}

// Starts from the struct's built-in defaults and changes just the members that differ after a
// reset, so a plain RouterSettings{} is not the same thing.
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

// Lays the stored values over s and does not clear it first. Returns false with s untouched when
// storage is not ready.
bool loadSettingsFromStorage(RouterSettings& s, const StorageHandle& storage) {
    if (!IsStorageReady(storage)) return false;
    RT_LOG_NOTICE("QuorraToneRT: loading persisted settings from storage");
    for (const auto& row : kRows) std::visit([&](const auto& r) { loadRow(s, storage, r); }, row);
    return true;
}

void seedBlockFromSettings(RTDirectStats& stats, const RouterSettings& s) {
    writeAllFields(stats, s, /*reset=*/false);
    // The legacy phase-only flag stands for router mode 1.
    const U32 phaseOnly = s.routerMode == 1 ? 1u : 0u;
    rt::store(stats.routerPhaseOnlyModeRequest, phaseOnly);
    rt::store(stats.routerPhaseOnlyModeEffective, phaseOnly);
    // The mode already in the block is kept if it lies in 0 to 3; a larger one, such as 7, becomes
    // 1. Both fields then agree.
    U32 pllMode = rt::load(stats.pllModeRequest);
    if (pllMode > 3) pllMode = 1;
    rt::store(stats.pllModeRequest, pllMode);
    rt::store(stats.pllModeEffective, pllMode);
}

// Writes every row's key in the order given by resetPosition, which need not be the order of the
// table.
void persistDefaultKeys(const StorageHandle& storage, const RouterSettings& d) {
    for (const std::size_t index : kResetOrder) std::visit([&](const auto& r) { persistRow(storage, d, r); }, kRows[index]);
}

void writeDefaultsToBlock(RTDirectStats& st, const RouterSettings& d) {
    // The table's rows go first, so the list below has the last word on any field that both write.
    writeAllFields(st, d, /*reset=*/true);
    // State reset with the settings that has no key of its own.
    const std::pair<U32 RTDirectStats::*, U32> fields[] = {
        {&RTDirectStats::routerSnapOutputOffsetFramesRequest, d.routerSnapOutputOffsetFrames},
        {&RTDirectStats::routerSnapOutputOffsetFramesEffective, d.routerSnapOutputOffsetFrames},
        {&RTDirectStats::routerSnapIngressOffsetFramesRequest, d.routerSnapIngressOffsetFrames},
        {&RTDirectStats::routerSnapIngressOffsetFramesEffective, d.routerSnapIngressOffsetFrames},
        {&RTDirectStats::routerPhaseOnlyModeRequest, d.routerPhaseOnlyMode},
        {&RTDirectStats::routerPhaseOnlyModeEffective, d.routerPhaseOnlyMode},
        {&RTDirectStats::observedPowerSavingEnabled, d.idleTimeout != 0 ? 1u : 0u},
        {&RTDirectStats::virtualBufferFramesTarget, 0u},
        {&RTDirectStats::publishChunkFramesRequest, 16u},
    };
    for (const auto& [field, value] : fields) rt::store(st.*field, value);
}

// Handles only the rows assigned to this step, which lets the caller take groups of settings at
// different points. Whether anything changed is not reported; takeRequest gives that for a single
// row.
void takeRequests(TakeStep step, RouterSettings& s, RTDirectStats& block, const StorageHandle& storage) {
    for (const auto& row : kRows)
        std::visit(
            [&](const auto& r) {
                if (r.take == step) takeRow(r, s, block, storage);
            },
            row);
}

// Takes this one row whatever step it is assigned to.
bool takeRequest(const U32Setting& row, RouterSettings& s, RTDirectStats& block, const StorageHandle& storage) {
    return takeRow(row, s, block, storage);
}

}  // namespace driver::router
