// The application-side analyser: its band map, the level a sine reads (against the Hann
// window's known leakage, not the code's own arithmetic), the one-block-per-request collection,
// smoothing, and the inputs it must survive.

#include "app/engine/SpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "tests/support/CaseName.h"

namespace {

constexpr std::uint32_t kN = SpectrumAnalyzer::kFFTSize;
// A rate just above 1 Hz makes the smoothing factor 1: the published levels are the raw ones.
constexpr double kRawRate = 1.5;

// Stereo frames: channel 0 a sine centred on `bin`, channel 1 loud noise-like junk that must
// never be analysed.
std::vector<float> stereoSine(std::uint32_t frames, double bin, float amplitude, std::uint32_t start = 0) {
    std::vector<float> out(std::size_t{frames} * 2);
    for (std::uint32_t f = 0; f < frames; ++f) {
        out[2 * f] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * bin * (start + f) / kN));
        // The signs follow a fixed pattern that repeats after 13 frames and begins with three
        // positive, four negative, three positive and three negative samples. Mixing this channel
        // in would lift bands that are expected to read 0.
        out[2 * f + 1] = (f * 7919u % 13u) < 6 ? 0.9f : -0.9f;
    }
    return out;
}

// Reading has a side effect that the tests rely on: it also requests the next analysis. A Process
// call that follows is therefore collected, while one made with no read since the last analysis is
// ignored.
std::vector<float> levels(SpectrumAnalyzer& a) {
    std::vector<float> out;
    a.GetMagnitudes(out);
    return out;
}

// What a band reads for a bin-centred sine of power P at its bin: the Hann window puts P / 4
// into each neighbouring bin and nothing further.
float expectedLevel(float power, std::uint32_t sineBin, const std::vector<std::uint16_t>& bins) {
    // Maps decibels linearly so that -72 dB gives 0 and 0 dB gives 1, clamped at both ends. A
    // power of 0.0267 is -15.7 dB and gives 56.3 / 72 = 0.78. Zero power is answered before it
    // reaches log10.
    auto level = [](float p) {
        return p > 0 ? std::clamp((10.0f * std::log10(p) + 72.0f) / 72.0f, 0.0f, 1.0f) : 0.0f;
    };
    float sum = 0, peak = 0;
    for (const std::uint16_t b : bins) {
        const float p = b == sineBin ? power : (b + 1u == sineBin || b == sineBin + 1u) ? power / 4 : 0.0f;
        sum += p;
        peak = std::max(peak, p);
    }
    // The mean weighs 0.7 and the strongest bin 0.3. The 0.1 sine at bin 77 has a power of 0.0267;
    // with both neighbours the sum in band 10 is 0.04, and over its 16 bins the mean is 0.0025.
    // The mean reads 0.639 and the peak 0.781, so the band reads about 0.68.
    return 0.7f * level(sum / static_cast<float>(bins.size())) + 0.3f * level(peak);
}

TEST(SpectrumAnalyzer, TwentyBandsCoverBinsOneToTheTopAndLeaveDCOut) {
    SpectrumAnalyzer a(20);
    struct Band {
        std::uint32_t band, first, last;
    } known[] = {{0, 1, 2}, {1, 3, 5}, {10, 70, 85}, {18, 350, 423}, {19, 424, 511}};
    for (const Band& b : known) {
        const auto& bins = a.bandBins()[b.band];
        // front() and back() are undefined on an empty vector, so an empty band has to end the
        // test here.
        ASSERT_FALSE(bins.empty()) << "band " << b.band;
        EXPECT_EQ(bins.front(), b.first) << "band " << b.band;
        EXPECT_EQ(bins.back(), b.last) << "band " << b.band;
        EXPECT_EQ(bins.size(), b.last - b.first + 1) << "band " << b.band;
    }
    EXPECT_EQ(a.binToBand()[0], -1);
    int previous = 0;
    for (std::uint32_t i = 1; i < kN / 2; ++i) {
        const int band = a.binToBand()[i];
        ASSERT_GE(band, previous) << "bin " << i;  // ascending and gap-free
        ASSERT_LE(band, previous + 1) << "bin " << i;
        previous = band;
    }
    // With steps of at most one band, ending at 19 means that no band on the way was skipped.
    EXPECT_EQ(previous, 19);
}

