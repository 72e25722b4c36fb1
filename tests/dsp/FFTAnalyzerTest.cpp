// The spectrum analyzer with its worker off: the test pushes audio and runs the worker's passes
// itself, then reads the bands block by name as the application does.

#include "driver/dsp/FFTAnalyzer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/dsp/DSPPipeline.h"
#include "driver/dsp/GainPath.h"
#include "tests/dsp/BandsView.h"
#include "tests/dsp/Signals.h"
#include "tests/support/CaseName.h"

namespace {

using driver::DriverFFTAnalyzer;
using driver::FFTAnalyzerOptions;
using dsptest::BandsView;
constexpr std::uint32_t kHop = DriverFFTAnalyzer::kHop;

// Gives each test an analyzer without its own thread and a freshly created block. Nothing is
// analysed until a test runs a worker pass, so positions, frame counts and levels can be checked
// exactly.
class Analyzer : public ::testing::Test {
protected:
    void SetUp() override {
        BandsView::unlink();
        analyzer_ = std::make_unique<DriverFFTAnalyzer>(FFTAnalyzerOptions{false, nullptr});
    }
    void TearDown() override {
        analyzer_.reset();
        BandsView::unlink();
    }

    // Pushes `hops` hops of mono audio, sample(position), running a worker pass after each.
    void feed(std::uint32_t hops, const std::function<float(std::uint64_t)>& sample) {
        std::vector<float> hop(kHop);
        for (std::uint32_t h = 0; h < hops; ++h) {
            // The sample function gets absolute stream positions, so a sine keeps its phase from
            // hop to hop and across separate feed calls.
            const std::uint64_t base = analyzer_->writePosition();
            for (std::uint32_t i = 0; i < kHop; ++i) hop[i] = sample(base + i);
            analyzer_->pushInterleaved(hop.data(), kHop, 1);
            analyzer_->runWorkerPass();
        }
    }

    // Completes bin cycles in 1024 samples, so an integer bin lies exactly on an FFT bin: bin 21
    // at 48 kHz is 984.375 Hz. The wrap at 1024 is seamless for integer bins only, and keeps the
    // sine's argument small for precision at large positions.
    static std::function<float(std::uint64_t)> binSine(double bin, float amplitude) {
        return [=](std::uint64_t n) {
            return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * bin * static_cast<double>(n % 1024) / 1024.0));
        };
    }
    static std::function<float(std::uint64_t)> noise(float amplitude) {
        return [=](std::uint64_t n) {
            std::uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull;  // a fixed pseudo-random sequence
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9ull;
            x ^= x >> 32;
            // The low 24 bits fit a float exactly and map to -1 up to just under 1: 0 gives -1,
            // 0x800000 gives 0.
            return amplitude * (static_cast<float>(x & 0xFFFFFF) / 8388608.0f - 1.0f);
        };
    }

    std::unique_ptr<DriverFFTAnalyzer> analyzer_;
};

struct GoldenCase {
    const char* what;
    float amplitude;
    float band13;
};

class AnalyzerGolden : public Analyzer, public ::testing::WithParamInterface<GoldenCase> {};

