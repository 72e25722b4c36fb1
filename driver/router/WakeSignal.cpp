#include "driver/router/WakeSignal.h"

#include <thread>

namespace driver::router {

namespace {

// Signals keep coming while the drain runs only from a writer that never pauses; it must not keep
// the waiter here for ever.
constexpr int kMaxDrained = 1 << 16;

}  // namespace

WakeSignal::WakeSignal() : sem_(dispatch_semaphore_create(0)) {}

WakeSignal::~WakeSignal() { dispatch_release(sem_); }

void WakeSignal::signal() { dispatch_semaphore_signal(sem_); }

bool WakeSignal::waitFor(std::chrono::nanoseconds timeout) {
    if (sem_ == nullptr) {
        // No semaphore: the waiter's deadline is all that wakes it.
        std::this_thread::sleep_for(timeout);
        return false;
    }
    if (dispatch_semaphore_wait(sem_, dispatch_time(DISPATCH_TIME_NOW, timeout.count())) != 0) return false;
    for (int i = 0; i < kMaxDrained && dispatch_semaphore_wait(sem_, DISPATCH_TIME_NOW) == 0; ++i) {
    }
    return true;
}

}  // namespace driver::router
