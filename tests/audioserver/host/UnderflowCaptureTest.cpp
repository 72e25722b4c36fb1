// Underflows on the whole simulated machine, checked against what the real output played: the
// virtual device's IO thread (the FIFO's producer) stalls and then catches up in a burst, the
// output's clock drifts, and the plug-in's counters must agree with the silence the speakers'
// capture holds. The program is a sine with no zero sample of its own, so every frame that is
// exactly 0 inside the played stretch is audio that did not arrive (or a ramp's zero gain).
// The plug-in builds its tree once per process; ctest runs each test in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "audioserver/clients/SignalSource.h"
#include "audioserver/host/PluginHost.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "tests/audioserver/support/PluginFolder.h"
#include "tests/audioserver/support/SimFixture.h"

namespace {

using audioserver::EventAction;
using audioserver::ScenarioEvent;

constexpr double kRate = 48000;
constexpr double kProgramStart = 1.0;  // seconds after the scenario is loaded

struct Counters {
    std::uint64_t events = 0, deficit = 0;
    std::uint64_t fixedEvents = 0, fixedFrames = 0, payloadEvents = 0, payloadFrames = 0;
    std::uint64_t carryEvents = 0, carryFrames = 0, padEvents = 0, padFrames = 0;
    std::uint64_t recovered = 0, exhausted = 0, concealSamples = 0, callbacks = 0;
};

Counters read(const RTDirectStats& s) {
    Counters c;
    c.events = rt::load(s.underflowEventCount);
    c.deficit = rt::load(s.underflowDeficitFramesTotal);
    c.fixedEvents = rt::load(s.underflowFixedCursorEvents);
    c.fixedFrames = rt::load(s.underflowFixedCursorFrames);
    c.payloadEvents = rt::load(s.underflowPayloadHardMissEvents);
    c.payloadFrames = rt::load(s.underflowPayloadHardMissFrames);
    c.carryEvents = rt::load(s.underflowCarryMissEvents);
    c.carryFrames = rt::load(s.underflowCarryMissFrames);
    c.padEvents = rt::load(s.underflowPadDeficitEvents);
    c.padFrames = rt::load(s.underflowPadDeficitFrames);
    c.recovered = rt::load(s.concealEventsRecovered);
    c.exhausted = rt::load(s.concealEventsExhausted);
    c.concealSamples = rt::load(s.concealSamplesTotal);
    c.callbacks = rt::load(s.ioProcCallbackCount);
    return c;
}

// A stretch of frames in which every channel is exactly 0.
struct Run {
    std::size_t start = 0, length = 0;
};

// The silent runs between the first and the last frame that is not silent.
std::vector<Run> silentRunsInside(const std::vector<float>& samples, std::size_t channels) {
    const std::size_t frames = samples.size() / channels;
    const auto silent = [&](std::size_t f) {
        for (std::size_t c = 0; c < channels; ++c)
            if (samples[f * channels + c] != 0.0f) return false;
        return true;
    };
    std::vector<Run> runs;
    std::size_t f = 0;
    while (f < frames && silent(f)) ++f;
    while (f < frames) {
        if (!silent(f)) {
            ++f;
            continue;
        }
        Run run{f, 0};
        while (f < frames && silent(f)) ++f;
        run.length = f - run.start;
        if (f < frames) runs.push_back(run);  // trailing silence is the end of the stream
    }
    return runs;
}

class UnderflowCapture : public testsupport::SimTest {
protected:
    // Loads the default machine with `events`, the plug-in, and makes QuorraToneRT the default
    // output; the program starts at kProgramStart.
    void boot(std::vector<ScenarioEvent> events) {
        auto scenario = testsupport::defaultScenario();
        scenario.events = std::move(events);
        system_.loadScenario(scenario);
        scheduler_.runDue();
        host_ = std::make_unique<audioserver::PluginHost>(
            system_, audioserver::PluginHostOptions{folder_.plugins(), folder_.storage(), true});
        ASSERT_TRUE(host_->loadAll().empty());
        virtual_ = host_->deviceWithUID(std::string(rt::kVirtualDeviceUID));
        ASSERT_NE(virtual_, 0u);
        const AudioObjectPropertyAddress dOut{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
        ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, sizeof virtual_, &virtual_), 0);
        while (elapsed_ < kProgramStart) step();
        ASSERT_TRUE(system_.realDevice("speakers")->ioRunning()) << "the plug-in never opened the speakers";
        capture_ = system_.memoryCapture("speakers");
        ASSERT_NE(capture_, nullptr);
        capture_->takeFrames();  // only what plays from here on

