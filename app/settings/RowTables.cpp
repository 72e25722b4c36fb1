/*
 * Builds, on first use, the fixed list of popup rows that describes the engine settings, and hands
 * out read-only views of it. Small helpers make the item lists, whose integer tags are the setting
 * values or negative markers for choices such as Custom. makeRows puts those items together with a
 * key, an engine getter, a value normaliser and an engine setter where a row has them, so the
 * table holds data and function pointers but applies nothing itself. Callers walk the whole list,
 * look up one row by id, or take the separate order of the rows that are read back generically.
 */
#include "app/settings/RowTables.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "app/engine/EngineClient.h"
#include "app/settings/SettingsRules.h"

namespace settings {

// Position is all that ties a label to its tuning value: index 0 is "Rate Ki" and index 15 "Phase
// Deadband". The controller keeps an array of 16 tuning fields, so a label moved here without its
// value would name the wrong one.
const char* const kPllTuningLabels[16] = {
    "Rate Ki", "Kp Max Fast", "Kp Max Slow", "Rate Clamp Fast", "Rate Clamp Slow", "Phase Ki Fast",
    "Phase Ki Slow", "Phase P Max Fast", "Phase P Max Slow", "Phase Step Fast", "Phase Step Slow",
    "Phase Tau Fast", "Phase Tau Slow", "Added Tau Fast", "Added Tau Slow", "Phase Deadband",
};

namespace {

// These items carry neither a key nor English text, so the tag is all there is to make a title
// from. That suits bare numbers such as 44100 or 256.
std::vector<Item> plain(std::initializer_list<std::int64_t> tags) {
    std::vector<Item> v;
    for (auto t : tags) v.push_back({t, ItemText::Plain, nullptr, nullptr});
    return v;
}
// The items share one format string, and the number comes from the tag: tag 8 with "%u samples"
// gives "8 samples". Use it for non-negative tags only, since the format is unsigned; markers such
// as -1 are added through loc instead.
std::vector<Item> samples(std::initializer_list<std::int64_t> tags, ItemText kind = ItemText::Samples) {
    std::vector<Item> v;
    for (auto t : tags) v.push_back({t, kind, "FORMAT_SAMPLES", "%u samples"});
    return v;
}
// Takes the first list by value so that it can be extended in place; the second is copied after
// it. Order is kept, which is how Auto stays in front of the numbers and Custom behind them.
std::vector<Item> join(std::vector<Item> a, const std::vector<Item>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Item loc(std::int64_t tag, const char* key, const char* english) { return {tag, ItemText::Localized, key, english}; }
// Plain like the items above, but with its own wording, for titles that differ from the tag:
// "0.5x" stands for tag 50. There is no key, so the wording is not translated.
Item text(std::int64_t tag, const char* english) { return {tag, ItemText::Plain, nullptr, english}; }

// The tags are 1 and 0, the same values that flag() yields, so an engine bool converted by flag()
// matches an item directly.
std::vector<Item> onOff() {
    return {loc(1, "RT_SETTING_PLL_ENABLE_ON", "On"), loc(0, "RT_SETTING_PLL_ENABLE_OFF", "Off")};
}
// The two reported popups share these modes, but only Reported Lat passes true and gets the extra
// Follow Fixed Target entry. The tags are shared constants, so code that compares modes should use
// those names and not list positions.
std::vector<Item> reportModes(bool withFixedTarget) {
    std::vector<Item> v{loc(kReportNone, "MENU_RT_MIRROR_MODE_ZERO", "None (0)"),
                        loc(kReportMirror, "MENU_RT_MIRROR_MODE_HARDWARE", "Mirror Device"),
                        loc(kReportCustom, "MENU_CUSTOM", "Custom")};
    if (withFixedTarget) v.push_back(loc(kReportFixedTarget, "MENU_RT_MIRROR_MODE_FIXED_TARGET", "Follow Fixed Target"));
    return v;
}
// AddLatencyReportModeItems: the mode items of the two reported popups.
std::vector<Item> latencySnapItems() {
    std::vector<Item> v;
    // Both ends are included, so the list has 257 items: 0, 2, 4 up to 512. An odd value such as 7
    // has no item.
    for (std::int64_t n = 0; n <= 512; n += 2) v.push_back({n, ItemText::RawSamples, nullptr, "%u samples"});
    return v;
}

// Widening keeps the unsigned value: 0xFFFFFFFF becomes 4294967295, not -1. A getter whose engine
// value uses all ones as a marker therefore has to map it to a negative tag itself, as Device
// Buffer does.
std::int64_t i64(std::uint32_t v) { return static_cast<std::int64_t>(v); }
std::int64_t flag(bool v) { return v ? 1 : 0; }

std::vector<PopupRow> makeRows() {
    using H = panel::AdvancedSectionHost;
    // Entries are filled by position, so a nullptr in the middle holds a slot open for a later
    // member, and members left off the end take their defaults. A new member in the middle of
    // PopupRow would shift the values in these entries. Rows of one group stand together, in the
    // order given here.
    std::vector<PopupRow> r;
    // clang-format off
    r.push_back({RowId::SampleRate, Group::Rate, "MENU_RT_SAMPLE_RATE", "Sample Rate", nullptr, nullptr, TooltipOn::Label, 100,
        plain({44100, 48000, 88200, 96000, 176400, 192000}),
        key::SampleRateRequest, 0, false, BuildSource::StoredKey, nullptr, nullptr, std::nullopt,
        KeyRule::NoReadBack, Hold::None, Action::HostStamped, QuorraToneRTSetSampleRateRequestHz, nullptr,
        &H::stampSampleRateChange, false, true});
    // Like the other two rows of this group, it pairs an engine setter with a pointer to the
    // host's stamp method. The host object is not known here, so the code that runs the action
    // must supply it when calling through that pointer.
    r.push_back({RowId::ClockMode, Group::Rate, "MENU_RT_CLOCK_MODE", "Clock Mode", nullptr, nullptr, TooltipOn::Label, 150,
        {loc(0, "MENU_RT_CLOCK_MODE_FOLLOW_OUTPUT", "Follow Output"), loc(1, "MENU_RT_CLOCK_MODE_FOLLOW_RT", "Follow RT"),
         loc(2, "MENU_RT_CLOCK_MODE_LOCKED", "Locked")},
        key::ClockMode, 0, false, BuildSource::StoredKey, nullptr, nullptr, std::nullopt,
        KeyRule::NoReadBack, Hold::None, Action::HostStamped, QuorraToneRTSetClockMode, nullptr,
        &H::stampClockModeChange, false, true});
    // The setter and the stamp method belong to the same setting and must be changed together; a
    // mismatched pair could still compile, because the function types do not tell one setting from
    // another.
    r.push_back({RowId::RateFallback, Group::Rate, "MENU_RT_RATE_FALLBACK", "Rate Fallback", nullptr, nullptr, TooltipOn::Label, 150,
        {loc(0, "MENU_RT_RATE_FALLBACK_EXACT", "Exact"), loc(1, "MENU_RT_RATE_FALLBACK_NEAREST", "Nearest")},
        key::RateFallback, 0, false, BuildSource::StoredKey, nullptr, nullptr, std::nullopt,
        KeyRule::NoReadBack, Hold::None, Action::HostStamped, QuorraToneRTSetRateFallbackPolicy, nullptr,
        &H::stampRateFallbackChange, false, true});

    // The latency group's rows are shown and read back by their own code; the tables give items.
    r.push_back({RowId::FixedTarget, Group::Latency, "MENU_RT_FIXED_TARGET", "Fixed Target", "TOOLTIP_RT_FIXED_TARGET",
        "Fixed Cursor target. Auto uses the driver default; Custom accepts 0-4096 samples.", TooltipOn::Label, 94,
        join(join({loc(-1, "MENU_AUTO", "Auto")}, samples({0, 1, 2, 4, 8, 16})), {loc(-2, "MENU_CUSTOM", "Custom")}),
        key::FixedTargetFrames, 0, false, BuildSource::StoredKey, nullptr, nullptr, std::nullopt,
        KeyRule::NoReadBack, Hold::None, Action::FixedTarget});
    // Shares Hold::MirrorLatency with Reported Saf below, so the two popups fall under one hold
    // and not one each. The key starts at 0 here, while the mode key of Reported Saf starts at 1.
    r.push_back({RowId::ReportedLat, Group::Latency, "MENU_RT_REPORTED_LAT", "Reported Lat", "MENU_RT_MIRROR_LATENCY_TOOLTIP",
        nullptr, TooltipOn::Label, 150, reportModes(true),
        key::MirrorLatency, 0, false, BuildSource::StoredKey, nullptr, nullptr, 0,
        KeyRule::NoReadBack, Hold::MirrorLatency, Action::ReportedLatency});
    r.push_back({RowId::ReportedSaf, Group::Latency, "MENU_RT_REPORTED_SAF", "Reported Saf", "MENU_RT_MIRROR_LATENCY_TOOLTIP",
        nullptr, TooltipOn::Label, 150, reportModes(false),
        key::VirtualSafetyMode, 1, false, BuildSource::StoredKey, nullptr, nullptr, 0,
        KeyRule::NoReadBack, Hold::MirrorLatency, Action::ReportedLatency});
    // As with Fixed Target, 0 is a real choice (None), so Auto and Custom need the negative tags
    // -1 and -2. The lambda is called on the spot, because the "+%ld samples" format differs from
    // the one samples() gives; tag 8 becomes "+8 samples".
    r.push_back({RowId::SafOffset, Group::Latency, "MENU_RT_SAF_OFFSET", "Saf Offset", "TOOLTIP_RT_SAF_OFFSET",
        "Added to the reported Saf after the selected mode resolves.", TooltipOn::Label, 150,
        join(join({loc(-1, "MENU_RT_SAF_OFFSET_AUTO_D", "Auto (D)"), loc(0, "MENU_RT_SAF_OFFSET_NONE", "None (0)")},
                  [] { std::vector<Item> v; for (std::int64_t n : {2, 4, 8, 16, 32}) v.push_back({n, ItemText::PlusSamples, nullptr, "+%ld samples"}); return v; }()),
             {loc(-2, "MENU_CUSTOM", "Custom")}),
        key::SafetyOffset, 0, false, BuildSource::StoredKey, nullptr, nullptr, std::nullopt,
        KeyRule::NoReadBack, Hold::None, Action::ReportedLatency});

    // Out-of-range modes fall back to 0, Cap window, on both paths: the getter checks the engine's
    // unsigned value, and the second lambda checks signed values, so it also catches negatives. A
    // 7 gives 0 either way, while 3 is kept. A fifth mode would need both limits raised as well as
    // a new item.
    r.push_back({RowId::RouterMode, Group::Router, "MENU_RT_ROUTER_MODE", "Router Mode", "TOOLTIP_RT_ROUTER_MODE",
        "Experimental router path selection.", TooltipOn::Label, 110,
        {loc(0, "MENU_RT_ROUTER_CAP_WINDOW", "Cap window"), loc(1, "MENU_RT_ROUTER_PHASE_ONLY", "Phase-only"),
         loc(2, "MENU_RT_ROUTER_STOCK_OVERLAP", "Stock overlap"), loc(3, "MENU_RT_ROUTER_TIMELINE_ONLY", "Timeline only")},
        key::RouterMode, 0, false, BuildSource::DriverFirst, [] { auto m = QuorraToneRTRouterMode(); return i64(m > 3 ? 0 : m); },
        [](std::int64_t v) -> std::int64_t { return v >= 4 || v < 0 ? 0 : v; }, 0,
        KeyRule::Always, Hold::None, Action::RouterMode});
    // Here 0 means Auto, since a buffer of no frames is not offered, so the engine's target can
    // serve as the tag without translation: 0 selects Auto and 256 selects "256".
    r.push_back({RowId::VirtualBuffer, Group::Router, "MENU_RT_VIRTUAL_BUFFER", "Virtual Buffer", "TOOLTIP_RT_VIRTUAL_BUFFER",
        "Virtual device buffer. Auto accepts app/CoreAudio buffer requests; numeric values keep the producer-side IO quantum fixed.",
        TooltipOn::Label, 170, join({loc(0, "MENU_AUTO", "Auto")}, plain({16, 32, 64, 128, 256, 512, 1024, 2048, 4096})),
        key::VirtualBufferFrames, 0, false, BuildSource::DriverFirst, [] { return i64(QuorraToneRTVirtualBufferFramesTarget()); },
        nullptr, 0, KeyRule::Always, Hold::None, Action::VirtualBuffer});
    // Two engine values are folded into one tag. If the render-only target is all ones, the result
    // is -1, the Half item, whatever the output target holds; otherwise the output target is used,
    // with 0 for Auto. The render-only test must come first, or Half would show as a plain number
    // or Auto.
    r.push_back({RowId::DeviceBuffer, Group::Router, "MENU_RT_DEVICE_BUFFER", "Device Buffer", "TOOLTIP_RT_DEVICE_BUFFER",
        "Physical output device buffer. Auto lets the device follow external/CoreAudio buffer changes; numeric values request a fixed device buffer.",
        TooltipOn::Label, 110,
        join({loc(0, "MENU_AUTO", "Auto"), loc(-1, "MENU_HALF", "Half")}, plain({16, 32, 64, 128, 256, 512, 1024, 2048})),
        key::OutputBufferFrames, -1, true, BuildSource::DriverFirst,
        [] { return QuorraToneRTRenderOnlyOutputBufferFramesTarget() == 0xFFFFFFFFu ? std::int64_t{-1} : i64(QuorraToneRTOutputBufferFramesTarget()); },
        nullptr, -1, KeyRule::Always, Hold::None, Action::DeviceBuffer});

    // The items are listed as 1, 0, 2, so a tag must never be taken for a list position. A value
    // outside 0 to 2 becomes 1, Hardware Hard Copy; 5 and -1 both end there.
    r.push_back({RowId::ClockPath, Group::Sync, "RT_SETTING_PLL_MODE_TITLE", "Sync Mode", nullptr,
        "Clock Path selection. Smoothed Follow: smooth hardware timing. Hardware Hard Copy: mirror hardware timing as-is. Off: disable clock-path correction.",
        TooltipOn::Label, 180,
        {loc(1, "RT_SETTING_PLL_MODE_COPY", "Hardware Hard Copy"), loc(0, "RT_SETTING_PLL_MODE_STRICT", "Smoothed Follow"),
         loc(2, "RT_SETTING_PLL_MODE_OFF", "Off")},
        key::ClockPath, 1, false, BuildSource::DriverFirst, [] { return i64(QuorraToneRTClockPath()); },
        [](std::int64_t v) -> std::int64_t { return v < 0 || v > 2 ? 1 : v; }, 1,
        KeyRule::WhenItem, Hold::PllMode, Action::ClockPath});
    // The four on/off rows differ only in these members, so they are listed compactly and expanded
    // by the loop below. The lambdas capture nothing, which lets them convert to the plain
    // function pointers stored here.
    struct Switch { RowId id; const char* title; const char* english; const char* tip; const char* key; std::int64_t (*get)(); bool (*set)(bool); };
    const Switch switches[] = {
        {RowId::PllEnable, "RT_SETTING_PLL_ENABLE_TITLE", "PLL Correction", "Enable or disable PLL correction independently from Clock Path.",
         key::PllEnabled, [] { return flag(QuorraToneRTPllEnabled()); }, QuorraToneRTSetPllEnabled},
        {RowId::PllLearning, "RT_SETTING_PLL_LEARNING_TITLE", "PLL Learning",
         "Enable or disable warm-start learning and rate-integral persistence. PLL correction can remain on.",
         key::PllLearningEnabled, [] { return flag(QuorraToneRTPllLearningEnabled()); }, QuorraToneRTSetPllLearningEnabled},
        {RowId::PllRate, "RT_SETTING_PLL_RATE_TITLE", "Rate PLL", "Enable or disable the rate/frequency tracking part of PLL.",
         key::PllRateEnabled, [] { return flag(QuorraToneRTPllRateEnabled()); }, QuorraToneRTSetPllRateEnabled},
        {RowId::PllPhase, "RT_SETTING_PLL_PHASE_TITLE", "Phase PLL", "Enable or disable the phase/added-latency tracking part of PLL.",
         key::PllPhaseEnabled, [] { return flag(QuorraToneRTPllPhaseEnabled()); }, QuorraToneRTSetPllPhaseEnabled},
    };
    // Each switch becomes a full row with the same On/Off items and the shared Hold::PllMode. A
    // nonzero value is reduced to 1, so a stored 5 matches the On item. The bool setter has its
    // own slot after the numeric one, hence the nullptr before s.set.
    for (const auto& s : switches)
        r.push_back({s.id, Group::Sync, s.title, s.english, nullptr, s.tip, TooltipOn::Label, 140, onOff(),
            s.key, 0, false, BuildSource::DriverFirst, s.get, [](std::int64_t v) -> std::int64_t { return v != 0 ? 1 : 0; }, 0,
            KeyRule::Always, Hold::PllMode, Action::PllSwitch, nullptr, s.set});
    // Tags are hundredths of the factor: 25 is 0.25x, 100 is 1x and 800 is 8x. A strength between
    // the presets, such as 150, has no item of its own and needs Custom, tag -1. There is no
    // getter, so this row is absent from the generic read-back list.
    r.push_back({RowId::PllStrength, Group::Sync, "RT_SETTING_PLL_STRENGTH_TITLE", "PLL Strength", nullptr,
        "Scale Rate and Phase PLL coefficients together.", TooltipOn::Label, 140,
        {text(25, "0.25x"), text(50, "0.5x"), text(100, "1x"), text(200, "2x"), text(400, "4x"), text(800, "8x"),
         loc(-1, "MENU_CUSTOM", "Custom")},
        key::PllStrength, 100, false, BuildSource::StoredKey, nullptr, nullptr, -1,
        KeyRule::NoReadBack, Hold::PllMode, Action::PllStrength});

    r.push_back({RowId::PhaseOverlap, Group::Experimental, "MENU_RT_PHASE_OVERLAP", "Phase Overlap", "TOOLTIP_RT_PHASE_OVERLAP",
        "Phase-only overlap/carry prefix. Adds this many samples of protected overlap without changing HostTime.", TooltipOn::Label, 110,
        join({loc(0, "MENU_OFF", "Off")}, samples({4, 6, 8, 10, 12, 16, 24, 32})),
        key::PhaseOnlyOverlap, 0, false, BuildSource::DriverFirst, [] { return i64(QuorraToneRTPhaseOnlyOverlapFrames()); },
        nullptr, 0, KeyRule::WhenItem, Hold::None, Action::Generic, QuorraToneRTSetPhaseOnlyOverlapFrames, nullptr, nullptr, true});
    // This row has no key, which is why its source is DriverOnly and its rule NoKey: the engine's
    // getter is the only place its value can come from. Giving it a key means changing all three
    // together.
    r.push_back({RowId::PublishChunk, Group::Experimental, "MENU_RT_PUBLISH_CHUNK", "Publish Chunk", "TOOLTIP_RT_PUBLISH_CHUNK",
        "Ingress shared-timeline publish granularity for RT experiments", TooltipOn::Control, 112,
        samples({1, 2, 4, 8, 16, 32, 64, 128, 256, 512}),
        nullptr, 4, false, BuildSource::DriverOnly, [] { return i64(QuorraToneRTPublishChunkFrames()); },
        nullptr, 16, KeyRule::NoKey, Hold::None, Action::Generic, QuorraToneRTSetPublishChunkFrames});
    // A value above 2 becomes 1, Standby Only, so 5 does not turn into Normal as it would under
    // the router's rule. No getter is given; the value starts from the stored key.
    r.push_back({RowId::PlaybackStandby, Group::Experimental, "MENU_RT_PLAYBACK_STANDBY", "Playback Standby", "TOOLTIP_RT_PLAYBACK_STANDBY",
        "Choose normal playback, standby only, or low-latency maintain mode.", TooltipOn::Both, 120,
        {loc(0, "MENU_RT_PLAYBACK_STANDBY_NORMAL", "Normal"), loc(1, "MENU_RT_PLAYBACK_STANDBY_STANDBY_ONLY", "Standby Only"),
         loc(2, "MENU_RT_PLAYBACK_STANDBY_LOW_LATENCY", "Keep Low Latency")},
        key::LowLatencyMode, 0, false, BuildSource::StoredKey, nullptr,
        [](std::int64_t v) -> std::int64_t { return v > 2 ? 1 : v; }, 0,
        KeyRule::NoReadBack, Hold::None, Action::PlaybackStandby});
    // The starting value 32 is also one of the items, so the popup has a matching choice before
    // the user picks one. Keep that true if the list changes.
    r.push_back({RowId::PhaseTarget, Group::Experimental, "MENU_RT_PHASE_TARGET", "Phase Target", "TOOLTIP_RT_PHASE_TARGET",
        "Raw callback phase target used by low-latency maintain mode.", TooltipOn::Both, 120,
        samples({12, 16, 24, 32, 40, 48, 64}),
        key::PhaseTargetFrames, 32, false, BuildSource::StoredKey, nullptr, nullptr, 32,
        KeyRule::NoReadBack, Hold::None, Action::PhaseTarget});
    // The getter's number is used as the tag directly, so an even value up to 512 finds its item,
    // for example 8 for the default. The row has its own Hold::LatencyStrategy, separate from the
    // hold of the reported latency rows.
    r.push_back({RowId::LatencySnap, Group::ExperimentalServo, "MENU_RT_LATENCY_STRATEGY", "Latency Snap", nullptr,
        "Controls the buffer margin between producer and consumer. Smaller values (Lunatic/Insane) mean lower latency but require high system stability.",
        TooltipOn::Label, 170, latencySnapItems(),
        key::LatencyStrategy, 8, false, BuildSource::DriverFirst, [] { return i64(QuorraToneRTLatencyStrategy()); },
        nullptr, 8, KeyRule::WhenItem, Hold::LatencyStrategy, Action::Generic, QuorraToneRTSetLatencyStrategy, nullptr, nullptr, true});
    r.push_back({RowId::CapAutoLead, Group::ExperimentalServo, "MENU_RT_CAP_AUTO_LEAD", "Cap Auto Lead", "TOOLTIP_RT_CAP_AUTO_LEAD",
        "Adaptive lead upper limit. 0=OFF, N=up to +N samples.", TooltipOn::Label, 170,
        {loc(0, "MENU_OFF_ZERO", "Off (0)"), text(1, "+1"), text(2, "+2"), text(4, "+4"), text(8, "+8"), text(16, "+16"), text(32, "+32")},
        key::CapAutoLeadMax, 0, false, BuildSource::DriverFirst, [] { return i64(QuorraToneRTCapAutoLeadMaxFrames()); },
        nullptr, 0, KeyRule::WhenItem, Hold::None, Action::Generic, QuorraToneRTSetCapAutoLeadMaxFrames, nullptr, nullptr, true});
    // The starting value 512 is the largest item, not Off: with no stored choice the threshold is
    // at the top of the offered range. Off is tag 0.
    r.push_back({RowId::ConcealThreshold, Group::ExperimentalServo, "MENU_RT_CONCEAL_THRESHOLD", "Conceal Threshold", "TOOLTIP_RT_CONCEAL_THRESHOLD",
        "Render frames below the threshold use 1-sample sliding conceal. At or above the threshold, normal FIFO priority is used.",
        TooltipOn::Label, 170, join({loc(0, "MENU_OFF_ZERO", "Off (0)")}, plain({64, 128, 256, 512})),
        key::ConcealSlidingThreshold, 512, false, BuildSource::DriverFirst, [] { return i64(QuorraToneRTConcealSlidingThresholdFrames()); },
        nullptr, 512, KeyRule::WhenItem, Hold::None, Action::Generic, QuorraToneRTSetConcealSlidingThresholdFrames, nullptr, nullptr, true});
    // clang-format on
    return r;
}

// Lists the rows that have an engine getter, in an order of its own that differs from the table's.
// The rows left out have a null getter, so a row added here needs one first, and a new row with a
// getter is not read back generically until its id is added.
constexpr RowId kGenericReadBack[] = {
    RowId::LatencySnap, RowId::ConcealThreshold, RowId::CapAutoLead, RowId::DeviceBuffer, RowId::VirtualBuffer,
    RowId::RouterMode,  RowId::PhaseOverlap,     RowId::ClockPath,   RowId::PllEnable,    RowId::PublishChunk,
    RowId::PllLearning, RowId::PllRate,          RowId::PllPhase,
};

}  // namespace

const std::vector<PopupRow>& popupRows() {
    // Built on the first call and never changed afterwards, so references to its rows stay valid
    // for later callers. Initialisation of a local static happens once, even if first calls
    // overlap.
    static const std::vector<PopupRow> rows = makeRows();
    return rows;
}

// A linear search by id, so callers do not depend on the order of the table. An id without a row
// is a programming error and throws instead of returning null; a new RowId therefore needs its
// entry in makeRows before it is looked up here.
const PopupRow& popupRow(RowId id) {
    const auto& rows = popupRows();
    const auto it = std::find_if(rows.begin(), rows.end(), [id](const PopupRow& r) { return r.id == id; });
    if (it == rows.end()) throw std::logic_error("no such row");
    return *it;
}

// The span only points at the constant array, which lives as long as the program, so it can be
// kept without copying.
std::span<const RowId> genericReadBackOrder() { return kGenericReadBack; }

}  // namespace settings
