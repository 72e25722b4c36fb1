// What the router's publishers put into the block against the simulated system: the render's
// statistics and their reset while the output's IO is stopped, the requests publishCounters
// answers, the output's name without hardware, the sticky clip flags, the learned ratio's
// default and the wake-up of the virtual device's poller.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/posix/NamedSemaphore.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RequestCounters.h"
#include "tests/driver/control/support/ControlFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::speakerSpec;
using driver::router::RenderState;
using U32 = std::uint32_t;

// Runs a router against a simulated system and checks its publishers from both ends: the tests
// plant values in the render's state or in the block, publish directly or through control passes,
// and read the block back. Who handles the render's statistics depends on the output's IO: while
// it is stopped the control side publishes and clears them, while it runs that is left to the
// render. SetUp makes the virtual device the default output, for which the router opens the
// speakers. Each test calls build itself, so that it can change the default output first.
class Published : public testsupport::ControlFixture {
public:
    void SetUp() override {
        speakers = add(speakerSpec("speakers", "Speakers"));
        virtualId = addVirtual();
        setDefaultOutput(virtualId);
    }
    // Refers into the current router, so the reference must not be kept across router.reset().
    RenderState& render() { return router->renderState; }
    // What a render leaves behind after playing with dropouts.
    void seedRenderStatistics() {
        // The values are all nonzero, so a zero read later shows a reset.
        RenderState& r = render();
        r.underflow.events.store(7);
        r.conceal.samplesTotal.store(640);
        r.arrival.checks.store(90);
        r.capStock.count.store(4);
        r.capStock.max.store(33);
        r.ioLoad.peak.store(0.5f);
    }

    AudioObjectID speakers = 0, virtualId = 0;
};

TEST_F(Published, TheControlSideCarriesTheRendersStatisticsWhileItsOutputIsStopped) {
    build();
    rt::store(stats().powerStateRequest, 1u);  // system sleep stops the output's IO
    pass();
    // 2 is the state in system sleep; the idle case further down expects 1. The rows depend on the
    // output being stopped, hence the ASSERT.
    ASSERT_EQ(router->outputDevice.powerState.load(), 2u);
    // A reset still waiting to be served could clear the values seeded below.
    passes(2);  // the sleep's own reset generation is served

    struct Row {
        const char* what;
        std::function<void(RenderState&)> seed;
        std::function<double(const RTDirectStats&)> read;
        double expected;
    } rows[] = {
        {"underflows", [](RenderState& r) { r.underflow.events.store(7); },
         [](const RTDirectStats& s) { return double(rt::load(s.underflowEventCount)); }, 7},
        {"concealment", [](RenderState& r) { r.conceal.samplesTotal.store(640); },
         [](const RTDirectStats& s) { return double(rt::load(s.concealSamplesTotal)); }, 640},
        {"arrival", [](RenderState& r) { r.arrival.checks.store(90); },
         [](const RTDirectStats& s) { return double(rt::load(s.sampleArrivalChecks)); }, 90},
        {"cap stock", [](RenderState& r) {
             // Count and sum are published as an average: 100 / 4 = 25.
             r.capStock.count.store(4);
             r.capStock.sum.store(100);
         },
         [](const RTDirectStats& s) { return rt::load(s.capStockAvgFrames); }, 25},
        {"IO load", [](RenderState& r) { r.ioLoad.peak.store(0.5f); },
         [](const RTDirectStats& s) { return double(rt::load(s.ioLoadPeak)); }, 0.5},
        {"callback load", [](RenderState& r) { r.callbackLoad.avg.store(0.25f); },
         [](const RTDirectStats& s) { return double(rt::load(s.callbackLoadAvg)); }, 0.25},
        {"DSP load", [](RenderState& r) { r.dspLoad.peak.store(0.125f); },
         [](const RTDirectStats& s) { return double(rt::load(s.dspLoadPeak)); }, 0.125},
        {"read-path window", [](RenderState& r) {
             r.readPath.average.store(12.0);
             r.readPath.valid.store(true);
         },
         [](const RTDirectStats& s) { return rt::load(s.rpTimingAvgSamples); }, 12},
        {"push-size window", [](RenderState& r) {
             r.phaseOnlyInput.pushFramesAvg.store(480.0);
             r.phaseOnlyInput.valid.store(true);
         },
         [](const RTDirectStats& s) { return rt::load(s.pushFramesAvg); }, 480},
        {"pad total", [](RenderState& r) { r.fifoRequests.padFramesTotal.store(96); },
         [](const RTDirectStats& s) { return double(rt::load(s.fifoPadFramesTotal)); }, 96},
    };
    for (const auto& row : rows) {
        // Seeds pile up over the rows, which does no harm because no two rows seed the same part
        // of the state.
        row.seed(render());
        router->publishCounters();
        // The loads 0.5, 0.25 and 0.125 are exact in float, so widening them to double keeps the
        // comparison exact.
        EXPECT_DOUBLE_EQ(row.read(stats()), row.expected) << row.what;
    }
}

