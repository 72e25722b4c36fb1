// The forwarder's road end to end: a client plays into the daemon's loopback device, the device
// writes the shared ring, and the application's forwarder pumps it into its processors, across
// the ring's wrap and with pauses longer than one pump takes.

#include <sys/mman.h>

#include <cmath>
#include <numbers>

#include "app/engine/AudioForwarder.h"
#include "tests/daemon/EngineDaemonFixture.h"
#include "tests/engine/support/RecordingProcessor.h"

using namespace daemontest;
using namespace std::chrono_literals;

namespace {

constexpr double kToneHz = 1000;
const std::string kLoopbackUID = "QuorraSim:QuorraToneLoopback";

class ForwarderDaemonTest : public EngineDaemonFixture {
protected:
    void SetUp() override {
        engine::resetForwarderState();
        EngineDaemonFixture::SetUp();
        if (HasFatalFailure()) return;
        loopback_ = deviceWithUID(kLoopbackUID);
        ASSERT_NE(loopback_, 0u);
    }
    void TearDown() override {
        engine::resetForwarderState();
        EngineDaemonFixture::TearDown();
    }

    // Left channel of every block the recorder got, in order.
    std::vector<float> leftChannel() const {
        std::vector<float> out;
        for (const auto& block : recorder_->blocks)
            for (std::size_t i = 0; i < block.size(); i += 2) out.push_back(block[i]);
        return out;
    }

    AudioObjectID loopback_ = 0;
    std::shared_ptr<enginetest::RecordingProcessor> recorder_ = std::make_shared<enginetest::RecordingProcessor>();
};

TEST_F(ForwarderDaemonTest, WhatAClientPlaysIntoTheLoopbackReachesTheProcessorsWithoutALostFrame) {
    ASSERT_TRUE(makeDefaultOutput(loopback_));
    audioserver::TestSignal tone;
    tone.frequencyHz = kToneHz;
    tone.amplitude = 0.5;
    tone.phaseRadians = 0.3;  // no sample of the tone is 0: only silence is
    ASSERT_NE(play(loopback_, tone), nullptr);

    ASSERT_TRUE(StartForwarding(loopback_, false));
    EXPECT_EQ(GetAudioForwarder()->virtualDevice(), deviceWithUID(kVirtualUID)) << "the plug-in's device";
    GetAudioForwarder()->AddProcessor(recorder_);
    const auto analyzer = GetSpectrumAnalyzer();
    ASSERT_NE(analyzer, nullptr);

    GetAudioForwarder()->UpdateVisualizers(0);
    EXPECT_TRUE(recorder_->blocks.empty()) << "the first pump only takes the position";
    // Until the tone arrives, then a pause longer than 4096 frames: one full block, the newest.
    ASSERT_TRUE(eventually([&] {
        GetAudioForwarder()->UpdateVisualizers(0);
        const auto left = leftChannel();
        return std::any_of(left.begin(), left.end(), [](float v) { return std::fabs(v) > 0.1f; });
    }, 10s)) << "nothing of the tone reached the forwarder";
    std::this_thread::sleep_for(300ms);
    recorder_->blocks.clear();
    GetAudioForwarder()->UpdateVisualizers(0);
    ASSERT_EQ(recorder_->blocks.size(), 1u);
    EXPECT_EQ(recorder_->blocks[0].size(), 4096u * 2);

    // Pumps on a panel's tick for longer than the ring holds (32768 frames, 0.68 s).
    std::vector<float> levels;
    analyzer->GetMagnitudes(levels);
    for (int tick = 0; tick < 75; ++tick) {
        std::this_thread::sleep_for(20ms);
        GetAudioForwarder()->UpdateVisualizers(0);
    }
    const auto left = leftChannel();
    ASSERT_GT(left.size(), 40000u);
    // A sine obeys x[n+1] = 2 cos(w) x[n] - x[n-1]; a frame lost, repeated or misplaced by the
    // pump breaks it. Triples touching silence (a late client) are left out.
    const double w = 2.0 * std::numbers::pi * kToneHz / 48000.0;
    std::size_t checked = 0;
    float peak = 0;
    for (std::size_t n = 1; n + 1 < left.size(); ++n) {
        peak = std::max(peak, std::fabs(left[n]));
        if (left[n - 1] == 0.0f || left[n] == 0.0f || left[n + 1] == 0.0f) continue;
        ASSERT_NEAR(left[n + 1], 2.0 * std::cos(w) * left[n] - left[n - 1], 1e-4) << "sample " << n;
        ++checked;
    }
    EXPECT_GT(checked, left.size() * 9 / 10);
    EXPECT_NEAR(peak, 0.5f, 1e-3f);

    analyzer->GetMagnitudes(levels);
    ASSERT_EQ(levels.size(), 20u);
    const int toneBand = analyzer->binToBand()[static_cast<std::size_t>(std::lround(kToneHz * 1024 / 48000))];
    EXPECT_EQ(std::max_element(levels.begin(), levels.end()) - levels.begin(), toneBand);
    EXPECT_GT(levels[static_cast<std::size_t>(toneBand)], 0.3f);

    StopForwarding();
    EXPECT_FALSE(IsAudioEngineRunning());
    EXPECT_EQ(GetAudioForwarder()->state(), EngineState::Stopped);
}

TEST_F(ForwarderDaemonTest, WithoutTheRingAStartFailsAndTheEngineStaysStopped) {
    ASSERT_EQ(shm_unlink(rt::ipcName(rt::kSharedBufferShmName).c_str()), 0) << "the loopback device made it";
    EXPECT_FALSE(StartForwarding(loopback_, false));
    EXPECT_FALSE(IsAudioEngineRunning());
    EXPECT_EQ(GetAudioForwarder()->state(), EngineState::Waiting);
    EXPECT_EQ(GetSpectrumAnalyzer(), nullptr);
}

}  // namespace