struct SineCase {
    const char* what;
    std::uint32_t bin;
    float amplitude;
    std::vector<std::uint32_t> movedBands;  // every other band must read exactly 0
};

class SineLevels : public ::testing::TestWithParam<SineCase> {};

TEST_P(SineLevels, ASineMovesTheBandsItsBinAndItsLeakageFallIn) {
    const SineCase& c = GetParam();
    SpectrumAnalyzer a(20);
    a.Prepare(kRawRate, kN, 2);
    auto block = stereoSine(kN, c.bin, c.amplitude);
    a.Process(block.data(), kN, 2);
    const auto got = levels(a);
    ASSERT_EQ(got.size(), 20u);
    // 8/3 is the reciprocal of the Hann window's mean square, 3/8. A full-scale sine therefore has
    // a power of +4.3 dB and reaches the clamp at 1, while an amplitude of 0.1 gives 0.0267.
    const float power = c.amplitude * c.amplitude * 8.0f / 3.0f;
    for (std::uint32_t band = 0; band < 20; ++band) {
        const bool moved = std::find(c.movedBands.begin(), c.movedBands.end(), band) != c.movedBands.end();
        if (moved) {
            EXPECT_NEAR(got[band], expectedLevel(power, c.bin, a.bandBins()[band]), 2e-4) << "band " << band;
            EXPECT_GT(got[band], 0.0f) << "band " << band;
        } else {
            // Exact equality works because whatever lies under the -72 dB floor is clamped to 0,
            // the rounding residue of the transform included.
            EXPECT_EQ(got[band], 0.0f) << "band " << band;
        }
    }
}

// Bin 70 is the first of band 10, so a quarter of its power falls into bin 69, the last of band 9.
// The amplitude 1e-5 gives about -96 dB, below the floor, hence its empty list.
INSTANTIATE_TEST_SUITE_P(
    Bins, SineLevels,
    ::testing::Values(SineCase{"bin1_fullScale_band0Only", 1, 1.0f, {0}},
                      // Bin 2 is band 0's top bin: its leakage into bin 3 moves band 1 as well
                      // (about 1.00 and 0.93).
                      SineCase{"bin2_fullScale_band0And1", 2, 1.0f, {0, 1}},
                      SineCase{"bin77_minus20dB_band10", 77, 0.1f, {10}},
                      SineCase{"bin70_band10LowEdgeLeaksIntoBand9", 70, 0.1f, {9, 10}},
                      SineCase{"bin470_minus40dB_band19", 470, 0.01f, {19}},
                      SineCase{"bin300_minus100dB_readsNothing", 300, 1e-5f, {}}),
    testsupport::caseName<SineCase>);

TEST(SpectrumAnalyzer, EachAnalysisClosesTheSmoothingFactorOfTheRemainingDistance) {
    SpectrumAnalyzer raw(20);
    raw.Prepare(kRawRate, kN, 2);
    auto block = stereoSine(kN, 77, 0.1f);
    raw.Process(block.data(), kN, 2);
    const float target = levels(raw)[10];
    ASSERT_GT(target, 0.5f);

    SpectrumAnalyzer a(20);
    a.Prepare(48000, kN, 2);
    // The factor is 1 - exp(-T / tau), with T the length of a block, 21.3 ms at 48 kHz, and tau
    // about 65 ms. At kRawRate T is about 683 s, so the exponential vanishes and the raw analyser
    // reaches the target with one block.
    const double alpha = 1.0 - std::exp(-(1024.0 / 48000.0) / 0.06514417138084658);
    EXPECT_NEAR(alpha, 0.279, 5e-4);
    float before = 0.0f;
    for (int analysis = 1; analysis <= 12; ++analysis) {
        a.Process(block.data(), kN, 2);
        const float now = levels(a)[10];  // also asks for the next analysis
        // The first step goes from 0 to about 0.19, and each one leaves 72 % of the distance that
        // remained before it. After twelve, about 2 % is left.
        EXPECT_NEAR((target - now) / (target - before), 1.0 - alpha, 1e-4) << "analysis " << analysis;
        before = now;
    }
    EXPECT_NEAR(before, target * (1.0 - std::pow(1.0 - alpha, 12)), 1e-4);
}

