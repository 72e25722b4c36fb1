// The control side posting switch settles while the render takes them on its own thread. Every
// settle the render applies is one whole request: its deadlines all belong to the same switch.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "driver/router/render/FadeRequests.h"

namespace {

using namespace driver::router;

TEST(FadeRequestRace, TheRenderSeesEitherTheOldOrTheNewSettleNeverPartOfOne) {
    constexpr std::int64_t kStep = 1'000'000;
    constexpr int kPosts = 200000;
    OutputFade fade;
    FadeRequests requests;
    std::atomic<bool> done{false};
    std::atomic<int> served{0}, torn{0};

    std::thread render([&] {
        while (!done.load(std::memory_order_acquire) || requests.pending()) {
            if (!requests.serve(fade)) continue;
            served.fetch_add(1, std::memory_order_relaxed);
            // As settleSwitch reads it: a cleared settle has no deadline, an armed one has all four
            // from the same switch time.
            const std::int64_t gate = fade.gateTime.load(std::memory_order_relaxed);
            const std::int64_t hold = fade.settleHoldDeadline.load(std::memory_order_relaxed);
            const std::int64_t hard = fade.settleHardDeadline.load(std::memory_order_relaxed);
            const std::int64_t unlock = fade.unlockTime.load(std::memory_order_relaxed);
            const bool armed = fade.switchDuckArmed.load(std::memory_order_relaxed);
            const float target = fade.target.load(std::memory_order_relaxed);
            const bool whole = armed ? target == 0.0f && hold == gate - 3'000'000 + 150'000'000 &&
                                           hard == gate - 3'000'000 + 1'200'000'000 && unlock == hard
                                     : target == 1.0f && gate == 0 && hold == 0 && hard == 0 && unlock == 0;
            if (!whole) torn.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 1; i <= kPosts; ++i) {
        const FadeChange change = i % 2 == 1 ? switchSettleArmed(i * kStep, 150).then(targetTo(0.0f))
                                             : switchSettleCleared().then(targetTo(1.0f));
        requests.post(fade, change, false);
    }
    done.store(true, std::memory_order_release);
    render.join();

    EXPECT_EQ(torn.load(), 0) << "of " << served.load() << " settles taken";
    EXPECT_GT(served.load(), 0);
    EXPECT_FALSE(fade.switchDuckArmed.load()) << "the last post, a clear, was taken";
    EXPECT_EQ(fade.target.load(), 1.0f);
}

}  // namespace
