// An output switch during playback on the whole simulated machine: the real plug-in plays a sine
// on the speakers, the application switches it to the USB interface, once at the speakers' rate
// and once at another, and what the interface played is checked. Once the switch's duck is over
// and the new output has faded in, no frame is missing; the render counts no underflow on the
// new output and drops nothing beyond what a start may skip. The program is a sine whose quietest
// sample is 0.0036, so a silent frame is audio that did not arrive (or the duck).
// The plug-in builds its tree once per process; ctest runs each case in a process of its own.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"
#include "tests/audioserver/support/PluginSimFixture.h"
#include "tests/support/CaseName.h"

namespace {

constexpr double kAmplitude = 0.5;

struct SwitchCase {
    const char* what;
    double usbRate;
};
TESTSUPPORT_PRINTS_AS_WHAT(SwitchCase)

// Sums of a published counter's increases: the render clears its counters with a reset or a
// new run, so a fall starts a new count.
struct Increases {
    std::uint64_t last = 0, total = 0;
    void see(std::uint64_t now) {
        total += now >= last ? now - last : now;
        last = now;
    }
};

class OutputSwitchCapture : public testsupport::PluginSimTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    void SetUp() override {
        auto scenario = testsupport::defaultScenario();
        for (auto& d : scenario.devices) d.timing = {};  // no drift, no jitter
        ASSERT_EQ(scenario.devices[1].key, "usb");
        scenario.devices[1].nominalRate = GetParam().usbRate;
        bootPlugin(scenario);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(system_.realDevice("speakers")->ioRunning()) << "the plug-in plays on the speakers";
        play({audioserver::TestSignal::Kind::Sine, 1000, 0, 1, kAmplitude, 0.25, false, 0.4});
        stats_ = static_cast<const RTDirectStats*>(mapping_.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize,
                                                                posix::SharedMapping::Access::ReadOnly));
        ASSERT_NE(stats_, nullptr);
    }

    // 50 ms; once the interface runs, what it played and the counters' increases are taken.
    void run(int steps) {
        for (int i = 0; i < steps; ++i) {
            step(50);
            if (!usbRunning_) continue;
            const auto frames = usbCapture_->takeFrames();
            played_.insert(played_.end(), frames.begin(), frames.end());
            underflows_.see(rt::load(stats_->underflowEventCount));
            dropped_.see(rt::load(stats_->fifoDroppedFramesTotal));
        }
    }

    posix::SharedMapping mapping_;
    const RTDirectStats* stats_ = nullptr;
    audioserver::MemoryCaptureRing* usbCapture_ = nullptr;
    bool usbRunning_ = false;
    std::vector<float> played_;  // what the interface played from its start
    Increases underflows_, dropped_;
};

TEST_P(OutputSwitchCapture, TheNewOutputPlaysWithoutAGapOnceItHasFadedIn) {
    run(30);  // 1.5 s on the speakers
    const auto usb = system_.realDevice("usb");
    usbCapture_ = system_.memoryCapture("usb");
    ASSERT_NE(usbCapture_, nullptr);
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceUID(usb->uid().c_str()));
    ASSERT_TRUE(waitUntil([&] { return usb->ioRunning(); })) << "the switch never opened the interface";
    usbCapture_->takeFrames();
    usbRunning_ = true;
    underflows_.last = rt::load(stats_->underflowEventCount);
    dropped_.last = rt::load(stats_->fifoDroppedFramesTotal);
    run(50);  // 2.5 s on the interface, the program still playing
    // The render publishes every so many callbacks: take what the next publish says.
    const std::uint64_t callbacks = rt::load(stats_->ioProcCallbackCount);
    for (int i = 0; i < 60 && rt::load(stats_->ioProcCallbackCount) == callbacks; ++i) run(1);
    ASSERT_NE(rt::load(stats_->ioProcCallbackCount), callbacks) << "nothing was published for 3 s";

    const std::size_t channels = usbCapture_->channels();
    const std::size_t frames = played_.size() / channels;
    const double rate = GetParam().usbRate;
    // Silent: 94 dB below the program's quietest sample. The duck reaches silence (the tail of
    // the fade-out may still play on the new output); it ends where the fade-in then first
    // passes half the program's level, and 64 ms later the fade (8 ms) is complete.
    const auto silentAt = [&](std::size_t f) {
        return std::fabs(played_[f * channels]) < 1e-5f && std::fabs(played_[f * channels + 1]) < 1e-5f;
    };
    std::size_t ducked = 0;
    while (ducked < frames && !silentAt(ducked)) ++ducked;
    ASSERT_LT(ducked, frames) << "the switch never ducked";
    std::size_t fadedIn = ducked;
    while (fadedIn < frames && std::fabs(played_[fadedIn * channels]) <= kAmplitude / 2) ++fadedIn;
    ASSERT_LT(fadedIn, frames) << "the interface never played at the program's level";
    const std::size_t from = fadedIn + static_cast<std::size_t>(0.064 * rate);
    std::size_t missing = 0, runs = 0;
    bool inRun = false;
    for (std::size_t f = from; f < frames; ++f) {
        const bool silent = silentAt(f);
        missing += silent ? 1 : 0;
        runs += silent && !inRun ? 1 : 0;
        inRun = silent;
    }
    std::printf("%s: faded in at %.3f s, then %zu silent frames in %zu runs over %.2f s; underflows %llu, "
                "dropped %llu frames\n",
                GetParam().what, fadedIn / rate, missing, runs, (frames - from) / rate,
                static_cast<unsigned long long>(underflows_.total), static_cast<unsigned long long>(dropped_.total));
    EXPECT_LT(fadedIn / rate, 1.25) << "the duck outlasted the switch's hard deadline";
    EXPECT_GT((frames - from) / rate, 1.0) << "too little was played after the fade-in";
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(underflows_.total, 0u);
    // What the switch and the reset discard is not counted; a start on the newest push record
    // may skip one push that came before it, and nothing else is dropped.
    EXPECT_LE(dropped_.total, 512u);
}

INSTANTIATE_TEST_SUITE_P(Rates, OutputSwitchCapture,
                         ::testing::Values(SwitchCase{"to the speakers' rate", 48000}, SwitchCase{"to another rate", 44100}),
                         testsupport::caseName<SwitchCase>);

}  // namespace
