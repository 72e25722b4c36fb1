#pragma once
// The plug-in's access to the host's per-plug-in storage (the router's settings, the device's
// warm-start ratio). Every value is kept as a signed 64-bit
// integer (u32 zero-extended, i32 sign-extended, float x100, double x1e12) except the two output
// strings. Storage that is absent or not ready yet reads as nothing and drops writes silently.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/aspl/Storage.h"

namespace driver::storage {

using StorageHandle = std::shared_ptr<aspl::Storage>;

// float x100: round to nearest, halves away from zero; double x1e12: (x * 1e12 + 0.5) truncated
// toward zero. Non-finite values have no encoding; out-of-range ones saturate.
std::optional<std::int64_t> encodeFloatX100(float value);
std::optional<std::int64_t> encodeDoubleX1e12(double value);
float decodeFloatX100(std::int64_t raw);
double decodeDoubleX1e12(std::int64_t raw);

bool IsStorageReady(const StorageHandle& storage);

bool LoadPersistedUInt32(const StorageHandle& storage, const char* key, std::uint32_t* out);
bool LoadPersistedInt32(const StorageHandle& storage, const char* key, std::int32_t* out);
bool LoadPersistedFloat(const StorageHandle& storage, const char* key, float* out);
bool LoadPersistedDouble(const StorageHandle& storage, const char* key, double* out);

void PersistUInt32(const StorageHandle& storage, const char* key, std::uint32_t value);
void PersistInt32(const StorageHandle& storage, const char* key, std::int32_t value);
void PersistFloat(const StorageHandle& storage, const char* key, float value);
void PersistDouble(const StorageHandle& storage, const char* key, double value);

std::string LoadPersistedOutputUID(const StorageHandle& storage);
std::string LoadPersistedOutputName(const StorageHandle& storage);
void PersistOutputUID(const StorageHandle& storage, const std::string& uid);
void PersistOutputName(const StorageHandle& storage, const std::string& name);

inline constexpr const char* kLastOutputDeviceUIDKey = "LastOutputDeviceUID";
inline constexpr const char* kLastOutputDeviceNameKey = "LastOutputDeviceName";

// A nominal rate rounded to whole Hz; 0 for a rate that is not positive or not a number.
std::uint32_t rateInWholeHz(double rateHz);

// "WarmStart_PPM_" + UID + "@" + the rate rounded to whole Hz.
std::string warmStartKey(const std::string& outputUid, double rateHz);

}  // namespace driver::storage
