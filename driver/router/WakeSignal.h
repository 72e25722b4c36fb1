#pragma once
// A wake-up that real-time threads give a control-side thread. signal() takes no lock and cannot
// block: it adds one to a dispatch semaphore and enters the kernel only to wake a waiter that is
// asleep, a wake call that returns at once. (A condition variable's notify may wait for the lock
// inside the condition variable while a waiter that timed out holds it.)

#include <chrono>

#include "platform/dispatch/Semaphore.h"

namespace driver::router {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Any thread, real-time ones included.
    void signal();
    // Waits until a signal comes or `timeout` passes, then takes every signal given so far, so a
    // burst of signals ends one wait only. True when signalled. The waiting thread only.
    bool waitFor(std::chrono::nanoseconds timeout);

private:
    dispatch_semaphore_t sem_;
};

}  // namespace driver::router
