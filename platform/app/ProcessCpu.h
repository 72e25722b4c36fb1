#pragma once
// The CPU share of one process, from the kernel's per-process times in /proc/<pid>/stat: the CPU
// time it used between two readings over the monotonic time between them, so the figure is the
// recent load, not an average over the process's life. Percent of one CPU (a busy thread is 100).

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace platform::app {

struct ProcessCpuTimes {
    std::uint64_t ticks = 0;      // user + system time, in clock ticks
    std::uint64_t startTime = 0;  // since boot, in clock ticks: tells a reused pid apart
};

// One line of /proc/<pid>/stat; nullopt when it does not have the fields. The command name may
// hold spaces and parentheses, so the fields are counted from its last ')'.
std::optional<ProcessCpuTimes> parseProcStat(std::string_view line);
std::optional<ProcessCpuTimes> readProcessCpuTimes(pid_t pid);

// Turns successive readings into a share. The first reading of a process (or of a new process
// under the same pid) gives nothing: it only sets the base. So does a reading less than
// `kMinimumSpanNanos` after the base, which stays.
class CpuShareMeter {
public:
    static constexpr std::int64_t kMinimumSpanNanos = 250'000'000;

    std::optional<double> sample(pid_t pid, std::int64_t steadyNanos);
    // For tests: one reading as given.
    std::optional<double> sample(pid_t pid, const ProcessCpuTimes& times, std::int64_t steadyNanos);

private:
    pid_t pid_ = 0;
    std::optional<ProcessCpuTimes> last_;
    std::int64_t lastNanos_ = 0;
};

// Reads on a worker thread of its own so the main thread never waits on /proc: `request` hands
// the worker a pid and returns at once; `latest` gives the last share the worker worked out.
class BackgroundCpuSampler {
public:
    BackgroundCpuSampler();
    ~BackgroundCpuSampler();
    BackgroundCpuSampler(const BackgroundCpuSampler&) = delete;
    BackgroundCpuSampler& operator=(const BackgroundCpuSampler&) = delete;

    void request(pid_t pid);
    std::optional<double> latest() const;
    // Readings finished so far (a test waits on it instead of sleeping a guess).
    std::uint64_t completed() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<pid_t> pending_;
    std::optional<double> latest_;
    std::uint64_t completed_ = 0;
    bool stop_ = false;
    CpuShareMeter meter_;  // worker only
    std::thread worker_;   // last: starts once the rest exists
};

}  // namespace platform::app
