// The equalizer block: its interleaved, channel-paired filter run against a plain band-by-band
// transposed-direct-form-II reference, its wide kernel against its one-frame-at-a-time one, the
// handling of the gains it is given, and what one bad sample may do to it.

#include "driver/dsp/EQBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "driver/dsp/BiquadDesign.h"
#include "tests/dsp/Signals.h"
#include "tests/support/CaseName.h"

namespace {

using driver::DriverDSPEQBlock;
constexpr std::uint32_t kBands = DriverDSPEQBlock::kBandCount;

// The straightforward form: for each channel, each band in turn over the whole buffer.
class ReferenceEQ {
public:
    // The filter state starts at zero, one pair per channel and band, but the coefficients are
    // zero too until setGains runs, and process would then write silence. Call setGains before the
    // first block.
    ReferenceEQ(double rate, std::uint32_t channels) : rate_(rate), state_(channels) {}

    // Designs all bands anew and keeps state_ as it is, so a gain change between two blocks
    // carries on from the history of the old filter instead of restarting it.
    void setGains(const std::array<float, kBands>& gains) {
        for (std::uint32_t b = 0; b < kBands; ++b) {
            const auto c = driver::dsp::designBand(driver::dsp::kEQBands[b], gains[b], rate_);
            // Designed in double but kept as float, so the reference filters in single precision.
            // The order is b0, b1, b2, a1, a2; process relies on it when it uses k[3] and k[4] as
            // the feedback terms.
            taps_[b] = {static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2),
                        static_cast<float>(c.a1), static_cast<float>(c.a2)};
        }
    }

    // Filters in place, each band reading what the band before it left in the buffer. The state
    // kept between calls makes a stream give the same result however it is split into blocks.
    void process(float* buf, std::uint32_t frames, std::uint32_t channels) {
        // Channels past the ones this reference was built for stay untouched: with state for 2 and
        // a block of 5, channels 2 to 4 keep their input. With fewer channels in the block than in
        // state_, the missing ones keep their state for a later block.
        const std::uint32_t active = std::min<std::uint32_t>(static_cast<std::uint32_t>(state_.size()), channels);
        for (std::uint32_t c = 0; c < active; ++c)
            for (std::uint32_t b = 0; b < kBands; ++b) {
                const auto& k = taps_[b];
                float s1 = state_[c][b][0];
                float s2 = state_[c][b][1];
                for (std::uint32_t i = 0; i < frames; ++i) {
                    // The stride is the channel count of the block, not active, because the
                    // untouched channels still sit between the samples. x refers into the buffer
                    // and must hold the input until s2 is computed, which is why y is stored last.
                    float& x = buf[std::size_t{i} * channels + c];
                    const float y = k[0] * x + s1;
                    s1 = k[1] * x - k[3] * y + s2;
                    s2 = k[2] * x - k[4] * y;
                    x = y;
                }
                state_[c][b] = {s1, s2};
            }
    }

private:
    double rate_;
    std::array<std::array<float, 5>, kBands> taps_{};
    std::vector<std::array<std::array<float, 2>, kBands>> state_;
};

struct Block {
    std::uint32_t frames;
    std::uint32_t channels;
    bool changeGains;  // set new gains before this block
};

struct ChainCase {
    const char* what;
    double rate;
    std::uint32_t preparedChannels;
    std::vector<Block> blocks;
};

class EQAgainstReference : public ::testing::TestWithParam<ChainCase> {};

// The index wraps, so 3 gives set 0 again. The values must stay within -12 to 12 dB, since the
// equalizer clamps its gains and ReferenceEQ doesn't.
std::array<float, kBands> gainSet(int which) {
    static const std::array<std::array<float, kBands>, 3> sets{{
        {6.0f, -3.0f, 12.0f, -12.0f, 4.5f, -7.25f, 9.0f},
        {-12.0f, 12.0f, -6.0f, 3.0f, -9.5f, 11.0f, -4.0f},
        {0.0f, 2.0f, 0.0f, -1.0f, 0.0f, 8.0f, 12.0f},
    }};
    return sets[static_cast<std::size_t>(which) % sets.size()];
}

