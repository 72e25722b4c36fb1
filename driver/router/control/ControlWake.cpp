// The control-wake thread: turns posts of the ControlWake semaphore (the application, after each
// change of the block) into one wake-up of the control loop. Several posts between two waits
// wake the loop once.

#include <cerrno>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/control/RouterControl.h"

using namespace driver::router;

namespace {

// A writer posting without pause must not keep the thread draining for ever.
constexpr int kMaxDrainedPosts = 1 << 16;

}  // namespace

RouterControl::WakeRound RouterControl::controlWakeRound(Router& r, std::chrono::nanoseconds timeout) {
    posix::NamedSemaphore* sem = r.controlView().controlWake.get();
    if (sem == nullptr) return WakeRound::Failed;
    if (!sem->waitFor(timeout)) return errno == ETIMEDOUT || errno == EINTR ? WakeRound::TimedOut : WakeRound::Failed;
    for (int drained = 0; drained < kMaxDrainedPosts && sem->waitFor(std::chrono::nanoseconds(0)); ++drained) {
    }
    r.notifyControlLoop();
    return WakeRound::Woke;
}

void RouterControl::controlWakeLoop(Router& r) {
    ControlState& c = r.control;
    // The wait is bounded so that the stop flag is seen even if the post at shutdown is lost.
    while (!c.controlWakeStop.load(std::memory_order_acquire))
        if (controlWakeRound(r, std::chrono::seconds(1)) == WakeRound::Failed) break;
}
