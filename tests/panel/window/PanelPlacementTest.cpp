// Where the panel goes, which stored frames are usable, and the stored frame's string form.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/panel/window/PanelPlacement.h"

namespace {

using namespace panel;

// The main screen (its top 25 points are the menu bar) and one to its right.
const ScreenInfo kMain{Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1055}}};
// Spans x 1920 to 3200 and begins exactly where the main screen ends. Its visible top is 1000, not
// 1055, so a frame placed against the wrong screen differs in y as well as in x.
const ScreenInfo kRight{Rect{{1920, 0}, {1280, 1024}}, Rect{{1920, 0}, {1280, 1000}}};
const ScreenInfo kLeft{Rect{{-1920, 0}, {1920, 1080}}, Rect{{-1920, 0}, {1920, 1080}}};
// Narrower than the 320 points of `kPanel`, so the margins of 8 on both sides cannot hold
// together.
const ScreenInfo kNarrow{Rect{{0, 0}, {300, 800}}, Rect{{0, 0}, {300, 775}}};
const Size kPanel{320, 480};

// The default y of 1055 is the top of `kMain`'s visible frame, so the item fills the menu bar. It
// is 24 wide, which puts its centre at x + 12.
Rect item(double x, double y = 1055) { return Rect{{x, y}, {24, 25}}; }

// An empty `button` stands for a tray without geometry, and then `pointer` decides the screen.
// Cases with a button leave the pointer at the origin.
struct AnchorCase {
    const char* name;
    std::vector<ScreenInfo> screens;
    std::optional<Rect> button;
    Point pointer;
    Size content;
    Rect expected;
};

// GoogleTest finds this by argument-dependent lookup, so a failure names the case instead of
// dumping the bytes of the struct.
void PrintTo(const AnchorCase& c, std::ostream* os) { *os << c.name; }

class AnchorTest : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(AnchorTest, FrameFollowsTheRules) {
    const auto& c = GetParam();
    EXPECT_EQ(popoverFrameForContentSize(c.content, c.button, c.screens, c.pointer), c.expected);
}

// An item at 1890 asks for x = 1890 + 12 - 160 = 1742, but the limit is 1920 - 8 - 320 = 1592. At
// 0 it asks for -148 and gets 8. The tall panel asks for y = 1055 - 1200 - 6 = -151 and also gets
// 8. On `kNarrow` the right limit is 300 - 8 - 320 = -28, below the left margin, so the left
// margin must be applied last. On `kRight`, 3022 is cut to 3200 - 8 - 320 = 2872.
INSTANTIATE_TEST_SUITE_P(
    StatusItem, AnchorTest,
    ::testing::Values(
        // x = 1500 + 12 - 160, y = 1055 - 480 - 6
        AnchorCase{"CentredSixPointsBelow", {kMain}, item(1500), {}, kPanel, Rect{{1352, 569}, kPanel}},
        AnchorCase{"RightEdgeStaysEightInside", {kMain}, item(1890), {}, kPanel, Rect{{1592, 569}, kPanel}},
        AnchorCase{"LeftEdgeStaysEightInside", {kMain}, item(0), {}, kPanel, Rect{{8, 569}, kPanel}},
        AnchorCase{"TallPanelStopsEightAboveTheBottom", {kMain}, item(1500), {}, Size{320, 1200},
                   Rect{{1352, 8}, {320, 1200}}},
        AnchorCase{"WiderThanTheScreenTheLeftMarginWins", {kNarrow}, Rect{{150, 775}, {20, 25}}, {}, kPanel,
                   Rect{{8, 289}, kPanel}},
        AnchorCase{"HalfPointsRoundUp", {kMain}, item(1500.5), {}, kPanel, Rect{{1353, 569}, kPanel}},
        // -600.5 + 12 - 160 = -748.5: away from zero, not towards +inf
        AnchorCase{"NegativeHalfPointsRoundAwayFromZero", {kMain, kLeft}, item(-600.5), {}, kPanel,
                   Rect{{-749, 569}, kPanel}},
        AnchorCase{"ItemOnTheSecondScreenClampsThere", {kMain, kRight}, Rect{{3170, 1000}, {24, 24}}, {}, kPanel,
                   Rect{{2872, 514}, kPanel}},
        AnchorCase{"ItemOnNoScreenUsesTheMainScreen", {kMain, kRight}, item(5000), {}, kPanel,
                   Rect{{1592, 569}, kPanel}}),
    [](const auto& p) { return std::string(p.param.name); });

// Trays that give no geometry: under the top-right corner of the screen holding the pointer.
INSTANTIATE_TEST_SUITE_P(
    NoItemGeometry, AnchorTest,
    ::testing::Values(
        AnchorCase{"PointerOnTheMainScreen", {kMain, kRight}, std::nullopt, {900, 500}, kPanel,
                   Rect{{1592, 567}, kPanel}},
        AnchorCase{"PointerOnTheSecondScreen", {kMain, kRight}, std::nullopt, {2500, 300}, kPanel,
                   Rect{{2872, 512}, kPanel}},
        AnchorCase{"PointerOnNoScreen", {kMain, kRight}, std::nullopt, {-50, -50}, kPanel, Rect{{1592, 567}, kPanel}},
        AnchorCase{"TallPanelStopsEightAboveTheBottom", {kMain}, std::nullopt, {900, 500}, Size{320, 1200},
                   Rect{{1592, 8}, {320, 1200}}},
        AnchorCase{"NoScreenAtAll", {}, std::nullopt, {900, 500}, kPanel, Rect{{0, 0}, kPanel}}),
    [](const auto& p) { return std::string(p.param.name); });

