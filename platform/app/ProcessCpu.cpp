/*
 * Turns the kernel's tick counters into a percentage on a background thread. A stat line is parsed
 * into ticks used and start time; the meter holds one such reading as its base and compares the
 * next with it. Requests, results and the stop flag cross threads under one mutex, while the meter
 * belongs to the worker alone, so the worker can read /proc with the mutex released.
 */
#include "platform/app/ProcessCpu.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>

namespace platform::app {
namespace {

bool parseField(std::string_view text, std::uint64_t& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole token must be a number: "12x" stops early and is refused.
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

}  // namespace

std::optional<ProcessCpuTimes> parseProcStat(std::string_view line) {
    const auto close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After the name: field 3 (state) onwards; utime is field 14, stime 15, starttime 22.
    std::string_view rest = line.substr(close + 1);
    std::uint64_t utime = 0, stime = 0, start = 0;
    // Process id and name are fields 1 and 2 and lie before the parenthesis, so the first token
    // found becomes field 3.
    int field = 2;
    std::size_t i = 0;
    while (i < rest.size() && field < 22) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t end = i;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n') ++end;
        if (end == i) break;
        ++field;
        const std::string_view token = rest.substr(i, end - i);
        if (field == 14 && !parseField(token, utime)) return std::nullopt;
        if (field == 15 && !parseField(token, stime)) return std::nullopt;
        if (field == 22 && !parseField(token, start)) return std::nullopt;
        i = end;
    }
    // A line that ends early never reached the start time, so its sums cannot be used.
    if (field < 22) return std::nullopt;
    return ProcessCpuTimes{utime + stime, start};
}

std::optional<ProcessCpuTimes> readProcessCpuTimes(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return parseProcStat(line);
}

std::optional<double> CpuShareMeter::sample(pid_t pid, std::int64_t steadyNanos) {
    const auto times = readProcessCpuTimes(pid);
    if (!times) {
        // Forgetting the base makes the next successful reading start afresh instead of spanning
        // the gap.
        last_.reset();
        return std::nullopt;
    }
    return sample(pid, *times, steadyNanos);
}

std::optional<double> CpuShareMeter::sample(pid_t pid, const ProcessCpuTimes& times, std::int64_t steadyNanos) {
    // The test on ticks also protects the unsigned subtraction below, which would wrap if the
    // count had gone down.
    const bool sameProcess = last_ && pid == pid_ && times.startTime == last_->startTime && times.ticks >= last_->ticks;
    if (!sameProcess) {
        pid_ = pid;
        last_ = times;
        lastNanos_ = steadyNanos;
        return std::nullopt;
    }
    // The kernel counts in clock ticks (10 ms): over a shorter span the share is mostly rounding,
    // so such a reading is dropped and the base kept.
    if (steadyNanos - lastNanos_ < kMinimumSpanNanos) return std::nullopt;
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const double cpuSeconds = static_cast<double>(times.ticks - last_->ticks) / static_cast<double>(ticksPerSecond);
    // At 100 ticks per second, 50 ticks are 0.5 s of CPU time: over a span of 1 s that is 50, over
    // 0.25 s it is 200, or two busy threads.
    const double share = cpuSeconds * 1e9 / static_cast<double>(steadyNanos - lastNanos_) * 100.0;
    last_ = times;
    lastNanos_ = steadyNanos;
    return share;
}

BackgroundCpuSampler::BackgroundCpuSampler() : worker_([this] { run(); }) {}

BackgroundCpuSampler::~BackgroundCpuSampler() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the worker cannot miss it between testing its condition and going
        // to sleep.
        stop_ = true;
    }
    wake_.notify_one();
    // Waits for a reading in progress to finish, since the worker still uses the members.
    worker_.join();
}

void BackgroundCpuSampler::request(pid_t pid) {
    {
        std::lock_guard lock(mutex_);
        // There is one slot, not a queue: a newer pid replaces one the worker has not yet picked
        // up.
        pending_ = pid;
    }
    wake_.notify_one();
}

std::optional<double> BackgroundCpuSampler::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::uint64_t BackgroundCpuSampler::completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

void BackgroundCpuSampler::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
        // Stopping wins over a waiting pid, which is dropped.
        if (stop_) return;
        const pid_t pid = *pending_;
        // Emptied before the mutex is released, so a request that arrives during the reading stays
        // in the slot for the next turn.
        pending_.reset();
        lock.unlock();
        // The real steady clock, not the platform clock a test may step: /proc counts real CPU time.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto share = meter_.sample(pid, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        lock.lock();
        // A reading without a share leaves the previous figure in place but still counts as
        // completed.
        if (share) latest_ = share;
        ++completed_;
    }
}

}  // namespace platform::app
