#pragma once
// The owner of the router's three control-side threads ("control-wake", "urgent-buffer",
// "control"). It starts each one, and joins each one it started; stopping a thread (setting its
// flag under its waiters' mutex, waking it) is the router's business, since the order matters.
//
// A thread that cannot be created is logged and left out: the router runs degraded, it never
// takes the audio server's process down.

#include <functional>
#include <thread>

namespace driver::router {

class ControlThreads {
public:
    enum Which { ControlWake, UrgentBuffer, Control, Count };
    // Creates a thread running `body`; false (with `error` set) when it cannot. Tests replace it.
    using Spawner = bool (*)(std::thread& out, std::function<void()> body, int* error);

    ControlThreads() = default;
    ~ControlThreads();  // joins whatever is still running
    ControlThreads(const ControlThreads&) = delete;
    ControlThreads& operator=(const ControlThreads&) = delete;

    // The body first lowers its own thread's priority (a failure is logged and it runs on).
    bool start(Which which, std::function<void()> body);
    void join(Which which);
    bool running(Which which) const { return threads_[which].joinable(); }

    static const char* name(Which which);
    void setSpawnerForTesting(Spawner spawner) { spawner_ = spawner; }

private:
    static bool spawnThread(std::thread& out, std::function<void()> body, int* error);

    std::thread threads_[Count];
    Spawner spawner_ = &ControlThreads::spawnThread;
};

// Lowers the calling thread to a utility priority; returns 0 or the error.
int lowerCurrentThreadToUtility();

}  // namespace driver::router
