// Opening, closing, restarting and switching the real output device (control thread, setup and
// shutdown). The IO mutex is held while the IOProc is created, started, stopped or destroyed.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "driver/log/DriverLog.h"
#include "driver/router/DevicePropertyReaders.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/output/OutputDeviceQueries.h"
#include "driver/router/output/RatePolicy.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/AudioHardware.h"
#include "protocol/FieldAccess.h"
#include "protocol/SeqPair.h"

using namespace driver::router;

// Publishes and ends the reconfiguration when it leaves scope.
class ReconfigGuard {
public:
    explicit ReconfigGuard(DriverDirectOutputRouter* router) : router_(router) {}
    // The stats go out before the flag drops, so a thread that sees the flag cleared with an
    // acquire load also sees them. Every return path of the owning scope runs this.
    ~ReconfigGuard() {
        if (router_ == nullptr) return;
        router_->publishStaticStats();
        router_->publishCounters();
        router_->outputDevice.reconfiguring.store(false, std::memory_order_release);
    }
    ReconfigGuard(const ReconfigGuard&) = delete;
    ReconfigGuard& operator=(const ReconfigGuard&) = delete;

private:
    DriverDirectOutputRouter* router_;
};

namespace {

constexpr AudioObjectPropertyAddress kHogMode{kAudioDevicePropertyHogMode, kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMain};

OSStatus readHogOwner(AudioObjectID device, SInt32* owner) {
    UInt32 size = sizeof(SInt32);
    return AudioObjectGetPropertyData(device, &kHogMode, 0, nullptr, &size, owner);
}

OSStatus writeHogOwner(AudioObjectID device, SInt32 owner) {
    return AudioObjectSetPropertyData(device, &kHogMode, 0, nullptr, sizeof owner, &owner);
}

enum class HogRelease { AfterFailedOpen, AtTeardown };

// Releases hog mode when this process holds it.
void releaseHogIfOurs(AudioObjectID device, HogRelease why) {
    // Another process's hold, or an owner that can't be read, is left alone.
    SInt32 owner = -1;
    if (readHogOwner(device, &owner) != kAudioHardwareNoError || owner != static_cast<SInt32>(getpid())) return;
    const int err = static_cast<int>(writeHogOwner(device, -1));
    if (why == HogRelease::AtTeardown)
        RT_LOG_NOTICE("QuorraToneRT: HogMode release pid=-1 err=%d", err);
    else
        RT_LOG_NOTICE("QuorraToneRT: HogMode cleanup release err=%d", err);
}

bool setNominalRateIfDifferent(AudioObjectID device, Float64 rate) {
    Float64 current = 0;
    // Rates less than 1 Hz apart count as equal, which spares the device a needless rate change.
    // If the current rate can't be read, the set is tried anyway.
    if (getDeviceNominalSampleRate(device, &current) && std::fabs(current - rate) < 1) return true;
    return setDeviceNominalSampleRate(device, rate);
}

// Takes, keeps or gives up hog mode as the driver mode asks; false when the open must fail.
bool applyHogMode(AudioObjectID device, std::uint32_t driverMode) {
    const SInt32 self = static_cast<SInt32>(getpid());
    SInt32 owner = -1;
    const OSStatus readErr = readHogOwner(device, &owner);
    if (readErr != kAudioHardwareNoError) {
        // Mode 1 can't go on without knowing the owner. The other modes don't need hog mode, so
        // for them an unreadable owner is just logged.
        if (driverMode == 1) {
            RT_LOG_WARNING("QuorraToneRT: Exclusive HogMode not readable for device %u err=%d", device, static_cast<int>(readErr));
            return false;
        }
        RT_LOG_NOTICE("QuorraToneRT: HogMode not readable for device %u err=%d", device, static_cast<int>(readErr));
        return true;
    }
    if (driverMode == 1) {
        // -1 means nobody holds the device. A hold by another process fails the open before
        // anything is written.
        if (owner != -1 && owner != self) {
            RT_LOG_WARNING("QuorraToneRT: Exclusive HogMode unavailable; held by pid=%d", static_cast<int>(owner));
            return false;
        }
        if (owner == self) {
            RT_LOG_NOTICE("QuorraToneRT: HogMode already held by pid=%d", static_cast<int>(owner));
            return true;
        }
        const OSStatus err = writeHogOwner(device, self);
        RT_LOG_NOTICE("QuorraToneRT: HogMode acquire pid=%d err=%d", static_cast<int>(self), static_cast<int>(err));
        if (err != kAudioHardwareNoError) return false;
        // A successful write isn't taken as proof: the owner is read back, and the open fails
        // unless it is this process. releaseHogIfOurs reads it once more, so it gives back just
        // what is really held.
        SInt32 now = -1;
        const OSStatus verifyErr = readHogOwner(device, &now);
        if (verifyErr != kAudioHardwareNoError || now != self) {
            RT_LOG_WARNING("QuorraToneRT: Exclusive HogMode verification failed err=%d current=%d",
                           static_cast<int>(verifyErr), static_cast<int>(now));
            releaseHogIfOurs(device, HogRelease::AfterFailedOpen);
            return false;
        }
        return true;
    }
    // A hold left from mode 1 would keep other processes off the device, so leaving that mode
    // gives it up. If the release fails, the open fails too.
    if (owner == self) {
        const OSStatus err = writeHogOwner(device, -1);
        RT_LOG_NOTICE("QuorraToneRT: HogMode release for shared err=%d", static_cast<int>(err));
        return err == kAudioHardwareNoError;
    }
    RT_LOG_NOTICE("QuorraToneRT: Shared mode leaving HogMode holder pid=%d", static_cast<int>(owner));
    return true;
}

// Both ends are included. The same range judges the producer's push sizes and the final buffer
// target.
bool withinBufferRange(std::uint32_t frames) { return frames >= 16 && frames <= 4096; }

}  // namespace

