#pragma once
// Names both deliverables agree on: shared objects, semaphores and the virtual device.

#include <string>
#include <string_view>

namespace rt {

inline constexpr std::string_view kDirectStatsShmName = "/QuorraToneRT_DirectStats";
inline constexpr std::string_view kFFTBandsShmName = "/QuorraToneRT_FFTBands";
inline constexpr std::string_view kSharedBufferShmName = "/QuorraToneRT_SharedBuffer";
inline constexpr std::string_view kControlWakeSemName = "/QuorraToneRT_ControlWake";
inline constexpr std::string_view kDeviceConfigWakeSemName = "/QuorraToneRT_DeviceConfigWake";

inline constexpr std::string_view kVirtualDeviceName = "QuorraToneRT";
inline constexpr std::string_view kVirtualDeviceUID = "6F3A8C21-94D7-4B5E-A0C3-7E19D2B84F56";

// Environment variable whose value prefixes every shared name, so parallel test runs and a
// running instance never meet. Empty or unset means no prefix.
inline constexpr const char* kIpcPrefixEnv = "QUORRATONE_IPC_PREFIX";

// The prefix from the environment, reduced to characters that are safe inside a POSIX object
// name: anything outside [A-Za-z0-9._-] becomes '_' (a '/' would change which object is meant).
std::string ipcPrefix();

// `base` is one of the names above ("/Name"); the result is "/" + prefix + "Name".
std::string ipcName(std::string_view base);

}  // namespace rt
