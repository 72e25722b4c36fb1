// The producer and the real output's IO at small buffers, each on its own thread, while a control
// thread switches the output between two cards and asks for resets, and the push size changes
// (each change flushes). Whatever the two cards play, taken together in time order, must only
// move forward through the pushed stream: nothing plays twice or out of order across a switch.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "protocol/FieldAccess.h"
#include "tests/driver/control/support/ControlFixture.h"
#include "tests/driver/render/WideMarkers.h"

namespace {

using namespace rendertest;
using namespace std::chrono_literals;

constexpr double kRate = 48000.0;

// One played frame of either card, for the merge in time order.
struct Played {
    std::uint64_t wakeHostTime;
    long wrapped;
};

class SwitchRace : public testsupport::ControlFixture, public ::testing::WithParamInterface<std::uint32_t> {
public:
    void SetUp() override {
        for (const char* key : {"card-a", "card-b"}) {
            auto spec = testsupport::speakerSpec(key, key);
            spec.bufferFrames = GetParam();
            cards.push_back(add(spec));
            keys.push_back(key);
        }
        build();
        router->pipeline.eq().setEnabled(false);
        router->pipeline.softClip().setEnabled(false);
        // The output keeps the small buffer it starts with; stock of four buffers rides out the
        // threads' jitter.
        rt::store(stats().renderOnlyOutputBufferFramesTarget, GetParam());
        rt::store(stats().latencyStrategy, 4 * GetParam());
        rt::store(stats().routerModeRequest, 0xFFFFFFFFu);
        rt::store(stats().phaseLockStatus, 0u);
        ASSERT_TRUE(router->switchOutputDevice(cards[0], false));
    }

    // What the cards played in the last slice, in the order they played it.
    void drain(std::vector<Played>& into) {
        const std::size_t from = into.size();
        for (const auto& key : keys) {
            audioserver::MemoryCaptureRing* capture = system.memoryCapture(key);
            const auto records = capture->takeRecords();
            const auto frames = capture->takeFrames();
            std::size_t offset = 0;
            for (const auto& r : records) {
                for (std::uint32_t f = 0; f < r.frames && (offset + f + 1) * 2 <= frames.size(); ++f)
                    into.push_back({r.wakeHostTime, decodeWideMarker(&frames[(offset + f) * 2])});
                offset += r.frames;
            }
        }
        std::stable_sort(into.begin() + static_cast<std::ptrdiff_t>(from), into.end(),
                         [](const Played& a, const Played& b) { return a.wakeHostTime < b.wakeHostTime; });
    }

    std::vector<AudioObjectID> cards;
    std::vector<std::string> keys;
};

TEST_P(SwitchRace, SwitchesResetsAndFlushesNeverReplayAFrame) {
    const std::uint32_t frames = GetParam();
    const std::chrono::nanoseconds period(static_cast<std::int64_t>(frames * 1e9 / kRate));
    const int kSlices = frames == 64 ? 16000 : 8000;  // about 21 s of the cards' time
    constexpr int kEventEvery = 300;                  // slices between control events
    // The producer keeps pace with the cards' clock (not with the callbacks, which stop while a
    // switch has no output open), a few pushes ahead, as the virtual device's clock would.
    constexpr int kWindow = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> slicesDone{0}, pushesDone{0};
    std::atomic<std::int64_t> newestPushed{-1};
    std::atomic<int> resetPushes{0}, badResetPushes{0}, switchesAsked{0}, resetsAsked{0}, eventsStarted{0};

    std::thread producer([&] {
        // Sizes average one callback; every change flushes.
        const std::uint32_t sizes[] = {frames, frames, frames + frames / 2, frames / 2};
        std::vector<float> v(std::size_t{2} * frames * 2);
        std::int64_t marker = 0;
        for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
            while (i > slicesDone.load(std::memory_order_acquire) + kWindow && !stop.load(std::memory_order_acquire))
                std::this_thread::yield();
            const std::uint32_t n = sizes[i % 4];
            for (std::uint32_t f = 0; f < n; ++f) wideMarkerFrame(marker++, &v[2 * f]);
            const std::uint32_t ackBefore = router->renderState.fifoRequests.resetAck.load(std::memory_order_acquire);
            newestPushed.store(marker - 1, std::memory_order_release);  // its frames may play before the push returns
            router->pushInterleaved(v.data(), n, 2, 1.0, 0, 0, 0, false);
            pushesDone.store(i + 1, std::memory_order_release);
            if (router->renderState.fifoRequests.resetAck.load(std::memory_order_acquire) != ackBefore) {
                resetPushes.fetch_add(1);
                if (router->fifo().writePos.load() != n) badResetPushes.fetch_add(1);
            }
        }
    });

