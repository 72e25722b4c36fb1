// The router's settings in host storage: loading them, the learned warm-start ratio, and the
// reset to runtime defaults.

#include <cmath>
#include <cstring>

#include "driver/log/DriverLog.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "platform/clock/Clock.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"

using namespace driver::router;

void DriverDirectOutputRouter::loadPersistedSettings() {
    // With storage unavailable, the settings in use, the applied copy and the block all stay as
    // they are.
    if (!loadSettingsFromStorage(settings_, storage_)) return;
    renderState.applied.storeFrom(settings_);
    if (statsBlock_) seedBlockFromSettings(*statsBlock_, settings_);
}

// Saves the learned rate scalar once the phase lock has held for 10 s, under a key made from the
// device UID and sample rate. It is meant to be called repeatedly: each call moves the timer on or
// restarts it, and most conditions simply end the call.
void DriverDirectOutputRouter::persistLearnedScalarIfStable() {
    if (statsBlock_ == nullptr) return;
    RTDirectStats& s = *statsBlock_;
    const std::string uid = rt::readString(s.outputDeviceUid);
    if (uid.empty() || rt::load(s.pllLearningEnabledRequest) == 0) return;

    const std::int64_t now = platform::clock().steadyNanos();
    // Status 0 is the locked state; any other value restarts the 10 s from the next locked call.
    if (rt::load(s.phaseLockStatus) != 0) {
        learnedLockedSince = kUnsetTime;
        return;
    }
    if (learnedLockedSince == kUnsetTime) learnedLockedSince = now;
    constexpr std::int64_t kStableNs = 10'000'000'000;
    if (now - learnedLockedSince < kStableNs) return;

    const double rate = outputDevice.currentOutputNominalRate.load(std::memory_order_relaxed);
    if (rateInWholeHz(rate) == 0) return;

    const double current = rt::load(s.currentBaseRateScalar);
    // Keeps a NaN or infinite scalar out of storage, from where it could come back as a starting
    // ratio.
    if (!std::isfinite(current)) return;
    constexpr std::int64_t kRepersistNs = 30'000'000'000;
    // Limits the writes. If the last saved value is 1.0000000, then 1.0000001 differs by 1e-7 and
    // waits until 30 s have passed since the last save, while 1.0000005 differs by 5e-7 and is
    // saved without that wait.
    const bool moved = std::fabs(current - learnedLastPersistedValue) > 2e-7;
    const bool stale = learnedLastPersistTime == kUnsetTime || now - learnedLastPersistTime >= kRepersistNs;
    if (!moved && !stale) return;

    const std::string key = warmStartKey(uid, rate);
    PersistDouble(storage_, key.c_str(), current);
    // The block shows what storage really returned, not what was sent to it.
    double readBack = 0;
    if (LoadPersistedDouble(storage_, key.c_str(), &readBack)) {
        rt::store(s.learnedBaseRateScalar, readBack);
        learnedLastPersistedValue = readBack;
    } else {
        RT_LOG_WARNING("QuorraToneRT: [App] Learning readback failed after persist key=%s", key.c_str());
        // Remembering the value despite the failed read keeps the next call from seeing it as
        // moved and writing again straight away.
        learnedLastPersistedValue = current;
    }
    learnedLastPersistTime = now;
    RT_LOG_NOTICE("QuorraToneRT: [App] Persisted stable learned scalar %.12f for key: %s (locked for %llds)", current,
                  key.c_str(), static_cast<long long>((now - learnedLockedSince) / 1'000'000'000));
}

// Resets the settings in use, the applied copy, the block and the stored keys together.
// Unavailable storage is logged, but the reset of the running state still goes ahead.
void DriverDirectOutputRouter::persistRuntimeDefaults() {
    const bool ready = IsStorageReady(storage_);
    if (!ready) RT_LOG_WARNING("QuorraToneRT: default persist requested but driver storage is unavailable");
    // Read before the block is rewritten below, because the default virtual safety offset is taken
    // from it; without a block it is 0.
    const std::uint32_t hardwareSafety = statsBlock_ ? rt::load(statsBlock_->outputHardwareSafetyOffset) : 0u;
    settings_ = RouterSettings::runtimeDefaults(hardwareSafety);
    renderState.applied.storeFrom(settings_);
    if (statsBlock_) writeDefaultsToBlock(*statsBlock_, settings_);
    persistDefaultKeys(storage_, settings_);
    // Raised after the new settings are in place; with release order, a thread that acquires the
    // flag also sees the applied values.
    signals.reprimeRequested.store(true, std::memory_order_release);
    RT_LOG_NOTICE("QuorraToneRT: runtime defaults persisted (storageReady=%d)", ready ? 1 : 0);
}
