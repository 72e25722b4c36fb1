// What the router's publishers put into the block against the simulated system: the render's
// statistics and their reset while the output's IO is stopped.

#include <gtest/gtest.h>

#include <functional>

#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RequestCounters.h"
#include "tests/driver/control/support/ControlFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::speakerSpec;
using DriverDirectOutputRouterInternal::RenderState;
using U32 = std::uint32_t;

class Published : public testsupport::ControlFixture {
public:
    void SetUp() override {
        speakers = add(speakerSpec("speakers", "Speakers"));
        virtualId = addVirtual();
        setDefaultOutput(virtualId);
    }
    RenderState& render() { return router->renderState; }
    // What a render leaves behind after playing with dropouts.
    void seedRenderStatistics() {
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
    ASSERT_EQ(router->powerState.load(), 2u);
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
        row.seed(render());
        router->publishCounters();
        EXPECT_DOUBLE_EQ(row.read(stats()), row.expected) << row.what;
    }
}

TEST_F(Published, AStatisticsResetTakesEffectWithNoOutputRunning) {
    struct Case {
        const char* what;
        std::function<void()> stop;
    } cases[] = {
        {"system sleep",
         [&] {
             rt::store(stats().powerStateRequest, 1u);
             pass();
             EXPECT_EQ(router->powerState.load(), 2u);
         }},
        {"idle",
         [&] {
             rt::store(stats().idleTimeout, 1u);
             passes(20);  // no pushes for 5 s, well past the hold-off
             EXPECT_EQ(router->powerState.load(), 1u);
         }},
        {"no output",
         [&] {
             setDefaultOutput(speakers);  // the router lets the physical output go
             passes(2);
             EXPECT_EQ(router->currentOutputDevice.load(), 0u);
         }},
    };
    for (const auto& c : cases) {
        router.reset();
        setDefaultOutput(virtualId);
        build();
        pass();
        c.stop();
        passes(2);
        const auto callbacks = router->ioProcCallbacks.load();
        seedRenderStatistics();
        router->publishCounters();
        ASSERT_EQ(rt::load(stats().underflowEventCount), 7u) << c.what;

        rt::bumpChangeCounter(stats().resetGeneration);
        pass();
        EXPECT_EQ(router->ioProcCallbacks.load(), callbacks) << c.what << ": the output was not stopped";
        EXPECT_EQ(render().underflow.events.load(), 0u) << c.what;
        EXPECT_EQ(render().capStock.count.load(), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().underflowEventCount), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().concealSamplesTotal), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().sampleArrivalChecks), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().capStockMaxFrames), 0u) << c.what;
        EXPECT_EQ(rt::load(stats().ioLoadPeak), 0.0f) << c.what;
    }
}

TEST_F(Published, WhileTheOutputRunsTheRenderServesTheReset) {
    build();
    pass();
    seedRenderStatistics();
    rt::bumpChangeCounter(stats().resetGeneration);
    pass();
    EXPECT_EQ(render().underflow.events.load(), 7u) << "the control side cleared what the running render owns";
    scheduler.advance(50ms);  // a few output callbacks
    EXPECT_EQ(render().underflow.events.load(), 0u);
    EXPECT_EQ(render().conceal.samplesTotal.load(), 0u);
    router->publishCounters();
    EXPECT_EQ(rt::load(stats().underflowEventCount), 0u);
}

}  // namespace