// At 48 kHz band 13 covers bins 20..23. A sine on bin 21 puts (through the window) its power
// in bins 20..22; the level settles on 0.7 x level(mean) + 0.3 x level(peak).
TEST_P(AnalyzerGolden, ASineOnBin21SettlesBand13OnItsTarget) {
    const GoldenCase& c = GetParam();
    // Long enough for the smoothed level to settle. The first hop fills half of the 1024-sample
    // window and publishes nothing, which leaves 199 frames from 200 hops.
    feed(200, binSine(21.0, c.amplitude));
    const auto& levels = analyzer_->levels();
    EXPECT_NEAR(levels[13], c.band13, 5e-5f) << c.what;
    EXPECT_LT(levels[11], 0.01f) << c.what << ": no leakage two bands away";
    EXPECT_LT(levels[15], 0.01f) << c.what;

    BandsView view;
    ASSERT_TRUE(view.mapped());
    EXPECT_EQ(view.level(13), levels[13]);
    EXPECT_EQ(view.frameSeq(), 199u) << "one frame per hop once a full window is in";
    EXPECT_EQ(view.sampleRate(), 48000.0f);
    EXPECT_EQ(view.active(), 1u);
    EXPECT_EQ(view.bandCount(), 20u);
    EXPECT_EQ(view.layoutVersion(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Amplitudes, AnalyzerGolden,
                         ::testing::Values(GoldenCase{"full scale", 1.0f, 1.0f}, GoldenCase{"half scale", 0.5f, 0.93413f}),
                         testsupport::caseName<GoldenCase>);

TEST_F(Analyzer, SilenceBringsEveryBandBelowTheQuietLevel) {
    feed(40, noise(0.8f));
    ASSERT_FALSE(analyzer_->isQuiet());
    for (float v : analyzer_->levels()) ASSERT_GT(v, 0.1f);
    feed(60, [](std::uint64_t) { return 0.0f; });
    for (std::uint32_t i = 0; i < 20; ++i) EXPECT_LT(analyzer_->levels()[i], 0.001f) << "band " << i;
    EXPECT_TRUE(analyzer_->isQuiet());
}

TEST_F(Analyzer, BandsAboveNyquistDecayToZeroAfterARateChange) {
    feed(40, noise(0.8f));
    ASSERT_GT(analyzer_->levels()[19], 0.1f);
    // 8 kHz puts Nyquist at 4 kHz, so band 19 no longer has any bin. Noise keeps coming in, and
    // the old level must still fade out instead of staying at its last value.
    analyzer_->setSampleRate(8000.0);
    feed(40, noise(0.8f));
    EXPECT_EQ(analyzer_->binTable(), driver::dsp::binRanges(8000.0));
    EXPECT_LT(analyzer_->levels()[19], 0.001f) << "band 19 lies above 4 kHz";
    EXPECT_GT(analyzer_->levels()[18], 0.1f) << "band 18 still reaches below 4 kHz";
    BandsView view;
    EXPECT_EQ(view.sampleRate(), 8000.0f);
}

struct BadCase {
    const char* what;
    float value;
};

class AnalyzerBadInput : public Analyzer, public ::testing::WithParamInterface<BadCase> {};

TEST_P(AnalyzerBadInput, EveryLevelStaysFiniteAndInRange) {
    const BadCase& c = GetParam();
    feed(20, noise(0.5f));
    // Every eighth sample bad, then a stretch of nothing else.
    feed(20, [&](std::uint64_t n) { return n % 8 == 0 ? c.value : 0.25f; });
    feed(20, [&](std::uint64_t) { return c.value; });
    BandsView view;
    for (std::uint32_t i = 0; i < 20; ++i) {
        const float v = analyzer_->levels()[i];
        EXPECT_TRUE(std::isfinite(v)) << c.what << ": band " << i;
        EXPECT_GE(v, 0.0f) << c.what << ": band " << i;
        EXPECT_LE(v, 1.0f) << c.what << ": band " << i;
        EXPECT_EQ(view.level(i), v);
    }
    // A NaN that entered a smoothed level would stay in it through every later update, so a return
    // to normal noise has to lift all bands again.
    feed(40, noise(0.5f));
    for (float v : analyzer_->levels()) EXPECT_GT(v, 0.1f) << c.what << ": analysis recovers";
}

// 3e38 is a valid float whose square, 9e76, is far past the float maximum, so it can overflow in
// the power even where the sample itself passes a finiteness check.
INSTANTIATE_TEST_SUITE_P(Values, AnalyzerBadInput,
                         ::testing::Values(BadCase{"NaN", std::numeric_limits<float>::quiet_NaN()},
                                           BadCase{"infinity", std::numeric_limits<float>::infinity()},
                                           BadCase{"huge", 3e38f}),
                         testsupport::caseName<BadCase>);

TEST_F(Analyzer, WhileOffTheBlockIsInactiveAndInputIsSkippedUnanalysed) {
    feed(10, noise(0.5f));
    BandsView view;
    const std::uint32_t seq = view.frameSeq();
    // A copy, since auto drops the reference, so the comparison after the skipped hops is against
    // the old values.
    const auto levels = analyzer_->levels();

    analyzer_->setAnalysisEnabled(false);
    // Active drops in the switch-off itself; no worker pass has run yet.
    EXPECT_EQ(view.active(), 0u);
    EXPECT_FALSE(analyzer_->isAnalysisEnabled());
    feed(8, noise(0.9f));
    EXPECT_EQ(analyzer_->runWorkerPass(), DriverFFTAnalyzer::kIdleWaitDisabled);
    EXPECT_EQ(view.frameSeq(), seq);
    EXPECT_EQ(view.active(), 0u);
    EXPECT_EQ(analyzer_->levels(), levels);
    EXPECT_EQ(analyzer_->readPosition(), analyzer_->writePosition()) << "skipped in whole hops";

    analyzer_->setAnalysisEnabled(true);
    EXPECT_EQ(analyzer_->runWorkerPass(), DriverFFTAnalyzer::kIdleWaitEnabled) << "nothing left over to analyse";
    EXPECT_EQ(view.frameSeq(), seq);
    // A single hop is enough for the next frame; the analyzer doesn't wait for a whole new window
    // after being off.
    feed(1, noise(0.5f));
    EXPECT_EQ(view.frameSeq(), seq + 1);
    EXPECT_EQ(view.active(), 1u);
}

TEST_F(Analyzer, AfterAnOverrunNoWindowReachesIntoOverwrittenSamples) {
    std::vector<float> chunk(4000, 0.25f);
    // Pushes 40000 samples without a pass, more than the ring holds, so the oldest ones are
    // overwritten before the worker sees them.
    for (int i = 0; i < 10; ++i) analyzer_->pushInterleaved(chunk.data(), 4000, 1);
    const std::uint64_t write = analyzer_->writePosition();
    BandsView view;
    const std::uint32_t before = view.frameSeq();

    analyzer_->runWorkerPass();

    const std::uint32_t windows = view.frameSeq() - before;
    ASSERT_GT(windows, 0u);
    // The windows end one hop apart at the read position; the earliest starts a window earlier.
    const std::uint64_t earliestStart = analyzer_->readPosition() - std::uint64_t{windows - 1} * kHop - 1024;
    // The ring holds the samples from write minus kRingSize up to write, so a window that began
    // earlier would mix in newer audio. What stays unread is less than one hop.
    EXPECT_GE(earliestStart, write - DriverFFTAnalyzer::kRingSize) << windows << " windows";
    EXPECT_LT(write - analyzer_->readPosition(), kHop);
    EXPECT_EQ(analyzer_->discardedWindows(), 0u);
}

TEST_F(Analyzer, ClosingTheBlockStopsPublishingButNotAnalysing) {
    feed(4, noise(0.5f));
    analyzer_->closeShm();
    EXPECT_FALSE(analyzer_->hasBlock());
    {
        BandsView view;
        ASSERT_TRUE(view.mapped()) << "the name outlives the close";
        EXPECT_EQ(view.active(), 0u);
        const std::uint32_t seq = view.frameSeq();
        feed(4, binSine(40.0, 1.0f));
        EXPECT_EQ(view.frameSeq(), seq);
        EXPECT_EQ(view.active(), 0u);
    }
    EXPECT_GT(analyzer_->levels()[16], 0.3f) << "levels keep moving without a block";

    // Sets up the block anew: its frame count starts from 0 again, though the analyzer has long
    // had a full window, so the next hop publishes frame 1 at once.
    ASSERT_TRUE(analyzer_->setupShm());
    BandsView fresh;
    EXPECT_EQ(fresh.active(), 1u);
    EXPECT_EQ(fresh.frameSeq(), 0u);
    feed(1, noise(0.5f));
    EXPECT_EQ(fresh.frameSeq(), 1u);
}

TEST_F(Analyzer, TheBlockIsOwnerOnlyAndStartsInactiveWhenAnalysisIsOff) {
    {
        BandsView view;
        ASSERT_TRUE(view.mapped());
        EXPECT_EQ(view.mode(), 0600u);
        EXPECT_EQ(view.active(), 1u);
        EXPECT_EQ(view.frameSeq(), 0u);
    }
    analyzer_->setAnalysisEnabled(false);
    ASSERT_TRUE(analyzer_->setupShm());
    BandsView view;
    EXPECT_EQ(view.active(), 0u) << "a block set up while off must not claim analysis";
    analyzer_.reset();
    EXPECT_EQ(view.active(), 0u);
}

TEST_F(Analyzer, DestructionClearsActive) {
    BandsView view;
    ASSERT_EQ(view.active(), 1u);
    // The view's own mapping outlasts the analyzer, so the field can still be read once the
    // destructor is through.
    analyzer_.reset();
    EXPECT_EQ(view.active(), 0u);
}

// Makes opening the block fail as a permission refusal would, so the analyzer has to go on without
// shared memory.
class RefusingIpc final : public posix::Ipc {
public:
    int shmOpen(const char*, int, mode_t) override {
        errno = EACCES;
        return -1;
    }
};

TEST_F(Analyzer, WithoutABlockTheAnalysisStillRuns) {
    analyzer_.reset();
    BandsView::unlink();
    // Must outlive lonely, which is given its address; being declared first, it is destroyed after
    // it.
    RefusingIpc ipc;
    DriverFFTAnalyzer lonely(FFTAnalyzerOptions{false, &ipc});
    EXPECT_FALSE(lonely.hasBlock());
    std::vector<float> hop(kHop);
    for (int h = 0; h < 20; ++h) {
        for (std::uint32_t i = 0; i < kHop; ++i) hop[i] = static_cast<float>(std::sin(0.3 * (h * kHop + i)));
        lonely.pushInterleaved(hop.data(), kHop, 1);
        lonely.runWorkerPass();
    }
    EXPECT_GT(*std::max_element(lonely.levels().begin(), lonely.levels().end()), 0.5f);
    lonely.setAnalysisEnabled(false);
    lonely.closeShm();
}

// The whole chain as the render runs it, fed a logarithmic sweep from 40 Hz to 12 kHz: the
// loudest published band only ever moves up, from the bottom of the table to its top.
TEST_F(Analyzer, ASweepThroughTheChainMovesAcrossTheBands) {
    driver::DriverDSPPipeline pipeline;
    pipeline.prepare(48000.0, 2, 16384);
    driver::DriverGainPath path;
    path.updateTargetsFromHud(0.5f, false);  // the volume comes after the analyzer
    BandsView view;

    const double seconds = 6.0, f0 = 40.0, f1 = 12000.0, rate = 48000.0;
    const double k = std::log(f1 / f0);
    std::vector<float> buf(2 * kHop);
    std::vector<std::uint32_t> loudest;
    for (std::uint64_t frame = 0; frame < static_cast<std::uint64_t>(seconds * rate); frame += kHop) {
        for (std::uint32_t i = 0; i < kHop; ++i) {
            const double t = static_cast<double>(frame + i) / rate;
            // The integral of the rising frequency f0 * exp(k * t / seconds), so the phase has no
            // jumps. The pitch starts at 40 Hz, passes about 693 Hz halfway at 3 s and ends at 12
            // kHz.
            const double phase = 2.0 * std::numbers::pi * f0 * seconds / k * (std::exp(k * t / seconds) - 1.0);
            buf[2 * i] = buf[2 * i + 1] = 0.5f * static_cast<float>(std::sin(phase));
        }
        path.process(buf.data(), kHop, 2, 48000.0f, pipeline, analyzer_.get(), false, nullptr);
        analyzer_->runWorkerPass();
        // Until the first full window is published the levels are 0, which would count as band 0
        // leading.
        if (view.frameSeq() == 0) continue;
        // A later band takes over only when strictly louder, so bands with equal levels are
        // credited to the lowest of them.
        std::uint32_t best = 0;
        for (std::uint32_t b = 1; b < 20; ++b)
            if (view.level(b) > view.level(best)) best = b;
        loudest.push_back(best);
    }
    ASSERT_FALSE(loudest.empty());
    EXPECT_LE(loudest.front(), 1u);
    EXPECT_GE(loudest.back(), 19u);
    // The sequence never falls, so each change is a band not counted before; 20 bands less the
    // three that never lead make 17.
    std::size_t visited = 1;
    for (std::size_t i = 1; i < loudest.size(); ++i) {
        ASSERT_GE(loudest[i], loudest[i - 1]) << "frame " << i;
        if (loudest[i] != loudest[i - 1]) ++visited;
    }
    // Bands 1, 3 and 5 share their only bin with the band below at 48 kHz and never lead.
    EXPECT_EQ(visited, 17u);
}

struct PushCase {
    const char* what;
    std::uint32_t channels;
    std::vector<float> interleaved;
    std::vector<float> mono;
};

class AnalyzerPush : public Analyzer, public ::testing::WithParamInterface<PushCase> {};

TEST_P(AnalyzerPush, MixesToMono) {
    const PushCase& c = GetParam();
    const auto frames = static_cast<std::uint32_t>(c.interleaved.size() / c.channels);
    analyzer_->pushInterleaved(c.interleaved.data(), frames, c.channels);
    ASSERT_EQ(analyzer_->writePosition(), frames);
    // Exact equality holds because halving a float loses nothing here: (0.5 + 0.25) / 2 is 0.375,
    // and 0.2 / 2 is the same float as 0.1.
    for (std::uint32_t i = 0; i < frames; ++i) EXPECT_EQ(analyzer_->sampleAt(i), c.mono[i]) << c.what << " frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Layouts, AnalyzerPush,
                         ::testing::Values(PushCase{"mono is copied", 1, {0.1f, -0.4f, 0.9f}, {0.1f, -0.4f, 0.9f}},
                                           PushCase{"stereo is averaged", 2, {0.5f, 0.25f, -1.0f, 1.0f}, {0.375f, 0.0f}},
                                           PushCase{"channels past two are ignored", 3, {0.5f, 0.5f, 9.0f, 0.2f, 0.0f, -9.0f},
                                                    {0.5f, 0.1f}}),
                         testsupport::caseName<PushCase>);

TEST_F(Analyzer, PushesWrapTheRingAndAnOversizedPushKeepsItsNewestSamples) {
    std::vector<float> ramp(20000);
    // Each sample is its own index, exact in a float, so a value read back tells which position it
    // was written at.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    analyzer_->pushInterleaved(ramp.data(), 16380, 1);
    analyzer_->pushInterleaved(ramp.data() + 16380, 10, 1);  // wraps
    // The positions checked lie on both sides of the ring's end, so a wrong split of the 10-sample
    // push shows in either part.
    for (std::uint64_t p = 16375; p < 16390; ++p) EXPECT_EQ(analyzer_->sampleAt(p), static_cast<float>(p)) << p;

    // The write position advances by all 20000 samples, also by those that cannot be kept, so the
    // oldest one still readable is kRingSize behind it and holds 20000 - kRingSize.
    analyzer_->pushInterleaved(ramp.data(), 20000, 1);
    const std::uint64_t write = analyzer_->writePosition();
    EXPECT_EQ(write, 16390u + 20000u);
    EXPECT_EQ(analyzer_->sampleAt(write - 1), 19999.0f);
    EXPECT_EQ(analyzer_->sampleAt(write - DriverFFTAnalyzer::kRingSize), 20000.0f - DriverFFTAnalyzer::kRingSize);

    analyzer_->pushSilence(3);
    EXPECT_EQ(analyzer_->writePosition(), write + 3);
    EXPECT_EQ(analyzer_->sampleAt(write + 2), 0.0f);
}

TEST_F(Analyzer, EmptyPushesAreIgnored) {
    const float x[2] = {1.0f, 1.0f};
    // Each call lacks one thing, a buffer, frames or channels, while the other arguments are
    // usable, so each condition is tested on its own. The write position must stay at 0.
    analyzer_->pushInterleaved(nullptr, 10, 2);
    analyzer_->pushInterleaved(x, 0, 2);
    analyzer_->pushInterleaved(x, 1, 0);
    analyzer_->pushSilence(0);
    EXPECT_EQ(analyzer_->writePosition(), 0u);
}

struct RateCase {
    const char* what;
    double given;
    double used;
};

class AnalyzerRate : public Analyzer, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AnalyzerRate, UnusableRatesMean48k) {
    analyzer_->setSampleRate(GetParam().given);
    EXPECT_EQ(analyzer_->sampleRate(), GetParam().used) << GetParam().what;
}

// The limit of 1000 Hz is inclusive. NaN needs a case of its own, because every ordered comparison
// with it is false and a plain test for rates below 1000 would let it through.
INSTANTIATE_TEST_SUITE_P(Rates, AnalyzerRate,
                         ::testing::Values(RateCase{"usual", 44100.0, 44100.0}, RateCase{"lowest usable", 1000.0, 1000.0},
                                           RateCase{"too low", 999.0, 48000.0}, RateCase{"zero", 0.0, 48000.0},
                                           RateCase{"NaN", std::numeric_limits<double>::quiet_NaN(), 48000.0},
                                           RateCase{"infinite", std::numeric_limits<double>::infinity(), 48000.0}),
                         testsupport::caseName<RateCase>);

}  // namespace
