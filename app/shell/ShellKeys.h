/*
 * Gives each stored shell setting one shared spelling as a compile-time string, next to a standby
 * value for the low-latency setting. Callers pass a name through defaultsKey() on its way to the
 * defaults store, so the constants hold the bare name. Changing a string cuts the shell off from
 * values already stored under the old one.
 */
#pragma once
// The user-defaults keys of the shell, by name ("QuorraTone_" is added when stored, except for
// "SelectedDeviceName").

namespace shell::keys {

inline constexpr const char* SelectedOutputDevice = "SelectedOutputDevice";
// Already the whole stored key: with the prefix added, a lookup would go to a different entry.
inline constexpr const char* SelectedDeviceNameUnprefixed = "SelectedDeviceName";
inline constexpr const char* SelectedOutputDeviceUID = "SelectedOutputDeviceUID";
inline constexpr const char* DesiredDefaultDeviceName = "DesiredDefaultDeviceName";
inline constexpr const char* FineGrainedSteps = "FineGrainedSteps";
inline constexpr const char* FineGrainedStepsAll = "FineGrainedStepsAll";
inline constexpr const char* ShowVirtualDevices = "ShowVirtualDevices";
inline constexpr const char* PinnedWindow = "PinnedWindow";
inline constexpr const char* AlwaysOnTop = "AlwaysOnTop";
inline constexpr const char* LaunchAtLogin = "LaunchAtLogin";
// The string carries RT_ while the constant's name does not; with the prefix the stored key is
// QuorraTone_RT_LowLatencyMode.
inline constexpr const char* LowLatencyMode = "RT_LowLatencyMode";
inline constexpr const char* PhaseTargetFrames = "RT_PhaseTargetFrames";
inline constexpr const char* VirtualBufferFrames = "RT_VirtualBufferFrames";
inline constexpr const char* ManualLanguage = "ManualLanguage";

inline constexpr const char* MirrorLatency = "RT_MirrorLatency";
inline constexpr const char* VirtualSafetyMode = "RT_VirtualSafetyMode";
inline constexpr const char* VirtualLatencyOverrideLatency = "RT_VirtualLatencyOverrideLatency";
inline constexpr const char* VirtualLatencyOverrideSafety = "RT_VirtualLatencyOverrideSafety";
inline constexpr const char* ReportedSafetyOffsetMode = "RT_ReportedSafetyOffsetMode";
inline constexpr const char* ReportedSafetyOffset = "RT_ReportedSafetyOffset";

// The playback standby mode that keeps the virtual device's IO running.
inline constexpr long long kLowLatencyKeep = 2;

}  // namespace shell::keys
