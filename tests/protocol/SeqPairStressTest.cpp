// The timing pair under real concurrency: a reader in another process, and two writers in one
// process contending for the claim. Every pair a reader accepts must come from one write.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "protocol/SeqPair.h"

namespace {

constexpr std::uint64_t pairOf(std::uint64_t host) { return host * 3 + 7; }

// A writer that publishes back to back would hold the counter odd nearly all the time; a real
// one publishes once per IO cycle. A short spin between publishes leaves the reader windows.
void pauseBetweenPublishes() {
    std::atomic<int> spin{0};
    while (spin.fetch_add(1, std::memory_order_relaxed) < 100) {
    }
}

struct Shared {
    RTDirectStats stats;
    std::uint32_t readerDone;
};

// Reads until `wanted` pairs were accepted or 20 s passed. Returns 0 when every accepted pair
// was consistent and enough were accepted.
int readerProcess(Shared& shared, long wanted) {
    rt::SeqPairReader reader;
    rt::TimingPairSource source(shared.stats);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long fresh = 0;
    while (fresh < wanted) {
        const auto r = reader.read(source);
        if (r.outcome == rt::SeqPairReader::Outcome::Fresh) {
            if (r.value.second != pairOf(r.value.first)) return 1;
            ++fresh;
        } else if (std::chrono::steady_clock::now() > deadline) {
            return 2;
        }
    }
    return 0;
}

TEST(SeqPairStress, ReaderInAnotherProcessNeverAcceptsATornPair) {
    void* region = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    auto* shared = new (region) Shared{};
    rt::publishTimingPair(shared->stats, 0, pairOf(0));  // a zeroed block is not a consistent pair

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int rc = readerProcess(*shared, 200'000);
        rt::store(shared->readerDone, 1u, std::memory_order_release);
        _exit(rc);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint64_t k = 1;
    while (rt::load(shared->readerDone, std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 1000; ++i, ++k) {
            rt::publishTimingPair(shared->stats, k, pairOf(k));
            pauseBetweenPublishes();
        }
    }
    if (rt::load(shared->readerDone) == 0) kill(child, SIGKILL);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "reader did not finish in time";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a torn pair was accepted, 2: too few pairs were accepted";
    munmap(region, sizeof(Shared));
}

TEST(SeqPairStress, TwoWritersNeverInterleaveAndTheCounterCountsPublishes) {
    RTDirectStats stats{};
    ASSERT_TRUE(rt::publishTimingPair(stats, 0, pairOf(0)));  // a zeroed block is not a consistent pair
    std::atomic<bool> stop{false};
    std::atomic<long> published{1}, torn{0}, fresh{0};

    auto writer = [&](std::uint64_t base) {
        for (std::uint64_t k = base; k < base + 300'000; ++k) {
            if (rt::publishTimingPair(stats, k, pairOf(k))) published.fetch_add(1, std::memory_order_relaxed);
            pauseBetweenPublishes();
        }
    };
    std::thread reader([&] {
        rt::SeqPairReader r;
        rt::TimingPairSource source(stats);
        while (!stop.load(std::memory_order_acquire)) {
            const auto v = r.read(source);
            if (v.outcome != rt::SeqPairReader::Outcome::Fresh) continue;
            fresh.fetch_add(1, std::memory_order_relaxed);
            if (v.value.second != pairOf(v.value.first)) torn.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::thread w1(writer, 1), w2(writer, 1'000'000'000);
    w1.join();
    w2.join();
    stop.store(true, std::memory_order_release);
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(fresh.load(), 0);
    EXPECT_EQ(stats.referenceTimingSeq % 2, 0u);
    EXPECT_EQ(stats.referenceTimingSeq, static_cast<std::uint32_t>(2 * published.load()));
    EXPECT_EQ(stats.referenceSampleTime, pairOf(stats.referenceHostTime));
}

}  // namespace