        audioserver::TestSignal tone{audioserver::TestSignal::Kind::Sine, 1000, 0, 1, 0.5, 0.25, false, 0.4};
        program_ = audioserver::SignalSource::fromSignal(tone, kRate);
        ASSERT_EQ(program_->start(virtual_), 0);
        stats_ = static_cast<const RTDirectStats*>(mapping_.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize,
                                                                posix::SharedMapping::Access::ReadOnly));
        ASSERT_NE(stats_, nullptr);
    }
    void TearDown() override {
        program_.reset();
        host_.reset();
    }

    // The plug-in's control thread runs on real time: each simulated step waits as long.
    void step(int millis = 50) {
        advance(std::chrono::milliseconds(millis));
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
        elapsed_ += millis / 1000.0;
        if (capture_) {
            const auto frames = capture_->takeFrames();
            played_.insert(played_.end(), frames.begin(), frames.end());
        }
    }
    void runUntil(double seconds) {
        while (elapsed_ < seconds) step();
    }
    // The counters as the next publish after now gives them (the render publishes about once
    // a second, the control loop as well).
    Counters nextPublish() {
        const std::uint64_t before = rt::load(stats_->ioProcCallbackCount);
        for (int i = 0; i < 60 && rt::load(stats_->ioProcCallbackCount) == before; ++i) step();
        EXPECT_NE(rt::load(stats_->ioProcCallbackCount), before) << "nothing was published for 3 s";
        return read(*stats_);
    }

    static ScenarioEvent stall(double at, double millis) {
        ScenarioEvent e;
        e.atSeconds = at;
        e.uid = std::string(rt::kVirtualDeviceUID);
        e.action = EventAction::Stall;
        e.millis = millis;
        return e;
    }
    static ScenarioEvent driftStep(double at, double ppm) {
        ScenarioEvent e;
        e.atSeconds = at;
        e.device = "speakers";
        e.action = EventAction::DriftStep;
        e.ppm = ppm;
        return e;
    }

    testsupport::PluginFolder folder_;
    std::unique_ptr<audioserver::PluginHost> host_;
    AudioObjectID virtual_ = 0;
    audioserver::MemoryCaptureRing* capture_ = nullptr;
    std::unique_ptr<audioserver::SignalSource> program_;
    posix::SharedMapping mapping_;
    const RTDirectStats* stats_ = nullptr;
    std::vector<float> played_;
    double elapsed_ = 0;
};

void print(const Counters& c, const std::vector<Run>& runs) {
    std::printf("underflows %llu, deficit %llu frames; fixed cursor %llu/%llu, payload %llu/%llu, carry %llu/%llu, "
                "pad %llu/%llu (events/frames); conceal recovered %llu exhausted %llu\n",
                (unsigned long long)c.events, (unsigned long long)c.deficit, (unsigned long long)c.fixedEvents,
                (unsigned long long)c.fixedFrames, (unsigned long long)c.payloadEvents,
                (unsigned long long)c.payloadFrames, (unsigned long long)c.carryEvents,
                (unsigned long long)c.carryFrames, (unsigned long long)c.padEvents, (unsigned long long)c.padFrames,
                (unsigned long long)c.recovered, (unsigned long long)c.exhausted);
    for (const auto& r : runs) std::printf("  silent in the capture at %.4f s: %zu frames\n", r.start / kRate, r.length);
}

// Stalls of 3 ms (absorbed by what is buffered), 8 and 15 ms (the producer is late within four
// callbacks) and 25 ms (it is away longer, and comes back), with the output's clock stepped
// between them. Each stall that reaches the output is one counted underflow; its deficit is the
// silence the speakers played, plus the one frame at which each conceal fade starts from gain 0.
TEST_F(UnderflowCapture, CountedDeficitIsTheSilenceTheSpeakersPlayed) {
    boot({stall(2.0, 3), stall(3.0, 8), stall(4.0, 15), driftStep(4.5, 400), stall(5.5, 25)});
    runUntil(6.5);
    const Counters c = nextPublish();
    const auto runs = silentRunsInside(played_, capture_->channels());
    print(c, runs);
    std::uint64_t silent = 0;
    for (const auto& r : runs) silent += r.length;

    EXPECT_GE(runs.size(), 3u) << "the stalls did not reach the output";
    EXPECT_EQ(c.events, runs.size()) << "one underflow per dropout";
    EXPECT_EQ(c.events, c.fixedEvents + c.payloadEvents) << "counted by the reader that missed";
    EXPECT_EQ(c.deficit, c.fixedFrames + c.payloadFrames);
    EXPECT_EQ(c.padEvents + c.padFrames, 0u);
    EXPECT_EQ(c.exhausted, 0u) << "no stall forced a resync";
    EXPECT_EQ(silent, c.deficit + c.recovered);

    // Nothing more goes missing while the producer keeps time.
    runUntil(elapsed_ + 1.0);
    const Counters later = nextPublish();
    EXPECT_EQ(later.events, c.events);
    EXPECT_EQ(silentRunsInside(played_, capture_->channels()).size(), runs.size());
}

}  // namespace