TEST(SpectrumAnalyzer, WithoutARequestProcessDoesNothing) {
    SpectrumAnalyzer a(20);
    a.Prepare(kRawRate, kN, 2);
    std::vector<float> silence(2 * kN, 0.0f);
    a.Process(silence.data(), kN, 2);  // takes the request every analyser starts with
    auto loud = stereoSine(kN, 77, 1.0f);
    for (int i = 0; i < 8; ++i) a.Process(loud.data(), kN, 2);
    const auto got = levels(a);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return v == 0.0f; }));

    a.Process(loud.data(), kN, 2);  // the read above asked for one
    EXPECT_GT(levels(a)[10], 0.5f);
}

TEST(SpectrumAnalyzer, ABlockIsCollectedOverCallsAndWhatIsLeftOfTheLastCallIsDropped) {
    SpectrumAnalyzer a(20);
    a.Prepare(kRawRate, kN, 2);
    // Four calls of 256 stereo frames: the fourth analyses exactly the 1024 samples.
    const auto sine = stereoSine(kN, 77, 0.1f);
    for (std::uint32_t call = 0; call < 4; ++call) {
        std::vector<float> part(sine.begin() + 2 * 256 * call, sine.begin() + 2 * 256 * (call + 1));
        a.Process(part.data(), 256, 2);
        // Reading in the middle of a block must not restart the collection, or the fourth call
        // could not complete it.
        const float band10 = levels(a)[10];
        if (call < 3)
            EXPECT_EQ(band10, 0.0f) << "call " << call;
        else
            EXPECT_NEAR(band10, expectedLevel(0.01f * 8.0f / 3.0f, 77, a.bandBins()[10]), 2e-4)
                << "a sample lost or misplaced would spread the sine";
    }

    // 1500 frames: bin 77 for the first 1024, bin 300 in the 476 after them.
    auto mixed = stereoSine(1500, 77, 0.1f);
    const auto tail = stereoSine(1500, 300, 0.5f);
    std::copy(tail.begin() + 2 * 1024, tail.end(), mixed.begin() + 2 * 1024);
    levels(a);
    a.Process(mixed.data(), 1500, 2);
    auto got = levels(a);
    EXPECT_GT(got[10], 0.5f);
    EXPECT_EQ(got[a.binToBand()[300]], 0.0f) << "the 476 frames after the block are not analysed";

    std::vector<float> silence(2 * kN, 0.0f);
    // With a smoothing factor of 1 nothing of the older levels remains, so a level above 0 could
    // come only from leftover frames joined to the silence.
    a.Process(silence.data(), kN, 2);
    got = levels(a);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return v == 0.0f; }))
        << "nor carried into the next block";
}

TEST(SpectrumAnalyzer, NonFiniteSamplesReadAsNothingAndLeaveTheNextBlockIntact) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        SpectrumAnalyzer a(20);
        // At 48 kHz the smoothing keeps a history that a bad sample could spoil. With the bad
        // block counted as silence, band 10 goes from about 0.19 down to 0.14, then up to 0.29
        // with the good block.
        a.Prepare(48000, kN, 2);
        auto block = stereoSine(kN, 77, 0.1f);
        a.Process(block.data(), kN, 2);
        const float before = levels(a)[10];
        ASSERT_GT(before, 0.0f);
        auto poisoned = block;
        // Even indices are channel 0, the analysed one; in channel 1 the bad value would go
        // unnoticed.
        poisoned[2 * 500] = bad;
        a.Process(poisoned.data(), kN, 2);
        auto got = levels(a);
        for (const float v : got) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
        EXPECT_LT(got[10], before) << "a non-finite block counts as silence";
        a.Process(block.data(), kN, 2);
        EXPECT_GT(levels(a)[10], got[10]) << "the smoothing state is not poisoned";
    }
}

