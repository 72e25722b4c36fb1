/*
 * Drives the audio system in real time with one notifier thread and one IO thread per device. The
 * notifier starts IO threads for new devices and runs events that are due; each IO thread sleeps
 * until its device's next cycle and then runs it. workChanged wakes them early, and bounded waits
 * make them look at their state again regardless.
 */
#include "audioserver/scheduler/RealTimeScheduler.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "audioserver/Log.h"
#include "platform/clock/Clock.h"

namespace audioserver {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMaxSleepNanos = 20'000'000;  // re-check stop and IO state at least this often
constexpr auto kIdleWait = 50ms;
constexpr auto kNotifierMaxWait = 100ms;

// The deadline is absolute, so resuming after a signal does not lengthen the sleep. steadyNanos
// must be on the CLOCK_MONOTONIC time base.
void sleepUntilSteady(std::int64_t steadyNanos) {
    timespec ts{static_cast<time_t>(steadyNanos / 1'000'000'000), static_cast<long>(steadyNanos % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace

RealTimeScheduler::RealTimeScheduler(AudioSystem& system) : system_(system) {
    system_.setScheduler(this);
    try {
        notifier_ = std::thread([this] { notificationLoop(); });
        pthread_setname_np(notifier_.native_handle(), "as-notify");
    } catch (const std::system_error& e) {
        logLine("notification thread not started (%s): notices and timed events stay queued", e.what());
    }
}

RealTimeScheduler::~RealTimeScheduler() {
    system_.setScheduler(nullptr);
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a thread between testing its wait condition and going to
        // sleep cannot miss the notify.
        stop_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    // The notifier is joined first because it appends to ioThreads_; afterwards the vector can be
    // walked without a lock.
    if (notifier_.joinable()) notifier_.join();
    for (auto& t : ioThreads_) t.join();
}

std::size_t RealTimeScheduler::ioThreads() const { return ioThreadCount_.load(std::memory_order_acquire); }

void RealTimeScheduler::workChanged() {
    {
        std::lock_guard lock(mutex_);
        work_ = true;
        // The notifier clears work_ once it has seen it, which would hide the change from the IO
        // threads. They compare the counter with their own earlier reading instead.
        ++workGeneration_;
    }
    wake_.notify_all();
}

void RealTimeScheduler::startNewIOThreads() {
    const auto devices = system_.ioDevices();
    // devicesSeen_ is a position in the list, so this relies on ioDevices() keeping its order and
    // adding at the end. It advances after a failed start too, so that device is not tried again.
    for (; devicesSeen_ < devices.size(); ++devicesSeen_) {
        const auto& device = devices[devicesSeen_];
        try {
            ioThreads_.emplace_back([this, device] { ioLoop(device); });
            const std::string name = "as-io-" + std::to_string(device->id());
            // Linux limits thread names to 15 characters plus the terminator and rejects longer
            // ones. "as-io-" with a ten-digit id would be 16.
            pthread_setname_np(ioThreads_.back().native_handle(), name.substr(0, 15).c_str());
            ioThreadCount_.fetch_add(1, std::memory_order_acq_rel);
        } catch (const std::system_error& e) {
            logLine("IO thread for device %u not started (%s): its IO procs are not called", device->id(), e.what());
        }
    }
}

void RealTimeScheduler::notificationLoop() {
    while (!stopping()) {
        startNewIOThreads();
        while (!stopping() && system_.runDueEvent(platform::clock().hostTicks())) {
        }
        const std::optional<UInt64> due = system_.nextEventDue();
        const UInt64 now = platform::clock().hostTicks();
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kNotifierMaxWait);
        // An event 30 ms ahead shortens the wait to 30 ms, one 400 ms ahead leaves it at 100 ms,
        // and an overdue one makes it 0, which skips the wait.
        if (due) {
            const auto ahead = *due > now ? platform::ticksToNanos(*due - now, platform::clock().timebase()) : 0;
            wait = std::min(wait, std::chrono::nanoseconds(ahead));
        }
        std::unique_lock lock(mutex_);
        if (!work_ && wait.count() > 0) wake_.wait_for(lock, wait, [this] { return work_ || stopping(); });
        work_ = false;
    }
}

// Returns true once the time is reached and false if the scheduler or the device's IO stops first.
// It sleeps in slices: 50 ms ahead becomes about 20, 20 and 10 ms, with the state checked between
// them.
bool RealTimeScheduler::sleepUntil(UInt64 hostTicks, const Device& device) {
    while (!stopping() && device.ioRunning()) {
        const UInt64 now = platform::clock().hostTicks();
        if (now >= hostTicks) return true;
        const auto ahead = static_cast<std::int64_t>(platform::ticksToNanos(hostTicks - now, platform::clock().timebase()));
        sleepUntilSteady(platform::clock().steadyNanos() + std::min(ahead, kMaxSleepNanos));
    }
    return false;
}

void RealTimeScheduler::ioLoop(std::shared_ptr<Device> device) {
    while (!stopping()) {
        const std::optional<UInt64> due = device->nextCycleHostTime();
        if (!due) {
            std::unique_lock lock(mutex_);
            const UInt64 seen = workGeneration_;
            // A change made after nextCycleHostTime but before the counter was read does not
            // satisfy this condition; the 50 ms timeout limits how long it goes unnoticed.
            wake_.wait_for(lock, kIdleWait, [&] { return stopping() || workGeneration_ != seen; });
            continue;
        }
        if (sleepUntil(*due, *device)) device->runCycle();
    }
}

}  // namespace audioserver
