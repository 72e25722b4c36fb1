// Turning analysis off while the worker is busy: a pusher on another thread keeps handing the
// worker backlogs of many windows, so a switch-off often lands in the middle of a pass.

#include "driver/dsp/FFTAnalyzer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "tests/dsp/BandsView.h"

namespace {

using driver::DriverFFTAnalyzer;
using dsptest::BandsView;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Once a pass has started and finished after the switch-off, the block must read inactive.
TEST(AnalyzerSwitchOff, MidPassLeavesTheBlockInactive) {
    BandsView::unlink();
    DriverFFTAnalyzer analyzer;
    BandsView view;
    // Declared after the analyzer: stopped and joined before it goes.
    std::jthread pusher([&](std::stop_token stop) {
        std::vector<float> burst(8192);
        for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f;
        while (!stop.stop_requested()) {
            analyzer.pushInterleaved(burst.data(), static_cast<std::uint32_t>(burst.size()), 1);
            std::this_thread::sleep_for(1ms);
        }
    });

    int failures = 0;
    for (int round = 0; round < 30 && failures == 0; ++round) {
        analyzer.setAnalysisEnabled(true);
        const std::uint32_t seq = view.frameSeq();
        ASSERT_TRUE(waitFor([&] { return view.frameSeq() != seq; })) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(37 * (round % 11)));
        analyzer.setAnalysisEnabled(false);
        const std::uint64_t passes = analyzer.workerPasses();
        ASSERT_TRUE(waitFor([&] { return analyzer.workerPasses() >= passes + 2; })) << "round " << round;
        if (view.active() != 0u) ++failures;
    }
    EXPECT_EQ(failures, 0);
    BandsView::unlink();
}

}  // namespace
