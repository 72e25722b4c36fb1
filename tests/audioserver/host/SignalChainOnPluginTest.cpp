// The signal chain and the spectrum analyzer of the real plug-in, checked from outside as the
// application and a listener would: equalizer gains set through the engine client change what
// reaches the real output's capture by the set amount, and a sweep played into QuorraToneRT
// walks the loudest published spectrum band from the bottom of the table to the top.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/clock/Clock.h"
#include "protocol/RTFFTBands.h"
#include "tests/audioserver/support/CaptureLevels.h"
#include "tests/audioserver/support/PluginSimFixture.h"

namespace {

constexpr double kRate = 48000;

using testsupport::WindowLevels;

class SignalChainOnPlugin : public testsupport::PluginSimTest {
protected:
    void SetUp() override {
        speed_ = 2;
        bootPlugin();
        if (HasFatalFailure()) return;
        speakers_ = system_.memoryCapture("speakers");
        ASSERT_NE(speakers_, nullptr);
        QuorraToneRTUpdateStatsSnapshot();
        ASSERT_EQ(QuorraToneRTOutputDeviceID(), device("speakers")) << "the plug-in plays on the default scenario's speakers";
    }

    // The level once four windows in a row agree within 0.02 dB and `accept` it; NaN when that
    // does not happen within `seconds` of simulated time.
    double steadyLevel(WindowLevels& windows, const std::function<bool(double)>& accept, int seconds = 10) {
        return testsupport::steadyLevel(windows, accept, [this] { step(100); }, seconds * 10);
    }

    // One step with the application's heartbeat kept fresh, as its panel refresh does.
    void stepWithHeartbeat(int millis) {
        QuorraToneRTPostUIHeartbeat(static_cast<std::uint64_t>(platform::clock().wallMillis()));
        step(millis);
    }

    audioserver::MemoryCaptureRing* speakers_ = nullptr;
};

TEST_F(SignalChainOnPlugin, AnEqualizerBandBoostsASineAtItsCentreByTheSetGain) {
    // Band 3 peaks at 1 kHz, far from the shelves. The soft clipper's cubic bends every level a
    // little: at -34 dBFS it costs the doubled tone under 0.003 dB.
    constexpr std::uint32_t kBand = 3;
    constexpr double kAmplitude = 0.02;
    ASSERT_TRUE(QuorraToneRTSetOptimizerEnabled(true));
    for (std::uint32_t band = 0; band < engine::kEqBandCount; ++band) ASSERT_TRUE(QuorraToneRTSetOptimizerEqGain(band, 0));
    play({audioserver::TestSignal::Kind::Sine, 1000, 0, 1, kAmplitude, 0.25});
    if (HasFatalFailure()) return;

    WindowLevels windows(*speakers_);
    // The tone through the flat chain: the clipper's small-signal slope of 1.5 at full volume.
    const double flat = steadyLevel(windows, [&](double level) { return level > 20 * std::log10(kAmplitude) - 10; });
    ASSERT_TRUE(std::isfinite(flat)) << "the tone never settled at the output";

    ASSERT_TRUE(QuorraToneRTSetOptimizerEqGain(kBand, 6));
    const double boosted = steadyLevel(windows, [&](double level) { return level > flat + 3; });
    ASSERT_TRUE(std::isfinite(boosted)) << "the boost never reached the output (flat " << flat << " dB)";
    const double gain = boosted - flat;
    RecordProperty("flat_db", std::to_string(flat));
    RecordProperty("gain_db", std::to_string(gain));
    EXPECT_NEAR(gain, 6.0, 0.1) << "flat " << flat << " dB, boosted " << boosted << " dB";

    ASSERT_TRUE(QuorraToneRTSetOptimizerEqGain(kBand, 0));
    const double back = steadyLevel(windows, [&](double level) { return level < boosted - 3; });
    EXPECT_NEAR(back, flat, 0.02) << "back to flat";
}

TEST_F(SignalChainOnPlugin, ASlowSweepWalksTheLoudestSpectrumBandUpTheTable) {
    float levels[kRTFFTBandCount] = {};
    std::uint32_t count = 0;
    // The analyzer publishes only while the application's heartbeat is fresh.
    EXPECT_FALSE(QuorraToneRTReadSpectrumBands(levels, kRTFFTBandCount, &count)) << "publishing before any heartbeat";
    const auto published = [&] { return QuorraToneRTReadSpectrumBands(levels, kRTFFTBandCount, &count); };
    for (int i = 0; i < 100 && !published(); ++i) stepWithHeartbeat(50);
    ASSERT_TRUE(published()) << "the heartbeat never turned the spectrum on";
    ASSERT_EQ(count, kRTFFTBandCount);

    // 40 Hz to 14 kHz (band 0 to the top band) over 8 s: about a third of a second per band in the
    // middle of the table, against the analyzer's 65 ms smoothing.
    constexpr double kSweepSeconds = 8;
    play({audioserver::TestSignal::Kind::Sweep, 40, 14000, kSweepSeconds, 0.25, 0.25});
    if (HasFatalFailure()) return;
    std::vector<int> seen;  // the loudest band, each change once
    for (int i = 0; i < static_cast<int>(kSweepSeconds * 20); ++i) {
        stepWithHeartbeat(50);
        if (!published() || program_->framesPlayed() >= kSweepSeconds * kRate) break;  // the sweep would start again
        const auto loudest = std::max_element(levels, levels + kRTFFTBandCount);
        if (*loudest < 0.5f) continue;  // not playing yet
        const int band = static_cast<int>(loudest - levels);
        if (seen.empty() || seen.back() != band) seen.push_back(band);
    }
    std::ostringstream sequence;
    for (const int band : seen) sequence << band << ' ';
    RecordProperty("band_sequence", sequence.str());

    // Every band in order, except that at 48 kHz bands 0 and 1, 2 and 3, and 4 and 5 share one
    // bin each: the two read the same level and the lower one counts as the loudest.
    std::vector<int> expected{0, 2, 4};
    for (int band = 6; band < static_cast<int>(kRTFFTBandCount); ++band) expected.push_back(band);
    EXPECT_EQ(seen, expected) << "loudest bands seen: " << sequence.str();
}

}  // namespace
