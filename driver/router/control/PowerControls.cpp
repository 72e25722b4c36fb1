// Power state: system sleep and wake, idling after a silent stretch, and the start of device IO
// that every wake path goes through. The IOProc stays registered while the output is stopped, so
// a wake only starts it again.

#include <mutex>

#include "driver/log/DriverLog.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/control/RouterControl.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/AudioHardware.h"
#include "protocol/FieldAccess.h"
#include "protocol/RequestCounters.h"

using namespace driver::router;

namespace {

constexpr std::uint32_t kRunning = 0, kIdling = 1, kSleeping = 2;
constexpr std::int64_t kIdleHoldOffNs = 2'000'000'000;

}  // namespace

void RouterControl::reprimeRender(Router& r) {
    r.signals.renderStarted.store(false, std::memory_order_release);
    r.signals.reprimeRequested.store(true, std::memory_order_release);
}

// Stops the output's IOProc under the IO mutex, leaving it registered and the output current;
// true when it stopped (no callback runs until the next start).
static bool stopOutputForStandby(DriverDirectOutputRouter& r) {
    std::lock_guard lock(r.controlView().ioMutex);
    const auto view = r.controlView();
    const AudioObjectID device = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    return device != kAudioObjectUnknown && view.ioProcId != nullptr &&
           AudioDeviceStop(device, view.ioProcId) == kAudioHardwareNoError;
}

void RouterControl::applyPowerRequest(Router& r, std::uint32_t request, std::int64_t now) {
    ControlState& c = r.control;
    const std::uint32_t power = r.outputDevice.powerState.load(std::memory_order_acquire);
    if (request == 1 && power != kSleeping) {
        // Stopping IO is refused while another thread reconfigures the output; the request is
        // level-triggered, so a later pass enters sleep instead of leaving the output running.
        if (r.outputDevice.reconfiguring.load(std::memory_order_acquire)) return;
        RT_LOG_NOTICE("QuorraToneRT: entering system sleep state");
        r.outputDevice.powerState.store(kSleeping, std::memory_order_release);
        r.requestOutputFade(switchSettleCleared().then(fadeTo(0.0f, kDefaultFadeTau)));
        if (stopOutputForStandby(r)) r.controlView().outputIOStopped();
        r.clearBuffersForIdle();
        reprimeRender(r);
        if (r.stats()) rt::bumpChangeCounter(r.stats()->resetGeneration);
        return;
    }
    if (request != 0 || power != kSleeping) return;  // other values, and a wake while awake, change nothing

    RT_LOG_NOTICE("QuorraToneRT: resuming from system sleep");
    r.outputDevice.powerState.store(kRunning, std::memory_order_release);
    r.clearBuffersForIdle();
    reprimeRender(r);
    if (r.stats()) rt::bumpChangeCounter(r.stats()->resetGeneration);
    c.events.outputRateChanged.store(true, std::memory_order_release);
    if (!startOutputDeviceIOIfReady(r)) {
        RT_LOG_WARNING("QuorraToneRT: AudioDeviceStart failed on system resume. Restarting IO.");
        r.restartOutputDeviceIOForCurrentDevice();
        c.loop.lastZombieRestart = now;
        c.loop.zombieCounter = 0;
    }
    r.controlView().idleHoldOffDeadline.store(now + kIdleHoldOffNs, std::memory_order_release);
    c.loop.idleCounter = 0;
}

bool RouterControl::startOutputDeviceIOIfReady(Router& r) {
    if (r.outputDevice.reconfiguring.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(r.controlView().ioMutex);
    const auto view = r.controlView();  // the IOProc as it stands under the mutex
    const AudioObjectID device = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    if (device == kAudioObjectUnknown || view.ioProcId == nullptr || r.outputDevice.reconfiguring.load(std::memory_order_acquire))
        return false;
    // The render fades in from silence once the callbacks come back.
    r.requestOutputFade(ioStartFade(platform::clock().steadyNanos()));
    r.renderState.dspLoad.peak.store(0.0f, std::memory_order_relaxed);
    if (AudioDeviceStart(device, view.ioProcId) == kAudioHardwareNoError) {
        view.outputIOStarted.store(true, std::memory_order_release);
        return true;
    }
    r.requestOutputFade(switchSettleCleared().then(fadeTo(1.0f, kDefaultFadeTau)).then(gainTo(1.0f)));
    return false;
}

void RouterControl::wakeFromIdle(Router& r, std::int64_t now, const char* failureWarning) {
    ControlState& c = r.control;
    reprimeRender(r);
    r.signals.activitySeen.store(true, std::memory_order_release);
    bool running = startOutputDeviceIOIfReady(r);
    if (!running) {
        RT_LOG_WARNING("%s", failureWarning);
        running = r.restartOutputDeviceIOForCurrentDevice();
        c.loop.lastZombieRestart = now;
        c.loop.zombieCounter = 0;
    }
    if (!running) return;
    r.outputDevice.powerState.store(kRunning, std::memory_order_release);
    r.publishCounters();
    r.controlView().idleHoldOffDeadline.store(now + kIdleHoldOffNs, std::memory_order_release);
    c.loop.idleCounter = 0;
}

void RouterControl::enterIdle(Router& r) {
    RT_LOG_NOTICE("QuorraToneRT: entering idle state");
    r.outputDevice.powerState.store(kIdling, std::memory_order_release);
    r.signals.reprimeRequested.store(true, std::memory_order_release);
    r.publishCounters();
    r.clearBuffersForIdle();
    if (!r.outputDevice.reconfiguring.load(std::memory_order_acquire)) {
        r.requestOutputFade(switchSettleCleared().then(fadeTo(0.0f, kDefaultFadeTau)));
        if (stopOutputForStandby(r)) r.controlView().outputIOStopped();
    }
    r.clearBuffersForIdle();
    r.control.loop.idleCounter = 0;
}

bool DriverDirectOutputRouter::startOutputDeviceIOIfReady() { return RouterControl::startOutputDeviceIOIfReady(*this); }