// Opens the device in an order that matters: rates first, then the signal chain at the resulting
// rate, then buffer size, hog mode, IOProc and start. ioProcId_ is overwritten here, so an earlier
// IOProc has to be torn down before the call. On false no IOProc is left and hog mode has been
// given back if it could be, but rates and buffer sizes already set stay as they are.
bool DriverDirectOutputRouter::setupOutputDeviceIO(AudioObjectID device) {
    // 1. Only a live device.
    if (device == kAudioObjectUnknown || !isDeviceAlive(device)) return false;
    RT_LOG_NOTICE("QuorraToneRT: setupOutputDeviceIO deviceID=%u", device);

    // 2. The clock mode decides which side's rate is set before the open.
    const AudioObjectID virtualDevice = findVirtualDevice();
    // In mode 1 the output takes the virtual device's rate. A missing, dead or unreadable virtual
    // device, or a rate under 8000, leaves the output at its own rate.
    if (settings_.clockMode == 1) {
        Float64 virtualRate = 0;
        if (virtualDevice != 0 && isDeviceAlive(virtualDevice) && getDeviceNominalSampleRate(virtualDevice, &virtualRate) &&
            virtualRate >= 8000) {
            Float64 rate = virtualRate;
            // The rate goes in by pointer, so the rate set below is whatever the policy leaves
            // there.
            if (settings_.rateFallbackPolicy == 1) resolveRateWithPolicy(device, 1, &rate, virtualRate);
            if (setNominalRateIfDifferent(device, rate))
                RT_LOG_NOTICE("QuorraToneRT: setup clock follow-rt applied output rate %.1f", rate);
            else
                RT_LOG_WARNING("QuorraToneRT: setup clock follow-rt failed output rate %.1f", rate);
        }
    } else if (settings_.clockMode == 2 && settings_.lockedSampleRateHz > 7999) {
        Float64 rate = settings_.lockedSampleRateHz;
        if (settings_.rateFallbackPolicy == 1) resolveRateWithPolicy(device, 1, &rate, rate);
        if (setNominalRateIfDifferent(device, rate)) {
            // The virtual device is moved after the output accepted the rate, so a refused locked
            // rate doesn't pull the two apart.
            setDeviceNominalSampleRate(virtualDevice, rate);
            RT_LOG_NOTICE("QuorraToneRT: setup clock locked applied rate %.1f", rate);
        }
    }

    // 3. The output's rate.
    Float64 rate = outputDevice.currentOutputNominalRate.load(std::memory_order_relaxed);
    // Read back even after step 2, because the device may have refused the rate or settled on
    // another. If the read fails, the last stored rate serves.
    Float64 read = 0;
    if (getDeviceNominalSampleRate(device, &read)) rate = read;
    // Written as a negated >= so that NaN falls back to 48000 as well.
    if (!(rate >= 1000)) rate = 48000;
    outputDevice.currentOutputNominalRate.store(rate, std::memory_order_release);

    // 4. The virtual device follows the output.
    if (settings_.clockMode == 0 && virtualDevice != 0) setNominalRateIfDifferent(virtualDevice, rate);

    // 5. Signal chain and analyzer at the new rate.
    pipeline.prepare(rate, 2, kFifoFrames);
    pipeline.reset();
    analyzer->setSampleRate(rate);

    // 6. The output's own buffer size.
    std::uint32_t observed = 0;
    {
        const AudioObjectPropertyAddress a{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
        UInt32 size = sizeof observed;
        // On failure 0 stands for unknown: the stored size is kept, and any target in range counts
        // as different in step 7.
        if (AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, &observed) != kAudioHardwareNoError) observed = 0;
    }
    if (observed != 0) {
        outputDevice.appliedOutputBufferFrames.store(observed, std::memory_order_release);
        if (statsBlock_) rt::store(statsBlock_->outputBufferFrames, observed);
        RT_LOG_NOTICE("QuorraToneRT: observed output buffer frames=%u device=%u", observed, device);
    }

    // 7. The buffer target, before the IOProc starts.
    if (RTDirectStats* s = statsBlock_) {
        // Three cases: automatic derives the target from the producer's pushes, 0 takes the first
        // configured or observed size, and any other value is the target itself.
        const std::uint32_t rule = rt::load(s->renderOnlyOutputBufferFramesTarget);
        std::uint32_t target = 0;
        if (rule == kRTAutomaticOrUnresolved) {
            // The sources are tried from freshest to coarsest: the last push, the published push
            // size, then the average. Each next one is used when the one before is outside 16 to
            // 4096.
            std::uint32_t p = producer.lastPushFrames.load(std::memory_order_relaxed);
            if (!withinBufferRange(p)) p = rt::load(s->activeVirtualPushFrames);
            if (!withinBufferRange(p)) {
                const double avg = rt::load(s->pushFramesAvg);
                // The checks keep NaN, infinity and huge values out of the cast. An average of
                // 511.6 becomes 512, which gives a target of 256.
                p = std::isfinite(avg) && avg > 0 && avg < 1e9 ? static_cast<std::uint32_t>(std::llround(avg)) : 0;
            }
            // Half a push, so 512 gives 256. The lower limit is 32 because its half, 16, is the
            // smallest size step 7 accepts; a push of 20 gets 512 instead.
            target = p >= 32 && p <= 4096 ? p / 2 : 512;
        } else if (rule == 0) {
            // The order is the priority. If all four are 0 the target stays 0, fails the range
            // check below and the device keeps its size.
            for (std::uint32_t candidate : {rt::load(s->outputBufferFramesTarget), rt::load(s->virtualBufferFramesTarget),
                                            rt::load(s->observedVirtualIOBufferFrames), rt::load(s->virtualBufferFrames)})
                if (candidate != 0) {
                    target = candidate;
                    break;
                }
        } else {
            target = rule;
        }
        // An equal size isn't written again. Out-of-range targets are skipped without a log line,
        // including one given directly by the rule.
        if (withinBufferRange(target) && target != observed) {
            std::uint32_t applied = 0;
            if (setDeviceBufferFrameSize(device, target, &applied)) {
                // Keeps a reported size of 0 from being stored, since 0 means unknown when the
                // render length is chosen in step 10.
                applied = std::max<std::uint32_t>(applied, 1);
                outputDevice.appliedOutputBufferFrames.store(applied, std::memory_order_release);
                rt::store(s->outputBufferFrames, applied);
                RT_LOG_NOTICE("QuorraToneRT: physical IO buffer applied before start target=%u applied=%u device=%u",
                              target, applied, device);
            } else {
                RT_LOG_WARNING("QuorraToneRT: failed to set physical IO buffer before start target=%u device=%u", target,
                               device);
            }
        }
    }

    // 8. Hog mode.
    if (!applyHogMode(device, settings_.driverMode)) return false;

    // 9. The IOProc.
    const OSStatus createErr = AudioDeviceCreateIOProcID(device, &DriverDirectOutputRouter::ioProc, this, &ioProcId_);
    // Hog mode was settled just before, so it must be given back here or the device would stay
    // blocked for others with no IO running.
    if (createErr != kAudioHardwareNoError) {
        RT_LOG_WARNING("QuorraToneRT: AudioDeviceCreateIOProcID failed err=%d", static_cast<int>(createErr));
        ioProcId_ = nullptr;
        releaseHogIfOurs(device, HogRelease::AfterFailedOpen);
        return false;
    }

    // 10. A fresh run of the render, then start.
    std::uint32_t n = 0;
    // The render length comes from the virtual device's buffer, else the output's applied size,
    // else 512, and is capped at 16383.
    if (statsBlock_) n = rt::load(statsBlock_->virtualBufferFrames);
    if (n == 0) n = outputDevice.appliedOutputBufferFrames.load(std::memory_order_relaxed);
    n = n == 0 ? 512 : std::min<std::uint32_t>(n, 16383);
    // Has to come before AudioDeviceStart, as the first callback can run on the IO thread before
    // that call returns.
    prepareRenderForNewRun(n);
    // Two seconds from now, in nanoseconds.
    idleHoldOffDeadline_.store(platform::clock().steadyNanos() + 2'000'000'000, std::memory_order_release);
    // Stored before the start too, so callbacks find the device set. In the sleep case this,
    // together with ioProcId_, is what remains for the later start.
    outputDevice.currentOutputDevice.store(device, std::memory_order_release);
    // While the system sleeps an output may be opened (a switch, a restart) but not started: the
    // wake starts it.
    if (outputDevice.powerState.load(std::memory_order_acquire) == 2) return true;
    const OSStatus startErr = AudioDeviceStart(device, ioProcId_);
    if (startErr == kAudioHardwareNoError) {
        outputIOStarted_.store(true, std::memory_order_release);
        return true;
    }
    RT_LOG_WARNING("QuorraToneRT: AudioDeviceStart failed err=%d", static_cast<int>(startErr));
    // Undone in reverse: the IOProc goes first, then the device is cleared so that a later
    // teardown or restart doesn't act on an output that never ran.
    AudioDeviceDestroyIOProcID(device, ioProcId_);
    ioProcId_ = nullptr;
    outputDevice.currentOutputDevice.store(0, std::memory_order_release);

    // 11. Cleanup after a failed start.
    releaseHogIfOurs(device, HogRelease::AfterFailedOpen);
    return false;
}

void DriverDirectOutputRouter::teardownOutputDeviceIO() {
    // Can be called with nothing open: the device calls are skipped and the state is cleared all
    // the same.
    const AudioObjectID device = outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    if (device != kAudioObjectUnknown) {
        if (ioProcId_ != nullptr) {
            // Stopped before it is destroyed, and hog mode is released last, so the device is free
            // of our IO by the time another process can claim it.
            AudioDeviceStop(device, ioProcId_);
            AudioDeviceDestroyIOProcID(device, ioProcId_);
        }
        releaseHogIfOurs(device, HogRelease::AtTeardown);
    }
    ioProcId_ = nullptr;
    controlView().outputIOStopped();
    // Callers that want to reopen this device must read its ID before the teardown, as restart and
    // switch both do.
    outputDevice.currentOutputDevice.store(0, std::memory_order_release);
}

bool DriverDirectOutputRouter::restartOutputDeviceIOForCurrentDevice() {
    beginOutputReconfigure();
    // Created right after the reconfiguration begins, so the early returns for no device or a
    // failed setup also end it.
    ReconfigGuard guard(this);
    const AudioObjectID device = outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    if (device == kAudioObjectUnknown) return false;
    RT_LOG_NOTICE("QuorraToneRT: restarting IO for device %u", device);
    teardownOutputDeviceIO();
    // The reconfigure cleared the settle; an output left ducked (a hard resync's target 0) would
    // otherwise stay silent, as only the settle brings the fade back up. With the IO stopped the
    // fade holds every change asked for so far.
    const auto& fade = renderState.fade;
    const bool ducked =
        !fade.switchDuckArmed.load(std::memory_order_acquire) && fade.target.load(std::memory_order_acquire) < 1.0f;
    // After a failure the output stays closed and currentOutputDevice is 0, so calling restart
    // again returns false without trying. The device has to be opened through another path.
    if (!setupOutputDeviceIO(device)) return false;
    // Arms the settle instead of raising the fade directly; an output that wasn't ducked keeps its
    // fade as it is.
    if (ducked)
        requestOutputFade(switchSettleArmed(platform::clock().steadyNanos(), settings_.outputSwitchLockHoldMs));
    return true;
}

void DriverDirectOutputRouter::beginOutputReconfigure() {
    // Raised before the render state is touched, and it stays up until endOutputReconfigure or a
    // ReconfigGuard lowers it.
    outputDevice.reconfiguring.store(true, std::memory_order_release);
    resetRenderForReconfigure();
    rateScalar_.store(1.0, std::memory_order_relaxed);
    if (RTDirectStats* s = statsBlock_) {
        // The old timing pair and rate scalar describe the run that is ending, so readers of the
        // stats get neutral values until new ones exist.
        rt::publishTimingPair(*s, 0, 0);
        rt::store(s->rateScalar, 1.0);
    }
    // Callbacks already running finish on their own; give them at most 100 ms.
    for (int waited = 0; waited < 100 && outputCallback.callbacksInFlight.load(std::memory_order_acquire) != 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Takes the same steps as ReconfigGuard, for a reconfiguration that doesn't end with a scope. The
// flag must stay last.
void DriverDirectOutputRouter::endOutputReconfigure() {
    publishStaticStats();
    publishCounters();
    outputDevice.reconfiguring.store(false, std::memory_order_release);
}

void DriverDirectOutputRouter::clearBuffersForIdle() {
    // Emptying the FIFO moves the read position up to the write position: positions only grow,
    // and the producer keeps sole ownership of its own.
    RouterFifo::advanceTo(fifo_.readPos, fifo_.writePos.load(std::memory_order_acquire));
    // The second FIFO position pair is emptied the same way; clearing just one would leave old
    // audio in the other.
    RouterFifo::advanceTo(fifo_.realReadPos, fifo_.realWritePos.load(std::memory_order_acquire));
    // A count, not a flag: a second request made before the first is noticed still changes the
    // value.
    signals.consumerClearRequests.fetch_add(1, std::memory_order_release);
    // With 0 here, the automatic buffer rule in setupOutputDeviceIO passes over the last push and
    // falls back to the published push size.
    producer.lastPushFrames.store(0, std::memory_order_release);
    pipeline.reset();
    resetRenderRunState();
    if (statsBlock_) rt::store(statsBlock_->fixedCursorActive, 0u);
}

// Blocks the control thread: 24 ms for the fade, up to about 100 ms for callbacks, and 150 ms more
// if the first setup fails. Failure codes are 1 for no target, 2 for unusable, 3 for unnamed, 4
// for our own device and 5 for a failed setup. The checks for 1 to 4 come before the fade, so a
// bad target doesn't disturb what is playing.
bool DriverDirectOutputRouter::switchOutputDevice(AudioObjectID target, bool allowRollback) {
    const auto fail = [this, target](std::uint32_t code) {
        switchFailures_.fetch_add(1, std::memory_order_relaxed);
        switchLastError_.store(code, std::memory_order_relaxed);
        RT_LOG_WARNING("QuorraToneRT: switch failed code=%u target=%u current=%u", code, target,
                       outputDevice.currentOutputDevice.load(std::memory_order_relaxed));
        return false;
    };
    // 1-3. A usable target other than the one playing, not our own device.
    if (target == kAudioObjectUnknown) return fail(1);
    // Already playing counts as done, without touching the success counter. With no IOProc the
    // same device goes on and is opened again.
    if (target == outputDevice.currentOutputDevice.load(std::memory_order_acquire) && ioProcId_ != nullptr) return true;
    RT_LOG_NOTICE("QuorraToneRT: switch begin target=%u current=%u", target, outputDevice.currentOutputDevice.load());
    // This check also covers the name, so codes 3 and 4 arise when the second read of the name
    // differs.
    if (!isUsableOutputDevice(target)) return fail(2);
    const std::string name = getDeviceName(target);
    if (name.empty()) return fail(3);
    if (nameMarksOwnDevice(name)) return fail(4);

    // 4. Fade to silence before the output goes away.
    requestOutputFade(fadeTo(0.0f, kDefaultFadeTau).then(switchSettleCleared()));
    // The old output is still running here, which gives its callbacks time to render the fade;
    // stopping at once would cut the sound off with a click.
    std::this_thread::sleep_for(std::chrono::milliseconds(24));

    // 5. Release the previous output under the IO mutex.
    beginOutputReconfigure();
    ReconfigGuard guard(this);
    // Declared after the guard, so it is released first and the reconfiguration ends outside the
    // lock. It is held through the retry pause and the rollback.
    std::lock_guard lock(ioMutex_);
    // Kept for the rollback, since the teardown sets the stored device to 0.
    const AudioObjectID previous = outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    if (previous != kAudioObjectUnknown) {
        // Listeners go before the teardown, so they don't react to the changes it causes on the
        // device.
        unregisterOutputDeviceListeners(previous);
        teardownOutputDeviceIO();
    }
    // Otherwise the new output would begin with audio queued for the old one.
    clearBuffersForIdle();

    // Shared by the first try and the retry. The settle armed here is what later brings the sound
    // back, so the output starts silent.
    const auto succeeded = [this, target] {
        registerOutputDeviceListeners(target);
        switchSuccesses_.fetch_add(1, std::memory_order_relaxed);
        switchLastError_.store(0, std::memory_order_relaxed);
        RT_LOG_NOTICE("QuorraToneRT: switch success target=%u", target);
        publishStaticStats();
        requestOutputFade(switchSettleArmed(platform::clock().steadyNanos(), settings_.outputSwitchLockHoldMs));
        return true;
    };

    // 6-7. Set up the target; once more after a pause if that fails.
    if (setupOutputDeviceIO(target)) return succeeded();
    RT_LOG_WARNING("QuorraToneRT: switch target setup failed; retrying after release target=%u previous=%u", target,
                   previous);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Drops anything that reached the FIFO during the pause.
    clearBuffersForIdle();
    if (setupOutputDeviceIO(target)) return succeeded();

    // 8. Failed: roll back to the previous output if allowed, and fade back in.
    if (target != previous && previous != kAudioObjectUnknown) {
        // Without rollback the previous output stays closed, which leaves it free while the caller
        // tries the target again.
        if (allowRollback) {
            if (setupOutputDeviceIO(previous)) {
                // Its listeners were removed above and have to return with it. If this setup fails
                // as well, no output is open.
                registerOutputDeviceListeners(previous);
                RT_LOG_WARNING("QuorraToneRT: switch rollback previous=%u", previous);
            }
        } else {
            RT_LOG_WARNING("QuorraToneRT: switch keeping previous output released for explicit target retry previous=%u target=%u",
                           previous, target);
        }
    }
    // The fade was sent to 0 at the start and no settle will raise it on this path, so it is
    // brought back to 1 directly.
    requestOutputFade(switchSettleCleared().then(fadeTo(1.0f, kDefaultFadeTau)));
    // Still a failure after a rollback: the target isn't playing. The logged current device tells
    // the cases apart: the previous one, or 0 for none.
    return fail(5);
}
