// The output section's rules without a toolkit: the system-output order, the channel pairs, the
// forward mark, the status text and the compact popup's sections.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/panel/output/OutputRules.h"

namespace panel::output {
namespace {

// Keeps the devices' order, so comparing the result also checks the sorting.
std::vector<std::string> names(const std::vector<OutputDeviceInfo>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name);
    return out;
}

TEST(OutputRulesTest, SystemOutputsListTheRTDeviceThenOtherOwnDevicesThenTheRestCaseSensitively) {
    // Plain byte order would not give this list: a space sorts before "R", which would put
    // "QuorraTone Loopback" ahead of "QuorraToneRT Aux". The RT prefix therefore has to rank
    // before the shorter one. Within the remaining names, capitals come before small letters, so
    // "USB Audio Interface" precedes "aux headphones".
    const std::vector<std::string> expected = {
        "QuorraToneRT",        "QuorraToneRT Aux",  "QuorraTone Loopback", "QuorraTonex",
        "Built-in Speakers",   "HDMI",              "USB Audio Interface", "aux headphones",
        "quorratone lower-case",  // the prefixes are case-sensitive too
    };
    std::vector<OutputDeviceInfo> devices;
    for (std::size_t i = 0; i < expected.size(); ++i)
        devices.push_back({static_cast<AudioObjectID>(10 + i), expected[i], {}});
    // A fixed seed repeats the same shuffles on every run, so a failing round can be reproduced.
    std::mt19937 shuffle(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(devices.begin(), devices.end(), shuffle);
        sortSystemOutputs(devices);
        EXPECT_EQ(names(devices), expected) << "round " << round;
    }
    // A strict order: equal names never come before each other.
    EXPECT_FALSE(systemOutputComesBefore("QuorraToneRT", "QuorraToneRT"));
    // "HDMI" has no own prefix, so the strictness is checked for both groups of names; std::sort
    // has undefined behaviour with a comparison that puts an element before itself.
    EXPECT_FALSE(systemOutputComesBefore("HDMI", "HDMI"));
}

// With 5 channels the complete pairs start at 0 and 2, so a stored base of 7 comes down to 2. With
// 6 channels a base of 3 lies inside the pair that starts at 2. The largest 32-bit base must also
// end at the last pair, which arithmetic that adds to it before clamping would miss by wrapping
// round to a small number.
TEST(OutputRulesTest, ChannelPairsCoverEveryCompletePairAndSelectTheStoredBaseClampedAndEven) {
    struct Case {
        // Bases and tags count channels from 0 while titles count from 1, so tag 2 belongs to "CH
        // 3-4".
        std::uint32_t channels, base;
        std::vector<std::string> titles;
        std::vector<std::uint32_t> tags;
        // Empty when there is no complete pair, which differs from 0, the tag of the first pair.
        std::optional<std::uint32_t> selected;
    };
    const Case cases[] = {
        {0, 7, {}, {}, std::nullopt},
        {1, 0, {}, {}, std::nullopt},
        {2, 7, {"CH 1-2"}, {0}, 0},
        {3, 7, {"CH 1-2"}, {0}, 0},  // the odd last channel gets no item
        {5, 7, {"CH 1-2", "CH 3-4"}, {0, 2}, 2},
        {6, 7, {"CH 1-2", "CH 3-4", "CH 5-6"}, {0, 2, 4}, 4},
        {6, 3, {"CH 1-2", "CH 3-4", "CH 5-6"}, {0, 2, 4}, 2},  // an odd base falls to its pair
        {8, 0, {"CH 1-2", "CH 3-4", "CH 5-6", "CH 7-8"}, {0, 2, 4, 6}, 0},
        {4, 0xFFFFFFFFu, {"CH 1-2", "CH 3-4"}, {0, 2}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, base " << c.base);
        std::vector<std::string> titles;
        std::vector<std::uint32_t> tags;
        for (const auto& item : channelPairItems(c.channels)) {
            titles.push_back(item.title);
            tags.push_back(item.tag);
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(selectedChannelPairTag(c.channels, c.base), c.selected);
        // The two functions are called separately, so this checks that the selected tag is one the
        // popup really offers.
        if (c.selected) {
            EXPECT_NE(std::find(tags.begin(), tags.end(), *c.selected), tags.end());
        }
    }
}

// Not in alphabetical order, since HDMI follows USB; a rule that sorted this list would show up in
// the menu tests.
const std::vector<OutputDeviceInfo> kForward = {
    {31, "Built-in Speakers", "sp"}, {32, "USB Audio Interface", "usb"}, {33, "HDMI", "hdmi"}};

// In the first case the three sources point to different devices: the ID to 33, the name to 32 and
// the plug-in's output to 31. The result therefore tells which source won. An empty name counts as
// no name, and 0 stands for no device.
TEST(OutputRulesTest, TheForwardMarkFallsFromThePreferredIDToItsNameToThePlugInsOutput) {
    struct Case {
        const char* what;
        AudioObjectID preferredID;
        std::optional<std::string> preferredName;
        AudioObjectID rtOut, expected;
    };
    const Case cases[] = {
        {"listed preferred ID", 33, "USB Audio Interface", 31, 33},
        {"unplugged: its name", 99, "USB Audio Interface", 31, 32},
        {"unplugged, name gone: the plug-in's output", 99, "Gone", 31, 31},
        {"no name: the plug-in's output", 99, std::nullopt, 33, 33},
        {"empty name: the plug-in's output", 99, "", 32, 32},
        {"nothing known", 99, "Gone", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selectForwardDevice(kForward, c.preferredID, c.preferredName, c.rtOut), c.expected) << c.what;
}

// Each case also fills in values the chosen road must ignore. The direct cases carry a forward
// selection of 32 and the output name "HDMI", yet only the default device's name may appear. On
// the virtual road the default name "QuorraToneRT" must not appear. A missing name on either road
// becomes "-".
TEST(OutputRulesTest, TheStatusNamesTheForwardDeviceOnTheVirtualRoadAndTheDefaultDeviceOtherwise) {
    struct Case {
        const char* what;
        bool virtualDefault;
        AudioObjectID selected;
        std::string rtOutName;
        std::optional<std::string> defaultName;
        std::string expected;
    };
    const Case cases[] = {
        {"virtual road: the forward selection", true, 32, "HDMI", "QuorraToneRT", "USB Audio Interface（QuorraTone）"},
        {"virtual road, nothing marked: the plug-in's output", true, 0, "HDMI", "QuorraToneRT", "HDMI（QuorraTone）"},
        {"virtual road, nothing known", true, 0, "", "QuorraToneRT", "-（QuorraTone）"},
        {"direct: the default device", false, 32, "HDMI", "Built-in Speakers", "Built-in Speakers（Direct）"},
        {"direct, default not listed", false, 32, "HDMI", std::nullopt, "-（Direct）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outputStatusText(c.virtualDefault, kForward, c.selected, c.rtOutName, c.defaultName), c.expected)
            << c.what;
}

// The text begins with the arrow in both cases, and an empty device name turns into "-" so the
// title never has a gap.
TEST(OutputRulesTest, CompactTitlesCarryTheModeInFullWidthParentheses) {
    EXPECT_EQ(compactOutputTitle("HDMI", "Direct"), "▼ HDMI（Direct）");
    EXPECT_EQ(compactOutputTitle("", "QuorraTone"), "▼ -（QuorraTone）");
}

TEST(OutputRulesTest, ForwardMarksFollowTheNameWhenAButtonHasItElseTheTarget) {
    // The marks come back as one flag per button, in this order.
    const std::vector<ForwardButton> buttons = {{"Built-in Speakers", 31}, {"USB Audio Interface", 32}, {"HDMI", 33}};
    // An empty result means the name decided nothing, which a caller can tell apart from a list
    // with no button marked.
    EXPECT_EQ(forwardMarksForName(buttons, std::string("HDMI")), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(forwardMarksForName(buttons, std::string("Gone")), std::nullopt);
    EXPECT_EQ(forwardMarksForName(buttons, std::string()), std::nullopt);
    EXPECT_EQ(forwardMarksForName(buttons, std::nullopt), std::nullopt);

    // The ID alone is enough; an empty name marks nothing extra.
    EXPECT_EQ(forwardMarksForTarget(buttons, 32, ""), (std::vector<bool>{false, true, false}));
    // The plug-in's output name also marks a button whose ID changed (re-plugged).
    EXPECT_EQ(forwardMarksForTarget(buttons, 77, "HDMI"), (std::vector<bool>{false, false, true}));
    // Target 0 means there is no output, so the name is not consulted even though a button carries
    // it.
    EXPECT_EQ(forwardMarksForTarget(buttons, 0, "HDMI"), (std::vector<bool>{false, false, false}));
}

// The menu as "kind title [tag mode] (enabled)" lines with the selected one starred.
std::vector<std::string> describe(const CompactMenu& menu) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        const auto& it = menu.items[i];
        // An empty optional never equals an index, so a menu without a selection gets no star.
        std::string line = menu.selected == i ? "* " : "  ";
        switch (it.kind) {
            case CompactItem::Kind::Header: line += "header " + it.title; break;
            case CompactItem::Kind::Separator: line += "---"; break;
            case CompactItem::Kind::Status: line += "status " + it.title; break;
            case CompactItem::Kind::Device: line += it.title + " " + std::to_string(it.tag) + " " + it.mode; break;
        }
        // Only device items may be enabled. A wrong state is written into the line, so the plain
        // text comparison in each test fails on it too.
        if (it.enabled != (it.kind == CompactItem::Kind::Device)) line += " (wrong enabled state)";
        out.push_back(line);
    }
    return out;
}

// Differs from every ID in the forward list, so a match on the virtual device cannot be confused
// with a forward match.
constexpr AudioObjectID kVirtual = 20;
// A baseline that each test completes with its own default output and selection. The direct list
// holds the two own devices besides the forward ones, so the menu has something to filter out.
CompactInputs machine() {
    CompactInputs in;
    in.forward = kForward;
    in.direct = {{kVirtual, "QuorraToneRT", "rt"}, {21, "QuorraTone Loopback", "lb"}};
    in.direct.insert(in.direct.end(), kForward.begin(), kForward.end());
    in.virtualOutput = kVirtual;
    in.displayTitle = "USB Audio Interface（QuorraTone）";
    return in;
}

// Because the default is the virtual device, the mark belongs in the QuorraTone section, and ID 32
// picks the second device there. The same ID also occurs under Direct and must stay unmarked. The
// display title is set but does not show up, as an item is already selected.
TEST(OutputRulesTest, TheCompactPopupHasAQuorraToneSectionThenADirectSectionWithoutOwnDevices) {
    auto in = machine();
    in.defaultOutput = kVirtual;
    in.selectedID = 32;
    EXPECT_EQ(describe(compactOutputMenu(in)), (std::vector<std::string>{
                                                   "  header QuorraTone",
                                                   "  ▼ Built-in Speakers（QuorraTone） 31 qtrt",
                                                   "* ▼ USB Audio Interface（QuorraTone） 32 qtrt",
                                                   "  ▼ HDMI（QuorraTone） 33 qtrt",
                                                   "  ---",
                                                   "  header Direct",
                                                   "  ▼ Built-in Speakers（Direct） 31 direct",
                                                   "  ▼ USB Audio Interface（Direct） 32 direct",
                                                   "  ▼ HDMI（Direct） 33 direct",
                                               }));
}

TEST(OutputRulesTest, TheCompactPopupMarksTheRightItem) {
    struct Case {
        const char* what;
        AudioObjectID defaultOutput, virtualOutput, rtOut, selectedID;
        std::optional<std::string> selectedName;
        // Index 0 is the first header, 4 the separator and 5 the second header, which leaves 1 to
        // 3 and 6 to 8 for devices. When both 31 and 33 qualify, item 1 is marked first and item 3
        // then replaces it. With 32 as the default, the Direct item at 7 wins although the other
        // fields point to 31 and 33.
        std::optional<std::size_t> selected;  // index in the menu without a status item
    };
    // Indices: 1..3 the QuorraTone items (31, 32, 33), 6..8 the Direct items (31, 32, 33).
    const Case cases[] = {
        {"virtual default, by the selected ID", kVirtual, kVirtual, 0, 31, std::nullopt, 1},
        {"virtual default, by the plug-in's output", kVirtual, kVirtual, 33, 0, std::nullopt, 3},
        {"virtual default, by the selected name", kVirtual, kVirtual, 0, 0, "USB Audio Interface", 2},
        {"several qualify: the last added stays", kVirtual, kVirtual, 33, 31, std::nullopt, 3},
        {"another default: its Direct item", 32, kVirtual, 33, 31, "HDMI", 7},
        {"the virtual device not found by name: Direct", kVirtual, 0, 33, 31, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = machine();
        // Without a title no status item can be put in front, so the indices also hold for the
        // case that selects nothing.
        in.displayTitle.clear();
        in.defaultOutput = c.defaultOutput;
        in.virtualOutput = c.virtualOutput;
        in.rtOut = c.rtOut;
        in.selectedID = c.selectedID;
        in.selectedName = c.selectedName;
        const auto menu = compactOutputMenu(in);
        // Two headers, a separator and three devices in each section.
        ASSERT_EQ(menu.items.size(), 9u);
        EXPECT_EQ(menu.selected, c.selected);
    }

    // A default device the name rule does not recognise as own is offered, and marked, as Direct.
    auto in = machine();
    // The name has no own prefix, so the filter lets it through to the Direct section; with the
    // virtual ID at 0 the default counts as an ordinary device.
    in.direct.push_back({40, "Renamed Virtual", "rt2"});
    in.defaultOutput = 40;
    in.virtualOutput = 0;
    const auto menu = compactOutputMenu(in);
    // Has to stop the test, because the next lines dereference the selection.
    ASSERT_TRUE(menu.selected);
    EXPECT_EQ(menu.items[*menu.selected].title, "▼ Renamed Virtual（Direct）");
    EXPECT_EQ(menu.items[*menu.selected].mode, kModeDirect);
}

TEST(OutputRulesTest, WithoutASelectedItemTheStatusIsShownFirstAndWithoutDevicesOnlyTheSections) {
    CompactInputs empty;
    // Both headers and the separator stay even with no devices. The title is empty too, so no
    // status item is added and nothing is starred.
    EXPECT_EQ(describe(compactOutputMenu(empty)),
              (std::vector<std::string>{"  header QuorraTone", "  ---", "  header Direct"}));
    // A title alone is enough to bring in the status item, which becomes the selected one and
    // moves the rest down by one.
    empty.displayTitle = "-（Direct）";
    EXPECT_EQ(describe(compactOutputMenu(empty)), (std::vector<std::string>{"* status -（Direct）", "  header QuorraTone",
                                                                            "  ---", "  header Direct"}));

    auto in = machine();  // the default output is not listed: nothing qualifies
    // 99 is neither the virtual device nor in the direct list, so no section can mark an item
    // although devices are present.
    in.defaultOutput = 99;
    const auto menu = compactOutputMenu(in);
    ASSERT_EQ(menu.selected, std::optional<std::size_t>(0));
    EXPECT_EQ(menu.items[0].kind, CompactItem::Kind::Status);
    EXPECT_EQ(menu.items[0].title, in.displayTitle);
    // Selected but disabled: the popup displays the text without offering it as a choice.
    EXPECT_FALSE(menu.items[0].enabled);
}

}  // namespace
}  // namespace panel::output
