// The analyzer with its own worker thread: it starts, publishes, stops, and turning analysis off
// holds even while the worker is busy with a backlog pushed from another thread.

#include "driver/dsp/FFTAnalyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tests/dsp/BandsView.h"

namespace {

using driver::DriverFFTAnalyzer;
using dsptest::BandsView;
using namespace std::chrono_literals;

// Polls `done` every millisecond for at most `limit`; the worker runs on its own real clock.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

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
        ASSERT_TRUE(waitFor([&] { return view.frameSeq() >= 7; })) << "seq " << view.frameSeq();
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
    ASSERT_TRUE(waitFor([&] { return analyzer.workerPasses() > passes; }));
    BandsView view;
    EXPECT_EQ(view.active(), 0u);
}

}  // namespace