TEST_P(EQAgainstReference, OutputEqualsThePlainFormWithinFloatRounding) {
    const ChainCase& c = GetParam();
    DriverDSPEQBlock eq;
    int gainIndex = 0;
    auto gains = gainSet(gainIndex);
    for (std::uint32_t b = 0; b < kBands; ++b) eq.setBandGainDb(b, gains[b]);
    eq.prepare(c.rate, c.preparedChannels, 16384);
    ReferenceEQ ref(c.rate, c.preparedChannels);
    ref.setGains(gains);

    std::uint32_t seed = 1;
    for (const Block& block : c.blocks) {
        if (block.changeGains) {
            gains = gainSet(++gainIndex);
            for (std::uint32_t b = 0; b < kBands; ++b) eq.setBandGainDb(b, gains[b]);
            ref.setGains(gains);
        }
        std::vector<float> input = dsptest::noise(block.frames, block.channels, 0.5f, seed++);
        std::vector<float> expected = input;
        std::vector<float> actual = input;
        ref.process(expected.data(), block.frames, block.channels);
        eq.process(actual.data(), block.frames, block.channels);
        for (std::size_t i = 0; i < actual.size(); ++i) {
            // The tolerance is absolute near zero and relative for large samples: 1e-5 for an
            // expected 0, 4e-5 for an expected 3. Boosts of up to 12 dB can lift the signal well
            // above 1.
            ASSERT_NEAR(actual[i], expected[i], 1e-5f * (1.0f + std::fabs(expected[i])))
                << c.what << ": frame " << i / block.channels << " channel " << i % block.channels;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EQAgainstReference,
    ::testing::Values(
        ChainCase{"stereo in odd-sized blocks", 48000.0, 2, {{512, 2, false}, {37, 2, false}, {1, 2, false}, {4096, 2, false}}},
        ChainCase{"stereo with a gain change between blocks", 44100.0, 2, {{700, 2, false}, {700, 2, true}, {700, 2, true}}},
        ChainCase{"mono prepared as mono", 96000.0, 1, {{1000, 1, false}, {333, 1, true}}},
        ChainCase{"three channels: a pair and a single", 192000.0, 3, {{800, 3, false}, {800, 3, false}}},
        ChainCase{"four channels: two pairs", 48000.0, 4, {{600, 4, false}, {600, 4, true}}},
        ChainCase{"channels beyond the prepared count pass unchanged", 48000.0, 2, {{500, 3, false}, {500, 5, false}}},
        ChainCase{"fewer channels than prepared keep the others' state", 48000.0, 2,
                  {{400, 2, false}, {300, 1, false}, {400, 2, false}}},
        ChainCase{"prepared for more channels than given", 88200.0, 4, {{512, 2, false}, {512, 3, false}}}),
    testsupport::caseName<ChainCase>);

// The wide kernel against the one-frame-at-a-time kernel on the same input and settings.
enum class Input { Noise, Silence, Subnormal };

struct WideBlock {
    std::uint32_t frames;
    Input input;
    int gains;  // index into gainSet, set before this block; -1 keeps the current gains
};

struct WideCase {
    const char* what;
    double rate;
    std::uint32_t channels;
    std::vector<WideBlock> blocks;
};

class EQWideAgainstScalar : public ::testing::TestWithParam<WideCase> {};

TEST_P(EQWideAgainstScalar, WorstDifferenceStaysBelowMinus100dBFS) {
    const WideCase& c = GetParam();
    DriverDSPEQBlock wide;
    DriverDSPEQBlock scalar;
    scalar.setKernel(DriverDSPEQBlock::Kernel::Scalar);
    // Guards the comparison itself: if the default were the scalar kernel, the test would compare
    // it with itself and pass without exercising the wide one.
    ASSERT_EQ(wide.kernel(), DriverDSPEQBlock::Kernel::Wide) << "the block runs the wide kernel unless told";
    wide.prepare(c.rate, c.channels, 16384);
    scalar.prepare(c.rate, c.channels, 16384);

    double worst = 0.0;
    std::uint32_t seed = 5;
    for (const WideBlock& block : c.blocks) {
        if (block.gains >= 0) {
            const auto gains = gainSet(block.gains);
            for (std::uint32_t b = 0; b < kBands; ++b) {
                wide.setBandGainDb(b, gains[b]);
                scalar.setBandGainDb(b, gains[b]);
            }
        }
        std::vector<float> input(std::size_t{block.frames} * c.channels, 0.0f);
        if (block.input == Input::Noise) input = dsptest::noise(block.frames, c.channels, 0.9f, seed++);
        if (block.input == Input::Subnormal) input = dsptest::noise(block.frames, c.channels, 1e-38f, seed++);
        std::vector<float> a = input;
        std::vector<float> b = input;
        wide.process(a.data(), block.frames, c.channels);
        scalar.process(b.data(), block.frames, c.channels);
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Needed because std::max(worst, NaN) returns worst, so a NaN from the wide kernel
            // would leave no trace in the measure.
            ASSERT_TRUE(std::isfinite(a[i])) << c.what << ": sample " << i;
            worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
        }
    }
    // The logarithm of 0 is minus infinity, so equal outputs get a finite -400 instead. The limit
    // of -100 dB corresponds to a difference of 1e-5; a worst difference of 1e-6 gives -120 and
    // passes.
    const double worstDb = worst > 0.0 ? 20.0 * std::log10(worst) : -400.0;
    EXPECT_LT(worstDb, -100.0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EQWideAgainstScalar,
    ::testing::Values(
        // Blocks shorter than, equal to and just past the wave's fill of six steps.
        WideCase{"stereo in blocks around the fill length", 48000.0, 2,
                 {{1, Input::Noise, 0}, {2, Input::Noise, -1}, {5, Input::Noise, -1}, {6, Input::Noise, -1},
                  {7, Input::Noise, -1}, {13, Input::Noise, -1}, {16, Input::Noise, -1}, {4096, Input::Noise, -1}}},
        WideCase{"gain changes part-way through a stream of odd blocks", 44100.0, 2,
                 {{333, Input::Noise, 0}, {3, Input::Noise, 1}, {667, Input::Noise, -1}, {1, Input::Noise, 2},
                  {511, Input::Noise, 0}}},
        WideCase{"silence after a loud stretch decays through subnormals", 48000.0, 2,
                 {{2048, Input::Noise, 1}, {48000, Input::Silence, -1}, {64, Input::Noise, -1}}},
        WideCase{"subnormal input", 96000.0, 2, {{1024, Input::Subnormal, 2}, {1024, Input::Silence, -1}}},
        WideCase{"four channels: two pairs at 192k", 192000.0, 4, {{600, Input::Noise, 0}, {77, Input::Noise, 1}}},
        WideCase{"three channels: a pair and a single", 88200.0, 3, {{512, Input::Noise, 2}, {9, Input::Noise, 0}}}),
    testsupport::caseName<WideCase>);

TEST(EQBlock, ZeroDecibelsPassesTheSignalUnchanged) {
    DriverDSPEQBlock eq;
    eq.prepare(48000.0, 2, 16384);
    const std::vector<float> input = dsptest::noise(4096, 2, 0.9f, 7);
    std::vector<float> out = input;
    eq.process(out.data(), 4096, 2);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], input[i], 2e-6f) << i;
}

