// The panel controller's rules without a toolkit: refresh rate and sync stride, the added
// latency, the clock LED, the hold windows, the rate list, the panel's height, the background,
// the driver button and the expert gesture.

#include "app/panel/controller/PanelPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace panel::policy;

// Times in these tests are whole nanoseconds, so a case can sit exactly on a limit. The fractions
// 1.5 and 2.0 convert without any rounding.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t seconds(double s) { return std::int64_t(s * 1e9); }

TEST(RefreshRate, OnlyTheOfferedRatesAreKept) {
    // An unoffered rate falls back to 24 and is not moved to the nearest one: 13 gives 24 although
    // 12 is closer, and 120 gives 24 rather than 60.
    const struct {
        std::int64_t stored;
        int fps;
    } cases[] = {{12, 12}, {24, 24}, {48, 48}, {60, 60}, {30, 24}, {0, 24}, {-12, 24}, {120, 24}, {13, 24}};
    for (const auto& c : cases) EXPECT_EQ(normalizedRefreshFps(c.stored), c.fps) << c.stored;
}

// The stride is 1 / (interval × 5), rounded: 24 per second gives 4.8 and so 5, 12 gives 2.4 and so
// 2, 48 gives 9.6 and so 10.
TEST(RefreshRate, SyncsRunAboutFiveTimesASecond) {
    const struct {
        int fps;
        std::int64_t stride;
    } cases[] = {{12, 2}, {24, 5}, {48, 10}, {60, 12}};
    for (const auto& c : cases) EXPECT_EQ(syncStride(1.0 / c.fps), c.stride) << c.fps;
    // The 0.5 s stand-in of a stopped timer, and intervals no timer has: never below one tick.
    EXPECT_EQ(syncStride(effectiveRefreshInterval(0)), 1);
    // An interval of zero would divide to infinity and NaN passes through arithmetic, so neither
    // may reach the conversion to an integer. A stride of 0 would also break a modulo test on the
    // tick count.
    EXPECT_EQ(syncStride(0), 1);
    EXPECT_EQ(syncStride(std::numeric_limits<double>::quiet_NaN()), 1);
    // 1 / (0.08 × 5) = 2.5 rounds away from zero.
    EXPECT_EQ(syncStride(0.08), 3);
}