TEST(SpectrumAnalyzer, ADisabledAnalyserKeepsItsLevelsAndResetZeroesThem) {
    SpectrumAnalyzer a(20);
    auto block = stereoSine(kN, 77, 0.1f);
    a.Process(block.data(), kN, 2);
    const auto kept = levels(a);
    ASSERT_GT(kept[10], 0.0f);
    a.SetEnabled(false);
    EXPECT_FALSE(a.IsEnabled());
    auto other = stereoSine(kN, 300, 1.0f);
    for (int i = 0; i < 3; ++i) {
        a.Process(other.data(), kN, 2);
        // Exact equality rules out a slow decay while disabled, not just new input.
        EXPECT_EQ(levels(a), kept);
    }
    a.Reset();
    const auto cleared = levels(a);
    EXPECT_TRUE(std::all_of(cleared.begin(), cleared.end(), [](float v) { return v == 0.0f; }));
    a.SetEnabled(true);
    // The request pending here comes from the read after Reset, made while the analyser was still
    // disabled.
    a.Process(other.data(), kN, 2);
    EXPECT_GT(levels(a)[a.binToBand()[300]], 0.0f) << "the request made while disabled stays set";
}

struct PrepareCase {
    const char* what;
    double rate;
    unsigned channels;
    bool accepted;
    double rateAfter;
};

class Prepare : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(Prepare, ABadRateOrNoChannelsLeavesTheAnalyserIdleUntilAGoodPrepare) {
    const PrepareCase& c = GetParam();
    SpectrumAnalyzer a(20);
    a.Prepare(c.rate, kN, c.channels);
    EXPECT_EQ(a.sampleRate(), c.rateAfter);
    auto block = stereoSine(kN, 77, 0.1f);
    a.Process(block.data(), kN, 2);
    EXPECT_EQ(levels(a)[10] > 0.0f, c.accepted);

    a.Prepare(44100, kN, 2);
    a.Process(block.data(), kN, 2);
    EXPECT_GT(levels(a)[10], 0.0f);
}

// A rate of 0.5 is accepted but replaced by 48000, while zero, negative and non-finite rates are
// refused. sampleRate() reads 48000 in both situations, so `accepted` is what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Prepare,
    ::testing::Values(PrepareCase{"rate44100", 44100, 2, true, 44100}, PrepareCase{"rateHalfHzMeans48000", 0.5, 2, true, 48000},
                      PrepareCase{"rateZero", 0, 2, false, 48000}, PrepareCase{"rateNegative", -48000, 2, false, 48000},
                      PrepareCase{"rateNaN", std::numeric_limits<double>::quiet_NaN(), 2, false, 48000},
                      PrepareCase{"rateInfinite", std::numeric_limits<double>::infinity(), 2, false, 48000},
                      PrepareCase{"noChannels", 48000, 0, false, 48000}),
    testsupport::caseName<PrepareCase>);

TEST(SpectrumAnalyzer, ABandWithoutBinsReadsZero) {
    SpectrumAnalyzer a(64);  // the lowest bands are narrower than one bin
    ASSERT_TRUE(a.bandBins()[0].empty());
    ASSERT_TRUE(a.bandBins()[1].empty());
    a.Prepare(kRawRate, kN, 1);
    std::vector<float> loud(kN);
    // The unsigned product wraps, and its bit 16 picks the sign. This gives a repeatable signal
    // spread over the spectrum, so the narrow bands receive energy too.
    for (std::uint32_t n = 0; n < kN; ++n) loud[n] = (n * 2654435761u >> 16) % 2 ? 0.7f : -0.7f;
    a.Process(loud.data(), kN, 1);
    const auto got = levels(a);
    ASSERT_EQ(got.size(), 64u);
    // A mean over no bins would be 0 / 0, and NaN fails this comparison, so an empty band needs
    // its own answer of 0.
    EXPECT_EQ(got[0], 0.0f);
    EXPECT_EQ(got[1], 0.0f);
    EXPECT_GT(got[2], 0.0f);
    EXPECT_GT(got[63], 0.0f);
}

}  // namespace
