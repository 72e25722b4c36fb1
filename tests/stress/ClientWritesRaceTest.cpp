// The application's write transactions and reads race the plug-in's control passes, the
// producer and the render, each on its own thread, at a 64-frame buffer. ThreadSanitizer must
// stay quiet, the render must stay finite, and once the client stops, one more control pass
// must leave the chain on the client's last equalizer settings: no write is lost or torn.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "app/engine/EngineClient.h"
#include "tests/driver/control/support/ControlFixture.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kFrames = 64;
constexpr int kClientRounds = 400;

class ClientWritesRace : public testsupport::ControlFixture {
public:
    void SetUp() override {
        addSpeakers("speakers", "Speakers");
        setDefaultOutput(addVirtual());
        build();
        pass();
        engine::resetSnapshotState();
    }
    void TearDown() override {
        engine::resetSnapshotState();
        ControlFixture::TearDown();
    }
};

// The gain the client writes to band `b` in round `r`; the last round's are the ones that stay.
float gainFor(int r, std::uint32_t b) { return static_cast<float>((r * 7 + static_cast<int>(b) * 3) % 25 - 12); }

TEST_F(ClientWritesRace, LastWritesWinAndTheRenderStaysFinite) {
    std::atomic<bool> stop{false};
    std::atomic<bool> badSample{false};
    std::atomic<int> setterFailures{0};

    std::thread producer([&] {
        std::vector<float> mix(kFrames * 2, 0.25f);
        double sample = 0;
        while (!stop.load(std::memory_order_acquire)) {
            router->pushInterleaved(mix.data(), kFrames, 2, 1.0, sample + kFrames, 0, sample, true);
            sample += kFrames;
            std::this_thread::yield();
        }
    });
    std::thread render([&] {
        std::vector<float> out(kFrames * 2);
        std::uint64_t hostTicks = 0;
        while (!stop.load(std::memory_order_acquire)) {
            hostTicks += 1000;
            router->outputCallback.referenceTiming.publish(hostTicks, 0);
            router->outputCallback.ioProcCallbacks.fetch_add(1);
            router->render(out.data(), kFrames, 2);
            for (float v : out)
                if (!std::isfinite(v)) badSample.store(true);
            std::this_thread::yield();
        }
    });
    std::thread client([&] {
        for (int r = 0; r < kClientRounds; ++r) {
            for (std::uint32_t b = 0; b < engine::kEqBandCount; ++b)
                if (!QuorraToneRTSetOptimizerEqGain(b, gainFor(r, b))) setterFailures.fetch_add(1);
            (void)QuorraToneRTSetLockStableHoldMs(static_cast<std::uint32_t>(50 + r));
            (void)QuorraToneRTClearCapStock();
            QuorraToneRTUpdateStatsSnapshot();
            (void)QuorraToneRTOptimizerEqGain(static_cast<std::uint32_t>(r) % engine::kEqBandCount);
            float peak = 0;
            (void)QuorraToneRTReadOutputLevels(&peak, nullptr, nullptr, nullptr);
        }
    });

    // The control side on this thread: runtime-controls passes until the client is done.
    std::atomic<bool> clientDone{false};
    std::thread watcher([&] {
        client.join();
        clientDone.store(true, std::memory_order_release);
    });
    while (!clientDone.load(std::memory_order_acquire)) router->applyRuntimeControls();
    watcher.join();
    router->applyRuntimeControls();
    stop.store(true, std::memory_order_release);
    producer.join();
    render.join();

    EXPECT_EQ(setterFailures.load(), 0);
    EXPECT_FALSE(badSample.load());
    for (std::uint32_t b = 0; b < engine::kEqBandCount; ++b)
        EXPECT_FLOAT_EQ(router->pipeline.eq().bandGainDb(b), gainFor(kClientRounds - 1, b)) << "band " << b;
}

}  // namespace
