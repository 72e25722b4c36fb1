// Starting and stopping the router's three control-side threads. Each stop flag is set before its
// thread's wake is signalled, and a signal stays until taken, so no thread can miss its stop;
// every wait is bounded besides.

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/control/RouterControl.h"

using namespace driver::router;

void RouterControl::startThreads(Router& r) {
    ControlState& c = r.control;
    c.controlStop.store(false, std::memory_order_release);
    c.controlWakeStop.store(false, std::memory_order_release);
    if (r.controlView().controlWake) c.threads.start(ControlThreads::ControlWake, [&r] { controlWakeLoop(r); });
    c.urgentStop.store(false, std::memory_order_release);
    c.threads.start(ControlThreads::UrgentBuffer, [&r] { urgentOutputBufferReconfigLoop(r); });
    c.threads.start(ControlThreads::Control, [&r] { controlLoop(r); });
}

void RouterControl::stopThreads(Router& r) {
    ControlState& c = r.control;
    c.controlStop.store(true, std::memory_order_release);
    r.notifyControlLoop();
    c.controlWakeStop.store(true, std::memory_order_release);
    if (r.controlView().controlWake) r.controlView().controlWake->post();
    c.urgentStop.store(true, std::memory_order_release);
    r.signals.urgentBufferWake.signal();
    c.threads.join(ControlThreads::UrgentBuffer);
    c.threads.join(ControlThreads::ControlWake);
    if (r.controlView().controlWake) {
        r.controlView().controlWake->unlink();
        r.controlView().controlWake.reset();
    }
    c.threads.join(ControlThreads::Control);
}
