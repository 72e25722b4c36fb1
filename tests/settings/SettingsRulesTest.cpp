// The engine-setting rows' rules alone: sanitisers, saturating parsers, the coefficient text, the
// reported latency resolution and its inverse, and the read-back's hold window.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/settings/SettingsRules.h"

namespace settings {
namespace {

// Feeds fixed inputs to the pure settings functions and compares the results, with no plug-in or
// defaults store involved. Most tests walk a table whose rows pair an input with its expected
// output, so a new edge case is usually one more row. The two latency tests cover opposite
// directions, from reported values to row modes and from row modes to reported values. They share
// the same hardware figures and resolved target, so their numbers can be compared.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SettingsRules, PllStrengthSanitiser) {
    const struct { double in, out; } cases[] = {
        {1.37, 1.37}, {0.0, 0.0}, {12.0, 8.0}, {8.0, 8.0}, {-0.5, 1.0}, {kInf, 1.0}, {-kInf, 1.0},
        {std::numeric_limits<double>::quiet_NaN(), 1.0},
    };
    // Only finite values above the range are clamped, as 12 becomes 8. Negative, infinite and NaN
    // inputs fall back to 1.0, while 0 is a valid strength and stays.
    for (const auto& c : cases) EXPECT_EQ(sanitizePllStrength(c.in), c.out) << c.in;
    // The tag is the strength in hundredths, the form in which the popup items carry it.
    EXPECT_EQ(strengthTag(0.25), 25);
    EXPECT_EQ(strengthTag(1.37), 137);
    EXPECT_EQ(strengthTag(0.005), 1) << "halves round away from zero";
}

TEST(SettingsRules, HoldSanitisersAndTheLegacyPollCount) {
    // The two holds treat low values differently: 20 is raised to 50 for the lock but kept for the
    // switch, and 0 means the default 500 for the lock but a real 0 for the switch. Negatives give
    // each its own default, and both stop at 6000.
    const struct { std::int64_t in, lock, sw; } cases[] = {
        {20, 50, 20}, {0, 500, 0}, {-3, 500, 150}, {-1, 500, 150}, {99999, 6000, 6000}, {750, 750, 750},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeLockStableHoldMs(c.in), c.lock) << c.in;
        EXPECT_EQ(sanitizeOutputSwitchHoldMs(c.in), c.sw) << c.in;
    }
    // 85899346 polls times 50 is 4294967300, which in 32 bits would wrap to 4 and look like a tiny
    // hold, so the product needs a wider type before it is capped. Zero polls gives 50 here, not
    // the 500 that the sanitiser makes of 0 ms.
    const struct { std::int64_t polls, ms; } legacy[] = {
        {4, 200}, {0, 50}, {500, 6000}, {120, 6000},
        // Only the low 32 bits count, and the product must not wrap back into range.
        {0xFFFFFFFFll, 6000}, {0x100000004ll, 200}, {85899346, 6000},
    };
    for (const auto& c : legacy) EXPECT_EQ(legacyLockPollsToMs(c.polls), c.ms) << c.polls;
}

