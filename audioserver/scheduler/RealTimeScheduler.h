#pragma once
// Runs the model in real time: one IO thread per device, sleeping with clock_nanosleep to the
// absolute deadline of its next cycle, and one notification thread that runs due actions and
// delivers listener notices. Threads keep normal scheduling; real-time priority is only ever
// asked for by an IO proc through the thread-policy call, which grants it only when the daemon's
// real-time flag is on.
//
// The scheduler owns its threads: the destructor stops and joins every one of them. The platform
// clock must be the real one while it runs. A thread that cannot be created is logged and its
// device (or the notices) stays idle.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audioserver/AudioSystem.h"

namespace audioserver {

class RealTimeScheduler final : private SchedulerHooks {
public:
    explicit RealTimeScheduler(AudioSystem& system);
    ~RealTimeScheduler() override;
    RealTimeScheduler(const RealTimeScheduler&) = delete;
    RealTimeScheduler& operator=(const RealTimeScheduler&) = delete;

    std::size_t ioThreads() const;

private:
    void workChanged() override;
    void notificationLoop();
    void ioLoop(std::shared_ptr<Device> device);
    void startNewIOThreads();  // notification thread only
    bool sleepUntil(UInt64 hostTicks, const Device& device);
    bool stopping() const { return stop_.load(std::memory_order_acquire); }

    AudioSystem& system_;

    mutable std::mutex mutex_;  // guards work_, workGeneration_, and pairs with stop_ for waits
    std::condition_variable wake_;
    bool work_ = false;
    UInt64 workGeneration_ = 0;
    std::atomic<bool> stop_{false};

    std::thread notifier_;
    std::vector<std::thread> ioThreads_;  // grown by the notification thread only
    std::atomic<std::size_t> ioThreadCount_{0};
    std::size_t devicesSeen_ = 0;
};

}  // namespace audioserver
