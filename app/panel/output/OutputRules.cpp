/*
 * Turns device lists, IDs and names into the orders, marks, titles and menu that the output
 * section shows. The functions keep no state between calls and ask the system nothing, so the same
 * inputs give the same answer. An ID of 0 stands for no device, and an empty optional tells the
 * caller that a rule found nothing to select.
 */
#include "app/panel/output/OutputRules.h"

#include <algorithm>
#include <cstdio>

namespace panel::output {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// kOwnRTPrefix itself begins with kOwnPrefix, so the RT test has to come first or the RT device
// would be ordered among the other own names by bytes alone. "QuorraToneRT" precedes "QuorraTone",
// and both precede "Built-in" although B sorts before Q. Equal names give false both ways, which
// std::sort requires.
bool systemOutputComesBefore(const std::string& a, const std::string& b) {
    const bool aRT = startsWith(a, kOwnRTPrefix), bRT = startsWith(b, kOwnRTPrefix);
    if (aRT != bRT) return aRT;
    const bool aOwn = startsWith(a, kOwnPrefix), bOwn = startsWith(b, kOwnPrefix);
    if (aOwn != bOwn) return aOwn;
    return a < b;
}

void sortSystemOutputs(std::vector<OutputDeviceInfo>& devices) {
    std::sort(devices.begin(), devices.end(), [](const OutputDeviceInfo& a, const OutputDeviceInfo& b) {
        return systemOutputComesBefore(a.name, b.name);
    });
}

std::vector<ChannelPairItem> channelPairItems(std::uint32_t channels) {
    std::vector<ChannelPairItem> items;
    // `i` is the 1-based left channel, and i < channels guarantees that its partner exists. Five
    // channels give i = 1 and 3, so "CH 1-2" with tag 0 and "CH 3-4" with tag 2.
    for (std::uint32_t i = 1; channels >= 2 && i < channels; i += 2) {
        char title[32];
        std::snprintf(title, sizeof title, "CH %u-%u", i, i + 1);
        items.push_back({title, i - 1});
    }
    return items;
}

std::optional<std::uint32_t> selectedChannelPairTag(std::uint32_t channels, std::uint32_t base) {
    // Must precede the unsigned channels - 2, which would wrap to a huge value for 0 or 1.
    if (channels < 2) return std::nullopt;
    // With 5 channels and base 9, min gives 3 and clearing the low bit gives 2, the tag of the
    // last item from channelPairItems. A stored base of 3 on 8 channels becomes 2.
    return std::min(channels - 2, base) & ~std::uint32_t{1};
}

AudioObjectID selectForwardDevice(const std::vector<OutputDeviceInfo>& forward, AudioObjectID preferredID,
                                  const std::optional<std::string>& preferredName, AudioObjectID rtOut) {
    // The ID gets a full pass of its own, so a match late in the list still beats an earlier
    // device that merely shares the preferred name.
    for (const auto& d : forward)
        if (d.id == preferredID) return d.id;
    if (preferredName && !preferredName->empty())
        for (const auto& d : forward)
            if (d.name == *preferredName) return d.id;
    return rtOut;
}

std::string outputStatusText(bool virtualDefault, const std::vector<OutputDeviceInfo>& forward,
                             AudioObjectID selected, std::string_view rtOutName,
                             const std::optional<std::string>& defaultName) {
    std::string name(kNoName);
    if (virtualDefault) {
        for (const auto& d : forward)
            if (d.id == selected) {
                name = d.name;
                break;
            }
        // Reached when `selected` is not in `forward`, which can happen because
        // selectForwardDevice returns rtOut without looking it up.
        if (name == kNoName && !rtOutName.empty()) name = std::string(rtOutName);
    } else if (defaultName) {
        name = *defaultName;
    }
    return name + (virtualDefault ? "（QuorraTone）" : "（Direct）");
}

std::string compactOutputTitle(std::string_view name, std::string_view mode) {
    std::string title = "▼ ";
    title += name.empty() ? kNoName : name;
    title += "（";
    title += mode;
    title += "）";
    return title;
}

std::optional<std::vector<bool>> forwardMarksForName(const std::vector<ForwardButton>& buttons,
                                                     const std::optional<std::string>& name) {
    // nullopt means "use forwardMarksForTarget instead", unlike a vector of false, which would
    // clear the buttons. Buttons sharing the title are all marked.
    if (!name || name->empty()) return std::nullopt;
    std::vector<bool> marks;
    bool named = false;
    for (const auto& b : buttons) {
        marks.push_back(b.title == *name);
        named = named || marks.back();
    }
    if (!named) return std::nullopt;
    return marks;
}

std::vector<bool> forwardMarksForTarget(const std::vector<ForwardButton>& buttons, AudioObjectID target,
                                        std::string_view rtOutName) {
    std::vector<bool> marks;
    for (const auto& b : buttons)
        marks.push_back(target != 0 && (b.tag == target || (!rtOutName.empty() && b.title == rtOutName)));
    return marks;
}

CompactMenu compactOutputMenu(const CompactInputs& in) {
    using Kind = CompactItem::Kind;
    // Without the zero test, a missing virtual device and an unknown default output, both 0, would
    // count as a match.
    const bool virtualDefault = in.virtualOutput != 0 && in.defaultOutput == in.virtualOutput;
    CompactMenu menu;
    auto add = [&menu](CompactItem item, bool selected) {
        menu.items.push_back(std::move(item));
        if (selected) menu.selected = menu.items.size() - 1;
    };

    add({Kind::Header, std::string(kSectionQuorraTone), 0, {}, false}, false);
    for (const auto& d : in.forward) {
        // Selected ID, plug-in output and selected name can point at different devices. With
        // devices 5 and 7 listed in that order, selectedID 5 and rtOut 7, both qualify and index 2
        // wins, after the header at 0.
        const bool chosen = d.id == in.selectedID || (in.rtOut != 0 && d.id == in.rtOut) ||
                            (in.selectedName && !in.selectedName->empty() && *in.selectedName == d.name);
        add({Kind::Device, compactOutputTitle(d.name, kSectionQuorraTone), d.id, std::string(kModeQuorraTone), true},
            virtualDefault && chosen);
    }
    add({Kind::Separator, {}, 0, {}, false}, false);
    add({Kind::Header, std::string(kSectionDirect), 0, {}, false}, false);
    for (const auto& d : in.direct) {
        if (startsWith(d.name, kOwnPrefix)) continue;
        add({Kind::Device, compactOutputTitle(d.name, kSectionDirect), d.id, std::string(kModeDirect), true},
            !virtualDefault && d.id == in.defaultOutput);
    }
    // Inserting at the front shifts every index, which is harmless here because nothing has been
    // selected yet.
    if (!menu.selected && !in.displayTitle.empty()) {
        menu.items.insert(menu.items.begin(), CompactItem{Kind::Status, in.displayTitle, 0, {}, false});
        menu.selected = 0;
    }
    return menu;
}

}  // namespace panel::output