TEST_F(Published, AStatisticsResetTakesEffectWithNoOutputRunning) {
    // Three ways to end up without output callbacks. In each of them a control pass has to do the
    // reset that the render would otherwise do.
    struct Case {
        const char* what;
        std::function<void()> stop;
    } cases[] = {
        {"system sleep",
         [&] {
             rt::store(stats().powerStateRequest, 1u);
             pass();
             EXPECT_EQ(router->outputDevice.powerState.load(), 2u);
         }},
        {"idle",
         [&] {
             rt::store(stats().idleTimeout, 1u);
             passes(20);  // no pushes for 5 s, well past the hold-off
             EXPECT_EQ(router->outputDevice.powerState.load(), 1u);
         }},
        {"no output",
         [&] {
             setDefaultOutput(speakers);  // the router lets the physical output go
             passes(2);
             EXPECT_EQ(router->outputDevice.currentOutputDevice.load(), 0u);
         }},
    };
    for (const auto& c : cases) {
        // The previous case left a stopped output and perhaps another default device. A new
        // router, built after the default is put back, starts the next case from a running output.
        router.reset();
        setDefaultOutput(virtualId);
        build();
        pass();
        c.stop();
        passes(2);
        // Compared after the reset. If a callback had run in between, the render could have
        // cleared the statistics itself and the case would show nothing about the control side.
        const auto callbacks = router->outputCallback.ioProcCallbacks.load();
        seedRenderStatistics();
        router->publishCounters();
        // Shows that the seed reached the block, so the zeros below come from the reset and not
        // from fields that were never filled.
        ASSERT_EQ(rt::load(stats().underflowEventCount), 7u) << c.what;

        rt::bumpChangeCounter(stats().resetGeneration);
        pass();
        EXPECT_EQ(router->outputCallback.ioProcCallbacks.load(), callbacks) << c.what << ": the output was not stopped";
        EXPECT_EQ(render().underflow.events.load(), 0u) << c.what;
        EXPECT_EQ(render().capStock.count.load(), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().underflowEventCount), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().concealSamplesTotal), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().sampleArrivalChecks), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().capStockMaxFrames), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().ioLoadPeak), 0.0f) << c.what;
    }
}

TEST_F(Published, WhileTheOutputRunsTheRenderAloneWritesItsStatistics) {
    build();
    pass();
    seedRenderStatistics();
    router->publishCounters();
    // The clock servo takes a count that went back for a restart, so an older copy from a second
    // publisher must never land over a newer one.
    EXPECT_EQ(rt::load(stats().underflowEventCount), 0u) << "published beside the running render";

    // The same request as with a stopped output, but here the pass must leave it alone: the 7
    // events stay until an output callback answers.
    rt::bumpChangeCounter(stats().resetGeneration);
    pass();
    EXPECT_EQ(render().underflow.events.load(), 7u) << "the control side cleared what the running render owns";
    scheduler.advance(50ms);  // a few output callbacks
    EXPECT_EQ(render().underflow.events.load(), 0u);
    EXPECT_EQ(render().conceal.samplesTotal.load(), 0u);
}

TEST_F(Published, RequestsAnsweredByThePublisherAreBounded) {
    build();
    // The answer is held between 1 and 512, with pairs on both sides of each bound: 0 gives 1, 513
    // gives 512.
    struct Case {
        U32 request, answered;
    } cases[] = {{0, 1}, {1, 1}, {100, 100}, {512, 512}, {513, 512}, {9999, 512}};
    for (const auto& c : cases) {
        rt::store(stats().publishChunkFramesRequest, c.request);
        router->publishCounters();
        // The answer overwrites the request, so whoever asked can read back what was granted. The
        // same number goes to the effective field and to the output device.
        EXPECT_EQ(rt::load(stats().publishChunkFramesRequest), c.answered) << c.request;
        EXPECT_EQ(rt::load(stats().publishChunkFramesEffective), c.answered) << c.request;
        EXPECT_EQ(router->outputDevice.publishChunkFrames.load(), c.answered) << c.request;
    }
}

TEST_F(Published, TheLearnedRatioDefaultsToOne) {
    build();
    // Zero, negative and NaN all give 1.0. NaN needs a case of its own because ordered comparisons
    // with it are false, so a check for "zero or less" alone would let it through.
    struct Case {
        double stored, published;
    } cases[] = {
        {0.0, 1.0}, {-0.5, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0}, {1.00002, 1.00002},
    };
    for (const auto& c : cases) {
        // The same field is input and output: the publisher reads the stored ratio and replaces it
        // if it is unusable.
        rt::store(stats().learnedBaseRateScalar, c.stored);
        router->publishCounters();
        EXPECT_DOUBLE_EQ(rt::load(stats().learnedBaseRateScalar), c.published) << c.stored;
    }
}