TEST(EQBlock, DisabledLeavesTheBufferAlone) {
    DriverDSPEQBlock eq;
    eq.setBandGainDb(3, 12.0f);
    eq.prepare(48000.0, 2, 16384);
    eq.setEnabled(false);
    const std::vector<float> input = dsptest::noise(256, 2, 0.5f, 3);
    std::vector<float> out = input;
    eq.process(out.data(), 256, 2);
    EXPECT_EQ(out, input);
}

// A +6 dB band measured with a steady sine at its centre (the filter itself, in single precision).
struct CentreCase {
    const char* what;
    std::uint32_t band;
    double rate;
};

class EQCentreGain : public ::testing::TestWithParam<CentreCase> {};

TEST_P(EQCentreGain, PlusSixDecibelsMeasuresSixAtTheCentre) {
    const CentreCase& c = GetParam();
    DriverDSPEQBlock eq;
    eq.setBandGainDb(c.band, 6.0f);
    eq.prepare(c.rate, 2, 16384);
    const double hz = driver::dsp::kEQBands[c.band].centreHz;
    const auto frames = static_cast<std::uint32_t>(c.rate);  // one second settles every band
    std::vector<float> buf = dsptest::sine(frames, 2, hz, c.rate, 0.25f);
    eq.process(buf.data(), frames, 2);
    // Measures just the last tenth of a second, after the start-up transient. The division gives
    // whole frames and the factor 2 turns them into samples, 4800 frames and 9600 samples at 48
    // kHz, so the tail starts on channel 0.
    std::vector<float> tail(buf.end() - static_cast<std::ptrdiff_t>(c.rate / 10) * 2, buf.end());
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        // The ratio to the input peak of 0.25: 6 dB is a factor of about 1.995, so a peak near
        // 0.499 is expected. The 0.1 dB margin also covers sampled peaks that fall slightly beside
        // the crest of the sine.
        const double db = 20.0 * std::log10(dsptest::channelPeak(tail, 2, ch) / 0.25);
        EXPECT_NEAR(db, 6.0, 0.1) << c.what << " channel " << ch;
    }
}