TEST(SettingsRules, IntegerTextSaturatesInsteadOfReadingAsZero) {
    // Reading stops at the first character that is not a digit, and text without leading digits
    // gives 0. The last row is one past the largest 64-bit value, the smallest input that must
    // saturate.
    const struct { const char* text; std::int64_t v; } cases[] = {
        {"20", 20}, {"  -3", -3}, {"+7", 7}, {"abc", 0}, {"", 0}, {"12abc", 12},
        {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999999", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(parseSaturatingInteger(c.text), c.v) << c.text;
    // A huge entry still ends at the top of the range once clamped, never at 0.
    EXPECT_EQ(clampTo(parseSaturatingInteger("99999999999999999999"), 0, 4096), 4096);
}

TEST(SettingsRules, RealTextInTheCLocale) {
    // "1,5" stops at the comma and gives 1; a parser following a comma-decimal locale would give
    // 1.5. Overflow comes back as infinity, so callers still have to sanitise the result.
    const struct { const char* text; double v; } cases[] = {
        {"1.37", 1.37}, {"1e-6", 1e-6}, {"abc", 0.0}, {"0", 0.0}, {"-2.5", -2.5}, {"1e999", kInf}, {"1e-999", 0.0},
        {"1,5", 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseReal(c.text), c.v) << c.text;
}

TEST(SettingsRules, CoefficientText) {
    // Trailing zeros and a bare decimal point are dropped, so 3.0 prints as "3". Small values stay
    // in plain decimals as long as twelve places can show them.
    const struct { double v; const char* text; } cases[] = {
        {5e-9, "0.000000005"}, {0.25, "0.25"}, {3.0, "3"}, {1e-6, "0.000001"}, {0.006, "0.006"}, {0.0, "0"},
        // Below the twelfth decimal "%.12f" would print 0 for a coefficient that is not 0.
        {1e-15, "1e-15"}, {2.5e-13, "2.5e-13"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatPllTuneValue(c.v), c.text) << c.v;
}

TEST(SettingsRules, DerivedModesInvertTheResolution) {
    // hardware latency 100, safety 20, resolved fixed target 48
    auto derive = [](bool ovr, std::uint32_t l, std::uint32_t s, bool mirror) {
        return deriveReportModes({ovr, l, s, mirror, 100, 20, 48});
    };
    // With override on, each value is matched on its own: 48 is the resolved target, so latency
    // mode 3, while safety 7 matches neither 0 nor 20 and becomes custom, 2. With override off the
    // numbers are ignored and the mirror flag alone picks 1 or 0 for both.
    const struct { bool ovr; std::uint32_t l, s; bool mirror; int lm, sm; } cases[] = {
        {true, 0, 0, false, 0, 0},    {true, 100, 20, false, 1, 1}, {true, 48, 7, false, 3, 2},
        {true, 300, 0, false, 2, 0},  {true, 5000, 20, false, 2, 1}, {false, 300, 7, true, 1, 1},
        {false, 300, 7, false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto m = derive(c.ovr, c.l, c.s, c.mirror);
        EXPECT_EQ(m.latency, c.lm) << c.l;
        EXPECT_EQ(m.safety, c.sm) << c.s;
    }
}

TEST(SettingsRules, LatencyResolution) {
    // The custom values are filled in for every mode, so a resolver that used them outside mode 2
    // would show 4096 or 12 in the wrong case.
    auto choice = [](int lm, int sm) {
        LatencyChoice c;
        c.latencyMode = lm;
        c.safetyMode = sm;
        c.customLatency = 4096;
        c.customSafety = 12;
        c.hardwareLatency = 100;
        c.hardwareSafety = 20;
        c.resolvedFixedTarget = 48;
        return c;
    };
    {  // mirror and mirror: mirror on, override off, the hardware values beside it
        const auto r = resolveLatencyChoice(choice(1, 1));
        EXPECT_TRUE(r.mirror);
        EXPECT_FALSE(r.override);
        EXPECT_EQ(r.latency, 100u);
        EXPECT_EQ(r.safety, 20u);
    }
    {
        const auto r = resolveLatencyChoice(choice(0, 0));
        EXPECT_FALSE(r.mirror);
        EXPECT_FALSE(r.override);
        EXPECT_EQ(r.latency, 0u);
    }
    {
        const auto r = resolveLatencyChoice(choice(2, 2));
        EXPECT_TRUE(r.override);
        EXPECT_EQ(r.latency, 4096u);
        EXPECT_EQ(r.safety, 12u);
    }
    {  // Follow Fixed Target: the chosen target when one is set, else the resolved one
        auto c = choice(3, 0);
        EXPECT_EQ(resolveLatencyChoice(c).latency, 48u);
        c.fixedTargetFrames = 8;
        EXPECT_EQ(resolveLatencyChoice(c).latency, 8u);
        EXPECT_TRUE(resolveLatencyChoice(c).override);
    }
    // Tag -1 gives offset mode 0; the other tags give mode 1. A tag of 0 or more is itself the
    // offset, while -2 takes the typed value, limited at the low end so that -5000 becomes -4096.
    const struct { int tag; std::int64_t custom; std::uint32_t mode; std::int32_t offset; bool isCustom; } offsets[] = {
        {-1, 0, 0, 0, false}, {0, 0, 1, 0, false}, {8, 0, 1, 8, false}, {-2, -5000, 1, -4096, true}, {-2, 77, 1, 77, true},
    };
    for (const auto& o : offsets) {
        auto c = choice(0, 0);
        c.offsetTag = o.tag;
        c.customOffset = o.custom;
        const auto r = resolveLatencyChoice(c);
        EXPECT_EQ(r.offsetMode, o.mode) << o.tag;
        EXPECT_EQ(r.offset, o.offset) << o.tag;
        EXPECT_EQ(r.offsetCustom, o.isCustom) << o.tag;
    }
}

TEST(SettingsRules, HoldWindowOfTheReadBack) {
    // The 64-bit type matters, as 14 * s does not fit in 32 bits. The window includes its end: a
    // change at 10 s is still held at 14 s and released one tick later.
    constexpr std::int64_t s = 1'000'000'000;
    EXPECT_FALSE(heldAfterChange(std::nullopt, 1 * s)) << "a control never changed is not held, even at start";
    EXPECT_TRUE(heldAfterChange(10 * s, 10 * s));
    EXPECT_TRUE(heldAfterChange(10 * s, 14 * s));
    EXPECT_FALSE(heldAfterChange(10 * s, 14 * s + 1));
}

}  // namespace
}  // namespace settings
