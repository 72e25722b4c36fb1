// The CPU share of a process from /proc: the stat line's fields, the share between two readings,
// and the worker against child processes of this test that spin or sleep.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/app/ProcessCpu.h"
#include "tests/support/ChildProcess.h"

namespace {

using platform::app::ProcessCpuTimes;

std::string statLine(const std::string& name, unsigned utime, unsigned stime, unsigned start) {
    std::string line = "4242 (" + name + ") R 1 4242 4242 0 -1 4194560 100 0 0 0 ";
    line += std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) +
            " 12345 678 18446744073709551615\n";
    return line;
}

TEST(ProcStat, ReadsUserSystemAndStartTime) {
    for (const std::string name : {"quorra-audiod", "a b", "x) R 9 9 (y", ""}) {
        const auto t = platform::app::parseProcStat(statLine(name, 150, 50, 777));
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->ticks, 200u) << name;
        EXPECT_EQ(t->startTime, 777u) << name;
    }
    for (const std::string bad : {"", "4242 quorra-audiod R 1", "4242 (q) R 1 2 3",
                                  "4242 (q) R 1 4242 4242 0 -1 4194560 100 0 0 0 x 5 0 0 20 0 1 0 9"})
        EXPECT_FALSE(platform::app::parseProcStat(bad)) << bad;
}

TEST(CpuShareMeter, SharesBetweenReadingsOfTheSameProcess) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    platform::app::CpuShareMeter meter;
    const std::int64_t s = 1'000'000'000;
    EXPECT_FALSE(meter.sample(10, ProcessCpuTimes{1000, 5}, 1 * s)) << "the first reading only sets the base";
    // Half a CPU for two seconds, then a whole one for one second: the recent load, not the mean.
    auto share = meter.sample(10, ProcessCpuTimes{1000 + static_cast<std::uint64_t>(hz), 5}, 3 * s);
    ASSERT_TRUE(share);
    EXPECT_NEAR(*share, 50.0, 1e-9);
    share = meter.sample(10, ProcessCpuTimes{1000 + 2 * static_cast<std::uint64_t>(hz), 5}, 4 * s);
    ASSERT_TRUE(share);
    EXPECT_NEAR(*share, 100.0, 1e-9);

    // The pid now belongs to another process (other start time): a new base, no share.
    EXPECT_FALSE(meter.sample(10, ProcessCpuTimes{3, 99}, 5 * s));
    // Another pid: a new base as well.
    EXPECT_FALSE(meter.sample(11, ProcessCpuTimes{50, 99}, 6 * s));
    // Time that did not move, or hardly (under a quarter second), gives no share and keeps the base.
    EXPECT_FALSE(meter.sample(11, ProcessCpuTimes{60, 99}, 6 * s));
    EXPECT_FALSE(meter.sample(11, ProcessCpuTimes{60, 99}, 6 * s + 200'000'000));
    share = meter.sample(11, ProcessCpuTimes{50 + static_cast<std::uint64_t>(hz) / 2, 99}, 7 * s);
    ASSERT_TRUE(share);
    EXPECT_NEAR(*share, 50.0, 1.0) << "measured from the kept base at 6 s";
}

using testsupport::ChildProcess;

// Two readings half a second apart through the worker; the share between them.
std::optional<double> measure(platform::app::BackgroundCpuSampler& sampler, pid_t pid) {
    const auto waitFor = [&](std::uint64_t n) {
        for (int i = 0; i < 500 && sampler.completed() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sampler.completed() >= n;
    };
    const std::uint64_t before = sampler.completed();
    sampler.request(pid);
    if (!waitFor(before + 1)) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sampler.request(pid);
    if (!waitFor(before + 2)) return std::nullopt;
    return sampler.latest();
}

TEST(BackgroundCpuSampler, SeesASpinningChildBusyAndASleepingOneIdle) {
    ChildProcess busy(ChildProcess::Load::Spinning), idle(ChildProcess::Load::Sleeping);
    ASSERT_GT(busy.pid(), 0);
    ASSERT_GT(idle.pid(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    platform::app::BackgroundCpuSampler busySampler, idleSampler;
    const auto busyShare = measure(busySampler, busy.pid());
    const auto idleShare = measure(idleSampler, idle.pid());
    ASSERT_TRUE(busyShare);
    ASSERT_TRUE(idleShare);
    // A spinning thread is near 100 % of one CPU; other builds on the machine may take some of it.
    EXPECT_GT(*busyShare, 10.0);
    EXPECT_LT(*busyShare, 130.0);
    EXPECT_LT(*idleShare, 5.0);
}

TEST(BackgroundCpuSampler, AProcessThatIsGoneKeepsTheLastShare) {
    platform::app::BackgroundCpuSampler sampler;
    std::optional<double> last;
    {
        ChildProcess busy(ChildProcess::Load::Spinning);
        last = measure(sampler, busy.pid());
        ASSERT_TRUE(last);
    }
    const std::uint64_t before = sampler.completed();
    sampler.request(999999999);  // no such process
    for (int i = 0; i < 500 && sampler.completed() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(sampler.completed(), before);
    EXPECT_EQ(sampler.latest(), last);
}

}  // namespace