// Bands 1 to 5 only. Bands 0 and 6 are shelves, which reach half their set gain at their listed
// frequency, so a sine there would measure about 3 dB instead of 6.
INSTANTIATE_TEST_SUITE_P(PeakingBands, EQCentreGain,
                         ::testing::Values(CentreCase{"150 Hz at 48k", 1, 48000.0}, CentreCase{"400 Hz at 44k1", 2, 44100.0},
                                           CentreCase{"1 kHz at 48k", 3, 48000.0}, CentreCase{"2k4 at 96k", 4, 96000.0},
                                           CentreCase{"6 kHz at 192k", 5, 192000.0}),
                         testsupport::caseName<CentreCase>);

struct GainInputCase {
    const char* what;
    float given;
    float applied;
};

class EQGainInput : public ::testing::TestWithParam<GainInputCase> {};

TEST_P(EQGainInput, ReachesTheFilterClampedAndFinite) {
    const GainInputCase& c = GetParam();
    DriverDSPEQBlock eq;
    eq.prepare(48000.0, 2, 16384);
    eq.setBandGainDb(3, c.given);
    EXPECT_EQ(eq.bandGainDb(3), c.applied) << c.what;
    std::vector<float> buf(64, 0.1f);
    // Setting a gain only marks the coefficients dirty; they follow in the next process call,
    // which is why a short block of 32 stereo frames runs before they are compared.
    eq.process(buf.data(), 32, 2);
    // Designed from applied, not from given, so a value that bandGainDb reports as clamped but
    // that reaches the filter raw would fail.
    const auto want = driver::dsp::designBand(driver::dsp::kEQBands[3], c.applied, 48000.0);
    EXPECT_DOUBLE_EQ(eq.coefficients(3).b0, want.b0) << c.what;
    EXPECT_DOUBLE_EQ(eq.coefficients(3).a2, want.a2) << c.what;
    for (float v : buf) EXPECT_TRUE(std::isfinite(v)) << c.what;
}

