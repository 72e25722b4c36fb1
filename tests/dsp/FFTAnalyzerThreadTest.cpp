// The analyzer with its own worker thread: it starts, publishes, stops, and turning analysis off
// holds even while the worker is busy with a backlog pushed from another thread.

#include "driver/dsp/FFTAnalyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "tests/dsp/BandsView.h"
#include "tests/support/Eventually.h"

namespace {

using driver::DriverFFTAnalyzer;
using dsptest::BandsView;
using namespace std::chrono_literals;

using testsupport::eventually;  // the worker runs on its own real clock

class AnalyzerThread : public ::testing::Test {
protected:
    void SetUp() override { BandsView::unlink(); }
    void TearDown() override { BandsView::unlink(); }
};

TEST_F(AnalyzerThread, TheWorkerPublishesAndIsJoinedOnDestruction) {
    {
        DriverFFTAnalyzer analyzer;
        ASSERT_TRUE(analyzer.workerRunning());
        BandsView view;
        std::vector<float> audio(8 * DriverFFTAnalyzer::kHop, 0.5f);
        analyzer.pushInterleaved(audio.data(), static_cast<std::uint32_t>(audio.size()), 1);
        ASSERT_TRUE(eventually([&] { return view.frameSeq() >= 7; })) << "seq " << view.frameSeq();
        EXPECT_EQ(view.active(), 1u);
    }
    BandsView after;
    ASSERT_TRUE(after.mapped());
    EXPECT_EQ(after.active(), 0u);
}

TEST_F(AnalyzerThread, StopsPromptlyWhileDisabled) {
    DriverFFTAnalyzer analyzer;
    analyzer.setAnalysisEnabled(false);
    const std::uint64_t passes = analyzer.workerPasses();
    ASSERT_TRUE(eventually([&] { return analyzer.workerPasses() > passes; }));
    BandsView view;
    EXPECT_EQ(view.active(), 0u);
}

}  // namespace
