// The virtual device's two housekeeping threads: "config-wake" turns posts of DeviceConfigWake
// into wake-ups of "config-poller", which maps the block and keeps the device's configuration in
// step with it (ConfigPollerPass.cpp holds one pass).

#include <cerrno>
#include <chrono>
#include <system_error>

#include "driver/device/RTDevice.h"
#include "driver/device/ThreadPriority.h"
#include "driver/log/DriverLog.h"
#include "platform/clock/Clock.h"
#include "protocol/Names.h"

namespace driver::device {

namespace {

constexpr std::int64_t kStartupNs = 1'000'000'000;
constexpr auto kStartupInterval = std::chrono::milliseconds(50);
constexpr auto kSteadyInterval = std::chrono::seconds(5);
// The semaphore wait is bounded so a lost post cannot keep the thread from seeing its stop flag.
constexpr auto kSemaphoreWaitBound = std::chrono::seconds(1);

void lowerPriority(const char* thread) {
    if (const int rc = lowerCurrentThreadToBackground(); rc != 0)
        RT_LOG_WARNING("QuorraToneRT: failed to lower QoS for %s thread rc=%d", thread, rc);
}

}  // namespace

bool RTDevice::CreateConfigWakeSemaphore() {
    int err = 0;
    configWake_ = posix::NamedSemaphore::create(ipc_, rt::ipcName(rt::kDeviceConfigWakeSemName), &err);
    if (!configWake_) {
        const std::string reason = std::error_code(err, std::generic_category()).message();
        RT_LOG_WARNING("QuorraToneRT: failed to create config wake semaphore (%s), falling back to repair polling.",
                       reason.c_str());
    }
    std::lock_guard lock(wakeMutex_);
    stopConfigWake_.store(false, std::memory_order_release);
    stopPoller_.store(false, std::memory_order_release);
    return configWake_ != nullptr;
}

void RTDevice::StartThreads() {
    // A thread that cannot be created leaves the device working on what still runs.
    try {
        if (configWake_) configWakeThread_ = std::thread([this] { ConfigWakeSemaphoreLoop(); });
    } catch (const std::system_error& e) {
        RT_LOG_WARNING("QuorraToneRT: failed to start config-wake thread (%s)", e.what());
    }
    try {
        configPollerThread_ = std::thread([this] { PollConfig(); });
    } catch (const std::system_error& e) {
        RT_LOG_WARNING("QuorraToneRT: failed to start config-poller thread (%s)", e.what());
    }
}

void RTDevice::wakePoller() {
    {
        std::lock_guard lock(wakeMutex_);
        wakeCounter_.fetch_add(1, std::memory_order_acq_rel);
    }
    wakeCv_.notify_all();
}

void RTDevice::ConfigWakeSemaphoreLoop() {
    lowerPriority("config-wake");
    while (!stopConfigWake_.load(std::memory_order_acquire)) {
        if (!configWake_->waitFor(kSemaphoreWaitBound)) {
            if (errno == ETIMEDOUT || errno == EINTR) continue;
            // A wait that fails at once would fail again: retrying would spin.
            const std::string reason = std::error_code(errno, std::generic_category()).message();
            RT_LOG_WARNING("QuorraToneRT: config wake semaphore wait failed (%s), falling back to repair polling.",
                           reason.c_str());
            return;
        }
        while (configWake_->waitFor(std::chrono::nanoseconds(0))) {
        }  // posts made meanwhile collapse into this one wake
        wakePoller();
    }
}

void RTDevice::PollConfig() {
    lowerPriority("config-poller");
    bool woken = true;  // the first pass counts as woken
    while (!stopPoller_.load(std::memory_order_acquire)) {
        // Read before the pass, so a wake that arrives during the pass starts the next one.
        const std::uint64_t seen = wakeCounter_.load(std::memory_order_acquire);
        PollConfigPass(woken);
        const bool startup = platform::clock().steadyNanos() - createdNs_ < kStartupNs;
        std::unique_lock lock(wakeMutex_);
        woken = wakeCv_.wait_for(lock, startup ? std::chrono::nanoseconds(kStartupInterval) : kSteadyInterval, [&] {
            return stopPoller_.load(std::memory_order_acquire) ||
                   wakeCounter_.load(std::memory_order_acquire) != seen;
        });
    }
}

}  // namespace driver::device
