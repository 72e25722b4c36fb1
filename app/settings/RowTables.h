#pragma once
// The engine-setting rows as data: one descriptor per popup row (texts, items and their tags, the
// key, how the row is shown at build, the read-back rule and the action's shape). The controller
// builds, answers and reads back every row from these tables; only the rows that couple several
// controls (the latency block, the fixed target, the strength) have code of their own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/panel/controller/PanelSections.h"

namespace settings {

enum class RowId {
    SampleRate, ClockMode, RateFallback,
    FixedTarget, ReportedLat, ReportedSaf, SafOffset,
    RouterMode, VirtualBuffer, DeviceBuffer,
    ClockPath, PllEnable, PllLearning, PllRate, PllPhase, PllStrength,
    PhaseOverlap, PublishChunk, PlaybackStandby, PhaseTarget, LatencySnap, CapAutoLead, ConcealThreshold,
};

enum class FieldId { FixedTarget, CustomLatency, CustomSafety, SafetyOffset, PllStrength, LockStableHold, OutputSwitchHold };

// Where a row goes: the groups of Advanced Settings (separated by bars) and the two Experimental groups.
enum class Group { Rate, Latency, Router, Sync, Experimental, ExperimentalServo };

enum class ItemText {
    Plain,       // `english` as it stands
    Localized,   // `key`, `english` beside it
    Samples,     // "FORMAT_SAMPLES" ("%u samples") filled with the tag
    RawSamples,  // "%u samples", not localized
    PlusSamples, // "+%ld samples", not localized
};

struct Item {
    std::int64_t tag;
    ItemText text;
    const char* key = nullptr;
    const char* english = nullptr;
};

enum class BuildSource { StoredKey, DriverFirst, DriverOnly };
// What the read-back does with the key: nothing, always writes it, or only when an item has the value.
enum class KeyRule { NoReadBack, NoKey, Always, WhenItem };
enum class Hold { None, PllMode, LatencyStrategy, MirrorLatency };
enum class TooltipOn { Label, Control, Both };

enum class Action {
    Generic,       // key = tag, setter(tag), then the optional reattach and synchronize
    HostStamped,   // setter(tag), the panel's stamp, key = tag, synchronize
    RouterMode, VirtualBuffer, DeviceBuffer, ClockPath, PllSwitch, PllStrength,
    FixedTarget, ReportedLatency, PlaybackStandby, PhaseTarget,
};

struct PopupRow {
    RowId id;
    Group group;
    const char* titleKey;
    const char* titleEnglish;
    const char* tooltipKey;  // nullptr: the tooltip is English only
    const char* tooltipEnglish;
    TooltipOn tooltipOn;
    int width;
    std::vector<Item> items;
    const char* key;          // nullptr: the setting lives in the plug-in only
    std::int64_t absent;      // shown when neither the plug-in nor the key gives a value
    bool writeAbsent;         // the absent value is also written into the key at build
    BuildSource build;
    std::int64_t (*driver)(); // the plug-in's value in the key's terms (nullptr: none)
    std::int64_t (*shown)(std::int64_t value);  // stored value → tag to select (nullptr: as is)
    std::optional<std::int64_t> fallback;       // when no item has the tag; nullopt leaves the first item
    KeyRule readBack;
    Hold hold;
    Action action;
    bool (*setter)(std::uint32_t) = nullptr;
    bool (*flagSetter)(bool) = nullptr;
    void (panel::AdvancedSectionHost::*hostStamp)() = nullptr;
    bool reattach = false;
    bool synchronize = false;
};

// Every popup row in build order within its group.
const std::vector<PopupRow>& popupRows();
const PopupRow& popupRow(RowId id);
// The rows the generic read-back serves, in its order.
std::span<const RowId> genericReadBackOrder();

// The sixteen servo coefficients' labels, by index.
extern const char* const kPllTuningLabels[16];

}  // namespace settings
