// Statistics resets while the output's IO is stopped and started again: the producer pushes on
// its own thread, the output's IO runs on this one, and a control thread sends the system to
// sleep and wakes it, asking for resets in both states. The render's statistics must have one
// writer at a time (the tsan build checks it), and every reset must be served: at once while the
// output is stopped, by the render's next callback while it runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "protocol/FieldAccess.h"
#include "protocol/RequestCounters.h"
#include "tests/driver/control/support/ControlFixture.h"

namespace {

using namespace std::chrono_literals;

class StatisticsResetRace : public testsupport::ControlFixture {
public:
    void SetUp() override {
        auto spec = testsupport::speakerSpec("speakers", "Speakers");
        spec.bufferFrames = kFrames;
        add(spec);
        setDefaultOutput(addVirtual());
        build();
    }
    static constexpr std::uint32_t kFrames = 128;
};

TEST_F(StatisticsResetRace, EveryResetIsServedByOneWriter) {
    const std::chrono::nanoseconds period(static_cast<std::int64_t>(kFrames * 1e9 / 48000.0));
    constexpr int kSlices = 6000;
    constexpr int kEventEvery = 50;
    constexpr int kWindow = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> slicesDone{0}, pushesDone{0}, servedAsleep{0}, notServedAsleep{0},
        askedPlaying{0}, eventsStarted{0};
    auto& rs = router->renderState;

    std::thread producer([&] {
        std::vector<float> v(std::size_t{kFrames} * 2, 0.25f);
        for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
            while (i > slicesDone.load(std::memory_order_acquire) + kWindow && !stop.load(std::memory_order_acquire))
                std::this_thread::yield();
            router->pushInterleaved(v.data(), kFrames, 2, 1.0, 0, 0, 0, false);
            pushesDone.store(i + 1, std::memory_order_release);
        }
    });

    // The application and the control pass: sleep, reset, wake, reset, in turn.
    std::thread control([&] {
        for (int event = 1; !stop.load(std::memory_order_acquire); ++event) {
            while (slicesDone.load(std::memory_order_acquire) < event * kEventEvery && !stop.load(std::memory_order_acquire))
                std::this_thread::sleep_for(100us);
            if (stop.load(std::memory_order_acquire)) break;
            eventsStarted.store(event, std::memory_order_release);
            switch (event % 4) {
                case 1: rt::store(stats().powerStateRequest, 1u); break;
                case 3: rt::store(stats().powerStateRequest, 0u); break;
                default: rt::bumpChangeCounter(stats().resetGeneration); break;
            }
            router->applyRuntimeControls();
            if (event % 4 == 2) {  // asleep: nothing plays, so the pass itself must have served it
                const bool served = rs.statisticsClearsServed.load() == rs.statisticsClearRequests.load();
                (served ? servedAsleep : notServedAsleep).fetch_add(1);
            } else if (event % 4 == 0) {
                askedPlaying.fetch_add(1);
            }
        }
    });

    const auto callbacksBefore = router->outputCallback.ioProcCallbacks.load();
    for (int slice = 0; slice < kSlices; ++slice) {
        while (slice > pushesDone.load(std::memory_order_acquire) + kWindow) std::this_thread::yield();
        scheduler.advance(period);
        slicesDone.store(slice + 1, std::memory_order_release);
        // Each event starts while audio runs, however slowly the control thread is scheduled; its
        // pass then runs alongside the next slices.
        if ((slice + 1) % kEventEvery == 0)
            while (eventsStarted.load(std::memory_order_acquire) < (slice + 1) / kEventEvery) std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    producer.join();
    control.join();

    // Whatever the last event left: awake, and callbacks to serve a pending reset.
    rt::store(stats().powerStateRequest, 0u);
    router->applyRuntimeControls();
    router->applyRuntimeControls();
    scheduler.advance(20ms);
    EXPECT_EQ(rs.statisticsClearsServed.load(), rs.statisticsClearRequests.load()) << "a reset was never served";
    EXPECT_GT(servedAsleep.load(), 10);
    EXPECT_EQ(notServedAsleep.load(), 0) << "a reset asked for while asleep waited for the render";
    EXPECT_GT(askedPlaying.load(), 10);
    EXPECT_GT(router->outputCallback.ioProcCallbacks.load(), callbacksBefore + kSlices / 4) << "the output played";
}

}  // namespace