TEST_F(Published, ClipFlagsAreSetPerSideAndClearedOnlyByTheApplication) {
    build();
    // Reaching 1.0 in magnitude is enough to count as a clip, as -1.0 and 1.0 on the right show;
    // 0.2 does not.
    struct Case {
        const char* what;
        float left, right;
        U32 clippedLeft, clippedRight;
    } cases[] = {
        {"left", 1.5f, 0.2f, 1, 0},
        {"right", 0.2f, -1.0f, 0, 1},
        {"both", -2.0f, 1.0f, 1, 1},
    };
    for (const auto& c : cases) {
        // The publisher does not take a flag back, so without this the left flag of the first case
        // would still stand in the second, which expects 0.
        rt::store(stats().optimizerClippedLeft, 0u);  // the application cleared them
        rt::store(stats().optimizerClippedRight, 0u);
        // One interleaved stereo frame, passed below as 1 frame of 2 channels.
        float frame[2] = {c.left, c.right};
        router->pipeline.softClip().process(frame, 1, 2);
        router->publishCounters();
        EXPECT_EQ(rt::load(stats().optimizerClippedLeft), c.clippedLeft) << c.what;
        EXPECT_EQ(rt::load(stats().optimizerClippedRight), c.clippedRight) << c.what;
        router->publishCounters();  // no clip since: the flags stay as they are
        EXPECT_EQ(rt::load(stats().optimizerClippedLeft), c.clippedLeft) << c.what;
        EXPECT_EQ(rt::load(stats().optimizerClippedRight), c.clippedRight) << c.what;
    }
    rt::store(stats().optimizerClippedLeft, 0u);
    router->publishCounters();
    EXPECT_EQ(rt::load(stats().optimizerClippedLeft), 0u) << "a flag seen once is published once";
}

TEST_F(Published, WithoutHardwareTheNameSaysSo) {
    setDefaultOutput(speakers);  // the system plays elsewhere: no output is opened
    build();
    ASSERT_EQ(router->outputDevice.currentOutputDevice.load(), 0u);
    router->publishStaticStats();
    EXPECT_EQ(rt::readString(stats().outputDeviceName), "(no hardware)");

    setDefaultOutput(virtualId);
    // The change of default output is taken up by control passes, so they have to run before the
    // opened device is checked.
    passes(2);
    ASSERT_EQ(router->outputDevice.currentOutputDevice.load(), speakers);
    router->publishStaticStats();
    EXPECT_EQ(rt::readString(stats().outputDeviceName), "Speakers");

    // No pass runs between the removal and the publish, so the name and the UID must be right
    // without one.
    ASSERT_TRUE(system.unplug("speakers"));
    router->publishStaticStats();
    EXPECT_EQ(rt::readString(stats().outputDeviceName), "(no hardware)");
    EXPECT_EQ(rt::readString(stats().outputDeviceUid), "");
}

TEST_F(Published, AChangeOfWhatTheVirtualDeviceReportsWakesItsPoller) {
    build();
    pass();
    auto wake = posix::NamedSemaphore::create(posix::Ipc::real(), rt::ipcName(rt::kDeviceConfigWakeSemName));
    ASSERT_NE(wake, nullptr);
    // Takes all pending posts and tells whether there was at least one; a wait of 0 ns returns at
    // once when none is left. Stopping at the first would let a second post from one change count
    // as a wake in the next case.
    const auto posted = [&] {
        bool any = false;
        while (wake->waitFor(0ns)) any = true;
        return any;
    };
    // The cases run in order on one router. "The same again" depends on the latency case before
    // it: it publishes those values once more, unchanged.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool wakes;
    } cases[] = {
        {"nothing changed", [] {}, false},
        {"the reported latency", [&] {
             rt::store(stats().virtualLatencyOverrideEnabled, 1u);
             rt::store(stats().virtualLatencyOverrideFrames, 100u);
         }, true},
        {"the same again", [] {}, false},
        {"the output's rate", [&] {
             ASSERT_TRUE(system.changeRate("speakers", 44100));
             scheduler.advance(100ms);
         }, true},
        {"the output's UID", [&] { ASSERT_TRUE(system.unplug("speakers")); }, true},
    };
    for (const auto& c : cases) {
        // The result is dropped on purpose: this empties what the setup or the previous case
        // posted.
        posted();
        c.change();
        router->publishStaticStats();
        EXPECT_EQ(posted(), c.wakes) << c.what;
    }
    // Removes the name from the system, where it would otherwise outlive the test.
    wake->unlink();
}

}  // namespace