// Finite values are clamped to the nearest limit, and non-finite ones become 0 dB. That is why
// 3e38 ends at 12 while plus infinity ends at 0.
INSTANTIATE_TEST_SUITE_P(
    Values, EQGainInput,
    ::testing::Values(GainInputCase{"in range", -7.5f, -7.5f}, GainInputCase{"above the range", 20.0f, 12.0f},
                      GainInputCase{"below the range", -40.0f, -12.0f},
                      GainInputCase{"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f},
                      GainInputCase{"plus infinity", std::numeric_limits<float>::infinity(), 0.0f},
                      GainInputCase{"minus infinity", -std::numeric_limits<float>::infinity(), 0.0f},
                      GainInputCase{"huge", 3e38f, 12.0f}),
    testsupport::caseName<GainInputCase>);

TEST(EQBlock, BandsOutsideTheTableAreIgnored) {
    DriverDSPEQBlock eq;
    eq.prepare(48000.0, 2, 16384);
    ASSERT_FALSE(eq.coefficientsDirty());
    // 7 is the first index past the table. The largest 32-bit value also catches a bounds check
    // that adds before it compares, since 0xFFFFFFFF + 1 wraps to 0.
    eq.setBandGainDb(7, 6.0f);
    eq.setBandGainDb(0xFFFFFFFFu, 6.0f);
    EXPECT_FALSE(eq.coefficientsDirty());
    for (std::uint32_t b = 0; b < kBands; ++b) EXPECT_EQ(eq.bandGainDb(b), 0.0f) << b;
}

TEST(EQBlock, RewritingUnchangedGainsEveryPassRecomputesNothing) {
    DriverDSPEQBlock eq;
    const std::array<float, kBands> gains = gainSet(0);
    for (std::uint32_t b = 0; b < kBands; ++b) eq.setBandGainDb(b, gains[b]);
    eq.prepare(48000.0, 2, 16384);
    const std::uint64_t afterPrepare = eq.bandRecomputations();
    std::vector<float> buf(512, 0.0f);

    for (int pass = 0; pass < 50; ++pass) {
        for (std::uint32_t b = 0; b < kBands; ++b) eq.setBandGainDb(b, gains[b]);
        // Writing an equal gain still marks the block dirty. The saving comes later, when process
        // finds that no band has moved and clears the flag without a new design.
        ASSERT_TRUE(eq.coefficientsDirty());
        eq.process(buf.data(), 256, 2);
        ASSERT_FALSE(eq.coefficientsDirty());
    }
    EXPECT_EQ(eq.bandRecomputations(), afterPrepare) << "a control pass that changed nothing";

    eq.setBandGainDb(1, gains[1] + 0.0005f);
    eq.process(buf.data(), 256, 2);
    EXPECT_EQ(eq.bandRecomputations(), afterPrepare) << "a change within 0.001 dB";

    // Band 1 goes to -2.5 dB and band 5 from -7.25 to -8.25, both inside the range, so no clamp
    // hides the change. The counter counts bands rather than passes, hence the 2.
    eq.setBandGainDb(1, gains[1] + 0.5f);
    eq.setBandGainDb(5, gains[5] - 1.0f);
    eq.process(buf.data(), 256, 2);
    EXPECT_EQ(eq.bandRecomputations(), afterPrepare + 2) << "exactly the two bands that moved";
    EXPECT_DOUBLE_EQ(eq.coefficients(1).b0,
                     driver::dsp::designBand(driver::dsp::kEQBands[1], gains[1] + 0.5f, 48000.0).b0);
}

TEST(EQBlock, PrepareRedesignsEveryBandForTheNewRate) {
    DriverDSPEQBlock eq;
    eq.setBandGainDb(4, 6.0f);
    eq.prepare(48000.0, 2, 16384);
    // The second prepare changes the rate and no gain, so redesigning only bands whose gain moved
    // would keep the 48 kHz coefficients. The bands at 0 dB are checked as well, because their a1
    // depends on the rate too.
    eq.prepare(96000.0, 2, 16384);
    EXPECT_EQ(eq.sampleRate(), 96000.0);
    for (std::uint32_t b = 0; b < kBands; ++b) {
        const auto want = driver::dsp::designBand(driver::dsp::kEQBands[b], eq.bandGainDb(b), 96000.0);
        EXPECT_DOUBLE_EQ(eq.coefficients(b).a1, want.a1) << b;
    }
}

struct PoisonCase {
    const char* what;
    float sample;
};

class EQNonFinite : public ::testing::TestWithParam<PoisonCase> {};

// One bad sample on channel 0 must not silence that channel after its block, nor touch channel 1.
TEST_P(EQNonFinite, ABadSampleCostsOneBlockOnlyOnItsChannel) {
    const PoisonCase& c = GetParam();
    const std::array<float, kBands> gains = gainSet(0);
    DriverDSPEQBlock eq;
    for (std::uint32_t b = 0; b < kBands; ++b) eq.setBandGainDb(b, gains[b]);
    eq.prepare(48000.0, 2, 16384);
    ReferenceEQ continuous(48000.0, 2);  // channel 1's history, never reset
    ReferenceEQ fresh(48000.0, 2);       // channel 0 after a reset
    continuous.setGains(gains);
    fresh.setGains(gains);

    std::vector<float> first = dsptest::noise(512, 2, 0.5f, 11);
    // Copied before the bad sample goes in, so the continuous reference filters the clean block
    // and ends with the state channel 1 should have.
    std::vector<float> firstRef = first;
    first[200 * 2] = c.sample;
    eq.process(first.data(), 512, 2);
    continuous.process(firstRef.data(), 512, 2);

    const std::vector<float> second = dsptest::noise(512, 2, 0.5f, 12);
    std::vector<float> out = second;
    std::vector<float> wantLeft = second;
    std::vector<float> wantRight = second;
    eq.process(out.data(), 512, 2);
    // fresh runs here for the first time and so starts from zero state, while continuous goes on
    // from the first block. Channel 0 is compared with the one and channel 1 with the other.
    fresh.process(wantLeft.data(), 512, 2);
    continuous.process(wantRight.data(), 512, 2);
    for (std::uint32_t i = 0; i < 512; ++i) {
        ASSERT_TRUE(std::isfinite(out[i * 2])) << c.what << ": frame " << i;
        ASSERT_NEAR(out[i * 2], wantLeft[i * 2], 1e-5f) << c.what << ": channel 0 restarts from a clear state";
        ASSERT_NEAR(out[i * 2 + 1], wantRight[i * 2 + 1], 1e-5f) << c.what << ": channel 1 keeps its state";
    }
}

// 3e38 is itself finite, but a gain factor above about 1.13 carries it past the float maximum of
// about 3.4e38. Looking for bad values in the input alone would miss this case.
INSTANTIATE_TEST_SUITE_P(Samples, EQNonFinite,
                         ::testing::Values(PoisonCase{"NaN", std::numeric_limits<float>::quiet_NaN()},
                                           PoisonCase{"infinity", std::numeric_limits<float>::infinity()},
                                           PoisonCase{"finite but overflowing", 3e38f}),
                         testsupport::caseName<PoisonCase>);

}  // namespace