// The average is in samples and becomes milliseconds through the output rate: 480 / 48000 × 1000 =
// 10. The sign is written for zero too, and 1 / 96000 s, about 0.0104 ms, shows as +0.01.
TEST(AddedLatency, TextAndTheCasesWithoutOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        bool available, valid;
        std::uint32_t rate;
        double average;
        const char* text;
    } cases[] = {
        {true, true, 48000, 480, "+10.00 ms"},
        {true, true, 48000, -240, "-5.00 ms"},
        {true, true, 44100, 0, "+0.00 ms"},
        {true, true, 96000, 1, "+0.01 ms"},
        {false, true, 48000, 480, "-- ms"},  // block unavailable
        {true, false, 48000, 480, "-- ms"},  // no valid measurement
        {true, true, 0, 480, "-- ms"},       // output rate unknown
        {true, true, 48000, nan, "-- ms"},
        {true, true, 48000, inf, "-- ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(addedLatencyText(c.available, c.valid, c.rate, c.average), c.text);
}

TEST(AddedLatency, RedrawnAtMostOnceASecond) {
    // Without an earlier drawing the text is due at once. The one-second limit is inclusive: 0.999
    // s is too early, exactly 1 s is due.
    EXPECT_TRUE(addedLatencyDue(std::nullopt, 5 * kSecond));
    EXPECT_FALSE(addedLatencyDue(5 * kSecond, 5 * kSecond + seconds(0.4)));
    EXPECT_FALSE(addedLatencyDue(5 * kSecond, 5 * kSecond + seconds(0.999)));
    EXPECT_TRUE(addedLatencyDue(5 * kSecond, 6 * kSecond));
}

// Availability is checked first, then power: a nonzero power state is idle whatever the lock says.
// Only then does lock 0 give state 2, and a nonzero lock such as 1 or 7 gives state 1.
TEST(LockLed, IdleWhileTheBlockIsUnavailable) {
    const struct {
        bool available;
        std::uint32_t power, lock;
        int state;
    } cases[] = {
        {false, 0, 0, 0},  // the getters' zeros are not a lock
        {false, 0, 1, 0}, {true, 0, 0, 2}, {true, 0, 1, 1}, {true, 0, 7, 1}, {true, 1, 0, 0}, {true, 2, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lockLedState(c.available, c.power, c.lock), c.state) << c.available << c.power << c.lock;
}

// The two windows end differently at their limit. The clock mode is still held at exactly 2.0 s,
// while the sample rate is already released at exactly 1.5 s.
TEST(HoldWindows, ClockModeAndSampleRate) {
    const std::int64_t stamp = 100 * kSecond;
    const struct {
        double after;
        bool clockHeld, rateHeld;
    } cases[] = {
        {0.0, true, true}, {1.0, true, true}, {1.49, true, true}, {1.5, true, false},
        {1.9, true, false}, {2.0, true, false}, {2.1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clockModeHoldActive(stamp, stamp + seconds(c.after)), c.clockHeld) << c.after;
        EXPECT_EQ(sampleRateHoldActive(stamp, stamp + seconds(c.after)), c.rateHeld) << c.after;
    }
    // No change yet: the plug-in's value shows, however early the clock is.
    EXPECT_FALSE(clockModeHoldActive(std::nullopt, 0));
    EXPECT_FALSE(sampleRateHoldActive(std::nullopt, 0));
}

TEST(SampleRateList, EnabledByTheDeviceListElseTheTwoCommonRates) {
    // The result runs parallel to the items, one flag for each position, so a popup can apply it
    // by index.
    const std::vector<std::uint32_t> items{44100, 48000, 88200, 96000, 192000};
    EXPECT_EQ(enabledSampleRates(items, {48000, 96000}), (std::vector<bool>{false, true, false, true, false}));
    EXPECT_EQ(enabledSampleRates(items, {}), (std::vector<bool>{true, true, false, false, false}));
    // A list that names no item is treated like an empty one.
    EXPECT_EQ(enabledSampleRates(items, {32000}), (std::vector<bool>{true, true, false, false, false}));
}

// The total is the rounded-up contents, capped at 0.9 of the screen, and the scroll area gets what
// the fixed area leaves. In the first case 300.4 becomes 301, and 301 + 500 + 2 = 803 leaves 502.
// With a screen of 800 the cap is 720, which leaves 420. With 500 the cap of 450 is below the
// fixed 500, so the scroll height stops at 0.
TEST(PanelHeight, FitsTheContentUpToNineTenthsOfTheScreen) {
    const struct {
        const char* label;
        bool minMode;
        double fixed, scroll, screen;
        double total, scrollHeight;
    } cases[] = {
        {"everything fits", false, 300.4, 500, 1055, 803, 502},
        {"minimum mode: the fixed area alone", true, 300.4, 500, 1055, 301, 0},
        {"minimum mode on a small screen", true, 300, 500, 300, 270, 0},
        {"screen too small: 0.9 of it, the rest scrolls", false, 300, 900, 800, 720, 420},
        {"fixed area taller than the limit: no negative scroll", false, 500, 900, 500, 450, 0},
    };
    for (const auto& c : cases) {
        const PanelHeights h = panelHeights(c.minMode, c.fixed, c.scroll, c.screen);
        EXPECT_DOUBLE_EQ(h.total, c.total) << c.label;
        EXPECT_DOUBLE_EQ(h.scroll, c.scrollHeight) << c.label;
    }
}

TEST(Background, StoredValuesAreClampedAndMapped) {
    const struct {
        std::int64_t stored;
        int style;
        bool active;
        Material material;
        bool windowBackground;
    } cases[] = {
        {0, 0, false, Material::UnderWindowBackground, true},
        {1, 1, true, Material::HudWindow, false},
        {2, 2, true, Material::Menu, false},
        {3, 3, true, Material::HudWindow, false},
        {7, 3, true, Material::HudWindow, false},
        {-4, 0, false, Material::UnderWindowBackground, true},
    };
    // The style is clamped before the look is chosen, as in use: 7 becomes 3 and -4 becomes 0.
    // Style 0 is the one look that is inactive and keeps the window background.
    for (const auto& c : cases) {
        const int style = clampedBackgroundStyle(c.stored);
        EXPECT_EQ(style, c.style) << c.stored;
        const BackgroundLook look = backgroundLook(style);
        EXPECT_EQ(look.active, c.active) << c.stored;
        EXPECT_EQ(look.material, c.material) << c.stored;
        EXPECT_EQ(look.windowBackground, c.windowBackground) << c.stored;
    }
    // A missing value means opaque. The floor of 0.05 keeps a stored 0 from making the background
    // vanish.
    EXPECT_FLOAT_EQ(clampedBackgroundOpacity(std::nullopt), 1.0f);
    EXPECT_FLOAT_EQ(clampedBackgroundOpacity(0.5), 0.5f);
    EXPECT_FLOAT_EQ(clampedBackgroundOpacity(0.0), 0.05f);
    EXPECT_FLOAT_EQ(clampedBackgroundOpacity(-3), 0.05f);
    EXPECT_FLOAT_EQ(clampedBackgroundOpacity(4), 1.0f);
    // NaN compares false with both limits, so clamping alone would not settle it. It counts as a
    // missing value and gives 1.0.
    EXPECT_FLOAT_EQ(clampedBackgroundOpacity(std::numeric_limits<double>::quiet_NaN()), 1.0f);
}

// The status picks which pair of arguments is shown: status 1 uses the second and third, status 2
// the last two. A missing value becomes a dash.
TEST(DriverButton, TextArgumentsAndClickByStatus) {
    const auto notInstalled = driverButton(0, "2.0", "b", "1.0", "a");
    EXPECT_EQ(notInstalled.key, "MENU_DRIVER_NOT_INSTALLED");
    EXPECT_TRUE(notInstalled.clickable);

    const auto update = driverButton(1, std::nullopt, "20261219120000", "1.0", "a");
    EXPECT_EQ(update.key, "MENU_DRIVER_UPDATE_AVAILABLE");
    EXPECT_EQ(update.first, "-");
    EXPECT_EQ(update.second, "202612191200");  // 14 characters show as 12
    EXPECT_TRUE(update.clickable);

    const auto current = driverButton(2, "2.0", "b", std::nullopt, std::nullopt);
    EXPECT_EQ(current.key, "MENU_DRIVER_LATEST");
    EXPECT_EQ(current.first, "-");
    EXPECT_EQ(current.second, "-");
    EXPECT_FALSE(current.clickable);
    // A status outside 0 to 2 is treated as up to date, so it offers no click.
    EXPECT_EQ(driverButton(9, "2.0", "b", "1.5", "c").key, "MENU_DRIVER_LATEST");

    // The cut applies to 14 characters and not to 13, which is why a 13-character build comes back
    // longer than the shortened one.
    EXPECT_EQ(shortBuild(std::string("2026121912000")), "2026121912000");  // 13 stays whole
    EXPECT_EQ(shortBuild(std::string("20261219120000")), "202612191200");
    EXPECT_EQ(shortBuild(std::nullopt), "-");
}

TEST(ExpertGesture, SevenClicksAtMostTwoSecondsApart) {
    ExpertClickCounter counter;
    std::int64_t t = 50 * kSecond;
    // The six clicks fall at 50, 52 and so on to 60 s, and t leaves the loop at 62 s, where the
    // seventh click completes the run.
    for (int i = 1; i <= 6; ++i) {
        EXPECT_FALSE(counter.click(t)) << i;
        t += seconds(2.0);  // a gap of exactly 2.0 s still counts
    }
    EXPECT_TRUE(counter.click(t));
    // The counter only reports the seventh click. Marking the unlock is a separate call by its
    // user, and from then on click returns false.
    counter.markUnlocked();
    EXPECT_FALSE(counter.click(t + seconds(0.1)));  // once unlocked, clicks do nothing
}

TEST(ExpertGesture, APauseRestartsTheCount) {
    ExpertClickCounter counter;
    std::int64_t t = 0;  // the first click counts even at the clock's origin
    // t advances before each call, so these clicks fall at 0.3 s to 1.8 s and bring the count to
    // six, one short of the unlock.
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(counter.click(t += seconds(0.3)));
    // At 3.9 s this would have been the seventh click, but the gap of 2.1 s is over the limit. The
    // click is not lost: it becomes the first of a new run.
    EXPECT_FALSE(counter.click(t += seconds(2.1)));
    EXPECT_EQ(counter.count(), 1);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(counter.click(t += seconds(0.3)));
    EXPECT_TRUE(counter.click(t += seconds(0.3)));  // seventh since the pause
}

}  // namespace