    // The application and the control side: switch, then reset, in turn.
    std::thread control([&] {
        std::uint32_t seq = 0;
        for (int event = 1; !stop.load(std::memory_order_acquire); ++event) {
            while (slicesDone.load(std::memory_order_acquire) < event * kEventEvery && !stop.load(std::memory_order_acquire))
                std::this_thread::sleep_for(100us);
            if (stop.load(std::memory_order_acquire)) break;
            eventsStarted.store(event, std::memory_order_release);
            if (event % 2 == 1) {
                const AudioObjectID to = router->outputDevice.currentOutputDevice.load() == cards[0] ? cards[1] : cards[0];
                router->switchOutputDevice(to, false);
                switchesAsked.fetch_add(1);
            } else {
                rt::store(stats().routerResetRequestSeq, ++seq);
                resetsAsked.fetch_add(1);
            }
        }
    });

    // The cards' clock on this thread: each slice runs the cycles that fall due, whichever card's
    // IO is open calls the router's IO callback, and what both played is checked in time order.
    std::vector<Played> played;
    std::int64_t lastPlayed = -1;
    std::uint64_t backwards = 0, audible = 0;
    for (int slice = 0; slice < kSlices; ++slice) {
        while (slice > pushesDone.load(std::memory_order_acquire) + kWindow) std::this_thread::yield();
        rt::store(stats().phaseLockStatus, 0u);  // the clock servo's lock, which resyncs clear
        scheduler.advance(period);
        slicesDone.store(slice + 1, std::memory_order_release);
        // Every event starts while audio runs, however slowly the control thread is scheduled;
        // a switch then runs on alongside the next slices.
        if ((slice + 1) % kEventEvery == 0)
            while (eventsStarted.load(std::memory_order_acquire) < (slice + 1) / kEventEvery) std::this_thread::yield();
        const std::int64_t newest = newestPushed.load(std::memory_order_acquire);
        played.clear();
        drain(played);
        for (const Played& p : played) {
            if (p.wrapped < 0) continue;
            const std::int64_t m = unwrapWideMarker(p.wrapped, newest);
            if (m <= lastPlayed) ++backwards;
            lastPlayed = m;
            ++audible;
        }
    }
    stop.store(true, std::memory_order_release);
    producer.join();
    control.join();

    EXPECT_EQ(backwards, 0u) << "a frame played again, or an older one after a newer";
    // Hard resyncs on a loaded machine silence long stretches (7 % played at worst in 100 runs).
    EXPECT_GT(audible, static_cast<std::uint64_t>(kSlices) * frames / 32) << "the run played";
    EXPECT_GE(router->outputSwitchCount(), static_cast<std::uint64_t>(switchesAsked.load()) + 1) << "every switch succeeded";
    EXPECT_GT(switchesAsked.load(), 10);
    EXPECT_GT(resetsAsked.load(), 10);
    EXPECT_GT(resetPushes.load(), 0) << "resets were carried out while pushing";
    EXPECT_EQ(badResetPushes.load(), 0) << "a reset push must start the emptied FIFO";
    EXPECT_LE(router->fifo().readPos.load(), router->fifo().writePos.load());
    EXPECT_LE(router->fifo().realReadPos.load(), router->fifo().realWritePos.load());
}

INSTANTIATE_TEST_SUITE_P(SmallBuffers, SwitchRace, ::testing::Values(64u, 128u),
                         [](const auto& param) { return std::to_string(param.param) + "Frames"; });

}  // namespace
