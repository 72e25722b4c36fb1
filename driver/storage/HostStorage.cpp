/*
 * Converts settings to and from the integers and strings that the host stores. Numeric loads go
 * through readRaw and then a range check or a decoder, while saves encode first and write only if
 * an encoding exists. Both directions depend on IsStorageReady, so a load can fail early on and
 * succeed later once a host is attached. A failed numeric load leaves the caller's output
 * untouched, so a default placed there beforehand survives.
 */
#include "driver/storage/HostStorage.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "driver/log/DriverLog.h"

namespace driver::storage {
namespace {

// A null key, storage that is not ready and a missing entry all give nullopt, so callers cannot
// tell them apart.
std::optional<std::int64_t> readRaw(const StorageHandle& storage, const char* key) {
    if (key == nullptr || !IsStorageReady(storage)) return std::nullopt;
    const auto [value, found] = storage->ReadInt(key);
    if (!found) return std::nullopt;
    return value;
}

void writeRaw(const StorageHandle& storage, const char* key, std::int64_t value) {
    if (key == nullptr || !IsStorageReady(storage)) return;
    storage->WriteInt(key, value);
}

// Casting a double outside the int64 range is undefined behaviour, hence the limits before the
// cast. NaN would pass both comparisons, so callers must exclude it first.
std::int64_t saturate(double v) {
    constexpr double kMax = 9.2233720368547748e18;  // largest double below 2^63
    if (v >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (v <= -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

// Widened to double before scaling; 0.125 becomes 12.5 and is stored as 13, and -0.125 as -13.
std::optional<std::int64_t> encodeFloatX100(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    return saturate(std::round(static_cast<double>(value) * 100.0));
}

// A finite input can still overflow in the multiplication: 1e300 turns into infinity, which
// saturate() maps to the int64 maximum.
std::optional<std::int64_t> encodeDoubleX1e12(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return saturate(std::trunc(value * 1e12 + 0.5));
}

float decodeFloatX100(std::int64_t raw) { return static_cast<float>(raw) / 100.0f; }
double decodeDoubleX1e12(std::int64_t raw) { return static_cast<double>(raw) / 1e12; }

bool IsStorageReady(const StorageHandle& storage) {
    // The order matters, as each test guards the dereference in the next one.
    return storage && storage->GetContext() &&
           storage->GetContext()->host.load(std::memory_order_acquire) != nullptr;
}

bool LoadPersistedUInt32(const StorageHandle& storage, const char* key, std::uint32_t* out) {
    if (out == nullptr) return false;
    const auto raw = readRaw(storage, key);
    // An out-of-range value is refused, not wrapped: 4294967296 would otherwise load as 0.
    if (!raw || *raw < 0 || *raw > std::numeric_limits<std::uint32_t>::max()) return false;
    *out = static_cast<std::uint32_t>(*raw);
    return true;
}

bool LoadPersistedInt32(const StorageHandle& storage, const char* key, std::int32_t* out) {
    if (out == nullptr) return false;
    const auto raw = readRaw(storage, key);
    if (!raw || *raw < std::numeric_limits<std::int32_t>::min() || *raw > std::numeric_limits<std::int32_t>::max())
        return false;
    *out = static_cast<std::int32_t>(*raw);
    return true;
}

bool LoadPersistedFloat(const StorageHandle& storage, const char* key, float* out) {
    if (out == nullptr) return false;
    const auto raw = readRaw(storage, key);
    if (!raw) return false;
    *out = decodeFloatX100(*raw);
    return true;
}

bool LoadPersistedDouble(const StorageHandle& storage, const char* key, double* out) {
    if (out == nullptr) return false;
    const auto raw = readRaw(storage, key);
    if (!raw) return false;
    *out = decodeDoubleX1e12(*raw);
    RT_LOG_NOTICE("QuorraToneRT: [Storage] Loaded double %.12f from key: %s (raw=%lld)", *out, key,
                  static_cast<long long>(*raw));
    return true;
}

void PersistUInt32(const StorageHandle& storage, const char* key, std::uint32_t value) {
    writeRaw(storage, key, static_cast<std::int64_t>(value));
}

void PersistInt32(const StorageHandle& storage, const char* key, std::int32_t value) {
    writeRaw(storage, key, static_cast<std::int64_t>(value));
}

void PersistFloat(const StorageHandle& storage, const char* key, float value) {
    // A NaN or infinity is dropped, so the value stored earlier stays in place.
    if (const auto raw = encodeFloatX100(value)) writeRaw(storage, key, *raw);
}

void PersistDouble(const StorageHandle& storage, const char* key, double value) {
    // Tested here, not left to writeRaw, so that the log line below appears only when a write was
    // issued.
    if (key == nullptr || !IsStorageReady(storage)) return;
    const auto raw = encodeDoubleX1e12(value);
    if (!raw) return;
    storage->WriteInt(key, *raw);
    RT_LOG_NOTICE("QuorraToneRT: [Storage] Persisted double %.12f to key: %s (raw=%lld)", value, key,
                  static_cast<long long>(*raw));
}

namespace {

// An empty result means absent or not ready; persistString never stores an empty string, so the
// two cases do not clash with a saved value.
std::string loadString(const StorageHandle& storage, const char* key) {
    if (!IsStorageReady(storage)) return {};
    auto [value, found] = storage->ReadString(key);
    return found ? value : std::string();
}

void persistString(const StorageHandle& storage, const char* key, const std::string& value) {
    // An empty value does not erase the entry, so the last non-empty one remains.
    if (value.empty() || !IsStorageReady(storage)) return;
    storage->WriteString(key, value);
}

}  // namespace

std::string LoadPersistedOutputUID(const StorageHandle& storage) { return loadString(storage, kLastOutputDeviceUIDKey); }
std::string LoadPersistedOutputName(const StorageHandle& storage) { return loadString(storage, kLastOutputDeviceNameKey); }
void PersistOutputUID(const StorageHandle& storage, const std::string& uid) { persistString(storage, kLastOutputDeviceUIDKey, uid); }
void PersistOutputName(const StorageHandle& storage, const std::string& name) { persistString(storage, kLastOutputDeviceNameKey, name); }

std::uint32_t rateInWholeHz(double rateHz) {
    // Written as a negated comparison because every ordered comparison with NaN is false.
    if (!(rateHz > 0.0)) return 0;  // also NaN
    // Keeps the cast below within the 32-bit range.
    if (rateHz >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(rateHz + 0.5);
}

// UID "A" at 47999.6 Hz gives "WarmStart_PPM_A@48000", so rates that round to the same whole
// number share one entry.
std::string warmStartKey(const std::string& outputUid, double rateHz) {
    char key[512];
    std::snprintf(key, sizeof key, "%s%s@%u", "WarmStart_PPM_", outputUid.c_str(), rateInWholeHz(rateHz));
    return key;
}

}  // namespace driver::storage
