// The equalizer's rules without a toolkit: where on the slider a dB value is, the centre detent,
// the preset table, what a stored gain may become, the clip LEDs' hold and the fall of the display.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/panel/equalizer/EqualizerRules.h"

namespace panel::eq {
namespace {

// Eight units at each end are not travel, so a height of 80 leaves 64 units for 24 dB, or 0.375 dB
// per unit. For y 41 that is 33 × 0.375 − 12 = 0.375 dB. Positions outside the travel clamp to the
// nearer end.
TEST(EqualizerRules, SliderPositionMapsToDbWithTheCentreDetent) {
    struct Case {
        double y;
        double db;
    };
    // A slider 80 high, as the card builds it: the travel is y 8 to 72.
    const Case cases[] = {
        {8, -12},     {40, 0},     {72, 12},     {41, 0.375},  {40.5, 0},  // 40.5 is 0.1875 dB
        {39.5, 0},    {39, -0.375}, {56, 6},     {24, -6},     {0, -12},   // below the travel
        {100, 12},    {-5, -12},    {40.6, 0},   {40.7, 0.2625}, {39.3, -0.2625},
    };
    for (const Case& c : cases) {
        const double db = sliderValueForPosition(c.y, 80, -12, 12);
        // The detent has to give exactly zero, so these cases allow no tolerance; the others pass
        // through a division and get one.
        if (c.db == 0)
            EXPECT_EQ(db, 0.0) << "y " << c.y << " lands on the detent";
        else
            EXPECT_NEAR(db, c.db, 1e-9) << "y " << c.y;
    }
    // A view too small for any travel reads its minimum rather than dividing by zero.
    EXPECT_DOUBLE_EQ(sliderValueForPosition(10, 16, -12, 12), -12);
}

TEST(EqualizerRules, DetentTakesEverythingUnderAQuarterDbToExactlyZero) {
    struct Case {
        double in, out;
    };
    // The limit itself is outside the detent: 0.25 stays as it is, while 0.2499 becomes 0.
    const Case cases[] = {{0.2499, 0}, {-0.2499, 0}, {0.25, 0.25}, {-0.25, -0.25}, {0.0, 0}, {3.5, 3.5}, {-12, -12}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(applyDetent(c.in), c.out) << c.in;
    // EXPECT_DOUBLE_EQ treats +0 and −0 as equal, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(applyDetent(-0.1))) << "the detent is +0, not -0";
}

TEST(EqualizerRules, ThumbCentreIsThePositionOfItsValue) {
    EXPECT_DOUBLE_EQ(thumbCentreForValue(-12, 80, -12, 12), 8);
    EXPECT_DOUBLE_EQ(thumbCentreForValue(0, 80, -12, 12), 40);
    EXPECT_DOUBLE_EQ(thumbCentreForValue(12, 80, -12, 12), 72);
    // Converting to a position and back must return the value. Steps of 0.75 are exact in binary,
    // so the loop meets 0 itself, and no other step falls inside the detent.
    for (double v = -12; v <= 12; v += 0.75)
        EXPECT_NEAR(sliderValueForPosition(thumbCentreForValue(v, 80, -12, 12), 80, -12, 12), applyDetent(v), 1e-9) << v;
}

TEST(EqualizerRules, PresetTableInShownOrder) {
    const auto& presets = eqPresets();
    ASSERT_EQ(presets.size(), 5u);
    const Gains flat{0, 0, 0, 0, 0, 0, 0}, bass{2, 4, 1, 0, 0, 0, 0}, clear{-1, 0, 0, 2, 4, 5, 3},
        vocal{-2, -1, 1.5f, 3, 3.5f, 1.5f, -1};
    EXPECT_EQ(presets[0].name, "FLAT");
    EXPECT_EQ(presets[0].gains, flat);
    EXPECT_EQ(presets[1].name, "BASS");
    EXPECT_EQ(presets[1].gains, bass);
    EXPECT_EQ(presets[2].name, "CLEAR");
    EXPECT_EQ(presets[2].gains, clear);
    EXPECT_EQ(presets[3].name, "VOCAL");
    EXPECT_EQ(presets[3].gains, vocal);
    EXPECT_EQ(presets[4].name, "USER");
    EXPECT_TRUE(presets[4].isUser);
    // Comparing `i + 1` with the size leaves out the last entry, USER, the only one with the flag
    // set.
    for (std::size_t i = 0; i + 1 < presets.size(); ++i) EXPECT_FALSE(presets[i].isUser) << presets[i].name;

    // Asserted because the next line dereferences the result; an unknown name gives an empty
    // optional, as the last two checks show.
    ASSERT_TRUE(presetNamed("VOCAL").has_value());
    EXPECT_EQ(presetNamed("VOCAL")->gains, vocal);
    EXPECT_FALSE(presetNamed("vocal").has_value()) << "titles match exactly";
    EXPECT_FALSE(presetNamed("").has_value());
}

TEST(EqualizerRules, StoredGainsAreClampedAndNonFiniteReadsZero) {
    struct Case {
        double stored;
        float gain;
    };
    // Infinities read as 0 and not as ±12, so the test for finite values has to come before the
    // clamp. A finite −1e9 does clamp to −12.
    const Case cases[] = {
        {5.5, 5.5f},
        {-12, -12},
        {12, 12},
        {12.01, 12},
        {30, 12},
        {-1e9, -12},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitizeStoredGain(c.stored), c.gain) << c.stored;
}

TEST(EqualizerRules, ClipLedHoldsElevenTicksAndARepeatedClipKeepsItLit) {
    ClipHold hold;
    std::vector<bool> lit;
    lit.push_back(hold.tick(true));
    // Fourteen further ticks make fifteen entries: eleven lit and four dark.
    for (int i = 0; i < 14; ++i) lit.push_back(hold.tick(false));
    const std::vector<bool> expected{true, true, true, true, true, true, true, true, true, true, true,
                                     false, false, false, false};
    EXPECT_EQ(lit, expected) << "lit on the tick that saw the clip and ten more";
    EXPECT_EQ(hold.remaining(), 0);

    // The hold has run out by now, so this also shows that a clip lights the LED again.
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(hold.tick(true)) << i;

    // A clip while still lit starts the hold again.
    ClipHold again;
    again.tick(true);
    for (int i = 0; i < 8; ++i) again.tick(false);
    again.tick(true);
    // After the first clip and eight quiet ticks only two lit ticks would be left. The second clip
    // brings the count back to ten.
    int more = 0;
    while (again.tick(false)) ++more;
    EXPECT_EQ(more, 10);
}

TEST(EqualizerRules, TheDisplayFallsAwayToExactlyZero) {
    std::vector<float> bands{1.0f, 0.5f, 0.0017f, 0.0014f, 0.0f};
    // Each tick multiplies a band by 0.84. The third value gives 0.0017 × 0.84 = 0.001428, which
    // is cut to 0 so that the display does not fade on through ever smaller values.
    decayMagnitudes(bands);
    EXPECT_FLOAT_EQ(bands[0], 0.84f);
    EXPECT_FLOAT_EQ(bands[1], 0.42f);
    EXPECT_EQ(bands[2], 0.0f) << "0.001428 is under the floor";
    EXPECT_EQ(bands[3], 0.0f);
    EXPECT_EQ(bands[4], 0.0f);

    // The peak falls by a factor of 0.8 and the RMS by 0.86, so the RMS lingers longer.
    EXPECT_FLOAT_EQ(decayPeak(0.5f), 0.4f);
    EXPECT_FLOAT_EQ(decayRms(0.5f), 0.43f);
    // 0.00124 × 0.8 = 0.000992 is cut to 0, while the next line's 0.001008 is kept. The peak's
    // floor therefore lies lower than the bands', where 0.001428 already counts as nothing.
    EXPECT_EQ(decayPeak(0.00124f), 0.0f);
    EXPECT_FLOAT_EQ(decayPeak(0.00126f), 0.001008f);
    EXPECT_EQ(decayRms(0.00116f), 0.0f);

    // From full scale every value reaches 0 in a bounded number of ticks.
    float peak = 1, rms = 1;
    std::vector<float> band{1.0f};
    int ticks = 0;
    // The limit of 100 keeps a decay that never reaches zero from hanging the test. The RMS is the
    // slowest and gets there by about tick 46.
    while ((peak > 0 || rms > 0 || band[0] > 0) && ticks < 100) {
        peak = decayPeak(peak);
        rms = decayRms(rms);
        decayMagnitudes(band);
        ++ticks;
    }
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(rms, 0.0f);
    EXPECT_EQ(band[0], 0.0f);
    EXPECT_LT(ticks, 100);
}

}  // namespace
}  // namespace panel::eq