// Overlap is measured against the visible frame, so the strip from y = 1055 to 1080 does not
// count, and sharing only an edge (x = 1920) is no overlap. The frame at -310 still shows 10
// points and is kept. The huge frame covers the whole screen and is refused all the same, so
// overlap alone is not enough.
TEST(UsableFrame, OnlyFramesLargerThanOnePointOnAVisibleFrame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        Rect frame;
        bool usable;
    } cases[] = {
        {"inside the main screen", Rect{{1352, 569}, kPanel}, true},
        {"mostly off the left edge", Rect{{-310, 100}, kPanel}, true},
        {"on the removed right screen", Rect{{2400, 300}, kPanel}, false},
        {"touching the right edge from outside", Rect{{1920, 300}, kPanel}, false},
        {"only in the menu bar", Rect{{500, 1055}, {320, 25}}, false},
        {"width 1", Rect{{500, 500}, {1, 480}}, false},
        {"height 1", Rect{{500, 500}, {320, 1}}, false},
        {"width just over 1", Rect{{500, 500}, {1.5, 480}}, true},
        {"negative width", Rect{{500, 500}, {-320, 480}}, false},
        {"not a number", Rect{{nan, 500}, kPanel}, false},
        {"too large for any screen", Rect{{0, 0}, {1e9, 1e9}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFrameUsableOnAnyVisibleScreen(c.frame, {kMain}), c.usable) << c.name;
    EXPECT_FALSE(isFrameUsableOnAnyVisibleScreen(Rect{{500, 500}, kPanel}, {})) << "no screen attached";
}

// The y axis points up, so keeping the top means moving the origin. The top is 200 + 480 = 680: a
// height of 600 gives y = 80, a height of 300 gives y = 380, and a change of width alone leaves y
// at 200.
TEST(ResizeKeepingTop, TheTopEdgeStaysAndTheBottomMoves) {
    const Rect before{{100, 200}, {320, 480}};
    for (const Size size : {Size{320, 600}, Size{320, 300}, Size{400, 480}}) {
        const Rect after = resizedKeepingTopEdge(before, size);
        EXPECT_EQ(after.maxY(), before.maxY());
        EXPECT_EQ(after.origin.x, before.origin.x);
        EXPECT_EQ(after.size, size);
    }
}

TEST(FrameString, WritesTheRectangleFormInShortestNumbers) {
    EXPECT_EQ(stringFromRect(Rect{{1352, 569}, {320, 480}}), "{{1352, 569}, {320, 480}}");
    // 320.1 and 0.1 have no exact binary form. The text must be the shortest that still reads back
    // as the same double, not a long run of digits.
    EXPECT_EQ(stringFromRect(Rect{{10.5, -3.25}, {320.1, 0.1}}), "{{10.5, -3.25}, {320.1, 0.1}}");
    // Negative zero compares equal to zero but would normally print with its sign, so the writer
    // has to drop it.
    EXPECT_EQ(stringFromRect(Rect{{-0.0, 0}, {1, 2}}), "{{0, 0}, {1, 2}}");
}

TEST(FrameString, ReadsBackWhatItWrites) {
    // The values -1e-7 and 1e5 are ones a shortest-form writer may put in exponent notation, which
    // the reader must then accept. The default `Rect` must come back as a value, not as an empty
    // optional.
    for (const Rect r : {Rect{{1352, 569}, {320, 480}}, Rect{{-1e-7, 12345.678}, {0.1, 1e5}}, Rect{}}) {
        const auto back = rectFromString(stringFromRect(r));
        ASSERT_TRUE(back.has_value()) << stringFromRect(r);
        EXPECT_EQ(*back, r);
    }
}

// The form is exact: one space after each comma, two numbers in each pair, nothing before or after
// the braces. Numbers must be finite decimals without a plus sign, so 1e999, which overflows a
// double, is refused like inf and nan.
TEST(FrameString, RejectsEveryOtherForm) {
    for (const char* text : {
             "",
             "{{1, 2}, {3, 4}",
             "{{1, 2}, {3, 4}}x",
             " {{1, 2}, {3, 4}}",
             "{{1, 2}, {3, 4}} ",
             "{1, 2, 3, 4}",
             "{{1,2},{3,4}}",
             "{{1, 2}, {3}}",
             "{{1, 2, 5}, {3, 4}}",
             "{{a, 2}, {3, 4}}",
             "{{+1, 2}, {3, 4}}",
             "{{1,5, 2}, {3, 4}}",
             "{{0x10, 2}, {3, 4}}",
             "{{nan, 2}, {3, 4}}",
             "{{1, 2}, {inf, 4}}",
             "{{1e999, 2}, {3, 4}}",
             "{{1, 2}, {3, 4}}\n",
         })
        EXPECT_FALSE(rectFromString(text).has_value()) << '"' << text << '"';
}

}  // namespace
