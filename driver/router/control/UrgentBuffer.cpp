// The urgent half-buffer request: when the virtual device's push size changes under the
// render-half rule, the producer asks for a real output buffer of half that size, and the
// urgent-buffer thread sets it at once instead of waiting for the next control pass.

#include <algorithm>
#include <chrono>

#include "driver/log/DriverLog.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/control/RouterControl.h"
#include "driver/router/output/RatePolicy.h"
#include "protocol/FieldAccess.h"

using namespace driver::router;

void DriverDirectOutputRouter::requestUrgentRenderHalfOutputBuffer(std::uint32_t pushFrames) {
    // Real-time: the producer's thread. Atomics only, and a signal that cannot block
    // (WakeSignal.h).
    RTDirectStats* s = statsBlock_;
    if (pushFrames < 32 || pushFrames > 4096 || s == nullptr) return;
    if (rt::load(s->renderOnlyOutputBufferFramesTarget) != kRTAutomaticOrUnresolved || rt::load(s->outputBufferFramesTarget) != 0)
        return;
    const std::uint32_t target = pushFrames / 2;
    if (target == outputDevice.appliedOutputBufferFrames.load(std::memory_order_relaxed)) return;
    // Each target is asked for once: the producer sees the same push size on every push, and a
    // target that failed is not retried from here.
    if (signals.urgentBufferFrames.exchange(target, std::memory_order_relaxed) == target &&
        signals.urgentRequestCount.load(std::memory_order_relaxed) != 0)
        return;
    signals.urgentRequestCount.fetch_add(1, std::memory_order_release);
    signals.urgentBufferWake.signal();
}

bool RouterControl::serveUrgentBufferRequest(Router& r) {
    UrgentState& u = r.control.urgent;
    const std::uint32_t count = r.signals.urgentRequestCount.load(std::memory_order_acquire);
    if (count == u.lastSeenRequest) return false;
    u.lastSeenRequest = count;
    const std::uint32_t target = r.signals.urgentBufferFrames.load(std::memory_order_relaxed);
    const AudioObjectID device = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    if (target < 16 || target > 4096 || r.outputDevice.reconfiguring.load(std::memory_order_acquire) || device == kAudioObjectUnknown)
        return true;
    if (target == r.outputDevice.appliedOutputBufferFrames.load(std::memory_order_acquire)) {
        r.signals.urgentServedCount.store(count, std::memory_order_release);
        return true;
    }
    std::uint32_t result = 0;
    if (setDeviceBufferFrameSize(device, target, &result)) {
        const std::uint32_t applied = std::max<std::uint32_t>(result, 1);
        r.outputDevice.appliedOutputBufferFrames.store(applied, std::memory_order_release);
        u.lastApplied.store(applied, std::memory_order_relaxed);
        r.signals.urgentServedCount.store(count, std::memory_order_release);
        if (r.stats()) rt::store(r.stats()->outputBufferFrames, result);
        RT_LOG_NOTICE("QuorraToneRT: urgent render-half buffer target=%u applied=%u device=%u", target, applied, device);
    } else {
        RT_LOG_WARNING("QuorraToneRT: urgent render-half buffer target=%u failed device=%u", target, device);
    }
    return true;
}

void RouterControl::urgentOutputBufferReconfigLoop(Router& r) {
    ControlState& c = r.control;
    r.control.urgent.lastSeenRequest = r.signals.urgentServedCount.load(std::memory_order_acquire);
    while (!c.urgentStop.load(std::memory_order_acquire)) {
        // A request made before the wait stays signalled and ends it at once.
        r.signals.urgentBufferWake.waitFor(std::chrono::milliseconds(250));
        if (c.urgentStop.load(std::memory_order_acquire)) break;
        serveUrgentBufferRequest(r);
    }
}
