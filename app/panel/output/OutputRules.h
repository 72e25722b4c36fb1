#pragma once
// The output section's rules, free of any toolkit: the order of the system-output list, the
// channel pairs, which forward device is marked, the status text and the compact popup's items.
// The section's widgets only render what these return.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/DeviceQueries.h"

namespace panel::output {

inline constexpr std::string_view kOwnPrefix = "QuorraTone";
inline constexpr std::string_view kOwnRTPrefix = "QuorraToneRT";
// The compact items' modes (their represented objects) and the texts of their sections.
inline constexpr std::string_view kModeQuorraTone = "qtrt";
inline constexpr std::string_view kModeDirect = "direct";
inline constexpr std::string_view kSectionQuorraTone = "QuorraTone";
inline constexpr std::string_view kSectionDirect = "Direct";
inline constexpr std::string_view kNoName = "-";

// The own devices first (the RT device before any other "QuorraTone" name), then by name,
// byte-wise and so case-sensitive.
bool systemOutputComesBefore(const std::string& a, const std::string& b);
// Unstable on purpose: devices with equal names keep no particular order.
void sortSystemOutputs(std::vector<OutputDeviceInfo>& devices);

struct ChannelPairItem {
    std::string title;  // "CH 1-2"
    std::uint32_t tag;  // the pair's 0-based first channel
};
// One item per complete pair of `channels`; a last odd channel gets none.
std::vector<ChannelPairItem> channelPairItems(std::uint32_t channels);
// The tag to select for the stored `base`, clamped to the last pair and made even; none when
// the device has fewer than two channels.
std::optional<std::uint32_t> selectedChannelPairTag(std::uint32_t channels, std::uint32_t base);

// The forward device to mark: the preferred ID when it is listed, else the first device with
// the preferred name, else the plug-in's output, else 0.
AudioObjectID selectForwardDevice(const std::vector<OutputDeviceInfo>& forward, AudioObjectID preferredID,
                                  const std::optional<std::string>& preferredName, AudioObjectID rtOut);

// The status text: where the sound goes and by which road, "name（QuorraTone）" or "name（Direct）".
// `defaultName` is the name of the listed system default output, if it is listed.
std::string outputStatusText(bool virtualDefault, const std::vector<OutputDeviceInfo>& forward,
                             AudioObjectID selected, std::string_view rtOutName,
                             const std::optional<std::string>& defaultName);

// "▼ name（mode）", "-" for an empty name.
std::string compactOutputTitle(std::string_view name, std::string_view mode);

// The forward buttons' new marks: by title when `name` names a button, else by `target`
// (matched by tag, or by title against the plug-in's output name).
struct ForwardButton {
    std::string title;
    AudioObjectID tag;
};
std::optional<std::vector<bool>> forwardMarksForName(const std::vector<ForwardButton>& buttons,
                                                     const std::optional<std::string>& name);
std::vector<bool> forwardMarksForTarget(const std::vector<ForwardButton>& buttons, AudioObjectID target,
                                        std::string_view rtOutName);

struct CompactItem {
    enum class Kind { Header, Separator, Device, Status };
    Kind kind;
    std::string title;
    AudioObjectID tag = 0;
    std::string mode;  // kModeQuorraTone or kModeDirect for a device item, else empty
    bool enabled = false;
};
struct CompactMenu {
    std::vector<CompactItem> items;
    std::optional<std::size_t> selected;  // index into items
};
struct CompactInputs {
    std::vector<OutputDeviceInfo> forward;  // without the own device
    std::vector<OutputDeviceInfo> direct;   // with the own device
    AudioObjectID defaultOutput = 0;
    AudioObjectID virtualOutput = 0;  // the RT device by name, 0 when none
    AudioObjectID rtOut = 0;          // the plug-in's current output
    AudioObjectID selectedID = 0;
    std::optional<std::string> selectedName;
    std::string displayTitle;  // shown as a disabled first item when nothing is selected
};
// Two sections: play through the virtual device to a device, or make a device the default.
// When several items qualify, the last one stays selected.
CompactMenu compactOutputMenu(const CompactInputs& in);

}  // namespace panel::output
