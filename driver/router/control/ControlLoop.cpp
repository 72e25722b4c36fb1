// The control loop: one pass at a given "now" (push staleness, device events, the runtime
// controls, wake-ups, the switch-guard restart, idle, the stalled-output check, the 1 s tick,
// load accounting), then a bounded wait until the earliest deadline or a wake-up.
//
// Wake-ups are never lost: every notifier, the audio threads included, bumps the wake counter and
// signals the loop's wake, which stays signalled until the loop's next wait takes it. The wait's
// deadline is never more than 5 s away besides.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "driver/log/DriverLog.h"
#include "driver/router/DevicePropertyReaders.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/control/RouterControl.h"
#include "driver/router/output/OutputDeviceQueries.h"
#include "driver/router/output/RatePolicy.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/AudioHardware.h"
#include "protocol/FieldAccess.h"

using namespace driver::router;

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;
// Values of powerState. Step 6 treats a value other than these two as not running, which clears
// the idle count.
constexpr std::uint32_t kRunning = 0, kIdling = 1;

// An unset stamp is tested first because subtracting the smallest int64 would overflow. A stamp
// later than `now` also counts as old, so a timer cannot stay blocked until the clock catches up
// with it.
bool olderThan(std::int64_t stamp, std::int64_t now, std::int64_t age) {
    return stamp == kControlUnsetTime || stamp > now || now - stamp >= age;
}

// Expects `d` to be zero or positive, since the limit minus a negative `d` would itself overflow.
// A sum past the limit becomes the limit, which as a deadline means "no deadline".
std::int64_t saturatingAdd(std::int64_t t, std::int64_t d) {
    return t > std::numeric_limits<std::int64_t>::max() - d ? std::numeric_limits<std::int64_t>::max() : t + d;
}

// Unset stamps are overdue by olderThan's rule, and step 10 of the pass derives no deadline from
// them.
void clearPollStamps(TargetState& t) {
    t.pollStampNormal = kControlUnsetTime;
    t.pollStampStale = kControlUnsetTime;
}

// The output callback's time-constraint policy results: it cannot log them itself.
void logIOProcPolicyResults(RtPolicyLog& log) {
    log.drain([](const RtPolicyLog::Result& r) {
        switch (r.event) {
            case RtPolicyEvent::Applied:
                RT_LOG_NOTICE("QuorraToneRT: Applied THREAD_TIME_CONSTRAINT_POLICY to IOProc thread (frames=%u rate=%.1fHz periodTicks=%u)",
                              r.frames, r.rateHz, r.periodTicks);
                break;
            case RtPolicyEvent::SkippedTimebase:
                RT_LOG_WARNING("QuorraToneRT: THREAD_TIME_CONSTRAINT_POLICY skipped (invalid mach timebase, retry in %u callbacks)",
                               r.retryCallbacks);
                break;
            case RtPolicyEvent::Failed:
                RT_LOG_WARNING("QuorraToneRT: THREAD_TIME_CONSTRAINT_POLICY failed kr=%d (frames=%u rate=%.1fHz, retry in %u callbacks)",
                               r.kr, r.frames, r.rateHz, r.retryCallbacks);
                break;
            case RtPolicyEvent::None:
                break;
        }
    });
}

}  // namespace

// Takes over a buffer size the device reports, then puts the router's own rule back if the two
// differ. With no device or a failed read it returns early, leaving the applied size as it was and
// publishing nothing.
void RouterControl::followOutputBufferSizeChange(Router& r) {
    const AudioObjectID device = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    if (device == kAudioObjectUnknown) return;
    std::uint32_t frames = 0;
    if (!getDeviceUInt32Property(device, kAudioDevicePropertyBufferFrameSize, &frames)) return;
    // A reported size of 0 is stored as 1, so readers do not get a zero frame count from here.
    r.outputDevice.appliedOutputBufferFrames.store(std::max<std::uint32_t>(frames, 1), std::memory_order_release);
    if (RTDirectStats* s = r.stats()) {
        const std::uint32_t rule =
            bufferRuleAfterSizeChange(rt::load(s->renderOnlyOutputBufferFramesTarget), rt::load(s->outputBufferFramesTarget),
                                      readPushSizes(*s, r.producer.lastPushFrames.load(std::memory_order_relaxed)));
        std::uint32_t applied = 0;
        // Setting the size can raise the size event again. Once the device has taken the rule, the
        // next visit finds `rule` equal to `frames` and stops there. An applied size of 0 is
        // ignored, and the reported size stays in place.
        if (rule != 0 && rule != frames && setDeviceBufferFrameSize(device, rule, &applied) && applied != 0)
            r.outputDevice.appliedOutputBufferFrames.store(applied, std::memory_order_release);
    }
    r.publishStaticStats();
}

// Returns the steady-clock time by which the next pass is due, which may already have passed. The
// timers of a pass compare against the one `now` given in, while load is measured with fresh clock
// reads.
std::int64_t RouterControl::controlLoopPass(Router& r, std::int64_t now) {
    ControlState& c = r.control;
    LoopState& loop = c.loop;
    TargetState& t = c.target;
    // Once a second, before anything reads the block: make sure it is still the one under its name.
    if (olderThan(loop.tick1s, now, kSecond)) r.recoverStatsShm();
    // Taken once, after the recovery above, and used for the rest of the pass. It can be null, so
    // its uses below are guarded.
    RTDirectStats* block = r.stats();
    const std::int64_t passStart = platform::clock().steadyNanos();
    Segments seg(c.load, passStart);

    // 1. Push-stream staleness.
    if (const std::uint64_t pushes = r.producer.pushCount.load(std::memory_order_relaxed); pushes == loop.lastPushCount) {
        // The quiet period starts at the first pass that finds the count unchanged, not at the
        // last push itself.
        if (loop.unchangedSince == kControlUnsetTime) loop.unchangedSince = now;
        // Stale from exactly 250 ms on, which is the moment step 10 schedules for it. `pushStale`
        // makes the change happen once per quiet period.
        if (!loop.pushStale && now - loop.unchangedSince > 249'999'999) {
            loop.pushStale = true;
            // The last size no longer describes a live stream, so 512 replaces it here and in the
            // block. The buffer rule in followOutputBufferSizeChange reads this value too.
            r.producer.lastPushFrames.store(512, std::memory_order_relaxed);
            if (block) rt::store(block->activeVirtualPushFrames, 512u);
        }
    } else {
        // Must be worked out before the two fields are cleared below. One pass without a new push
        // is enough to count as quiet.
        const bool wasQuiet = loop.pushStale || loop.unchangedSince != kControlUnsetTime;
        loop.lastPushCount = pushes;
        loop.pushStale = false;
        loop.unchangedSince = kControlUnsetTime;
        t.lastAlivenessCheck = kControlUnsetTime;
        loop.stalePublishStamp = kControlUnsetTime;
        loop.staleRateScalarStamp = kControlUnsetTime;
        t.pollStampStale = kControlUnsetTime;
        // Left alone while pushes keep flowing: clearing these stamps on every such pass would
        // undo the spacing between polls.
        if (wasQuiet) {
            t.pollStampNormal = kControlUnsetTime;
            c.volume.lastVolumePoll = kControlUnsetTime;
        }
    }

    // 2. Device events, and the work their listeners leave to this thread.
    ControlEvents& ev = c.events;
    // Flags are taken before their work is done, so an event raised during the work stays set for
    // the next pass.
    const bool listChanged = ev.deviceListChanged.exchange(false, std::memory_order_acq_rel);
    if (listChanged) {
        t.switchPending = false;
        t.resolveNeeded = true;
        t.defaultTestNeeded = true;
        clearPollStamps(t);
    }
    if (ev.outputAliveChanged.exchange(false, std::memory_order_acq_rel)) {
        // The event says that aliveness changed, not which way, so the device is asked. A dead
        // output has no use for the pending switch or its retry count.
        if (!isDeviceAlive(r.outputDevice.currentOutputDevice.load(std::memory_order_acquire))) {
            t.switchPending = false;
            t.switchRetryCount = 0;
        }
        t.resolveNeeded = true;
        clearPollStamps(t);
        // The branch below is not reached from here, so a rate event that came along is taken now
        // and shares the one publish that follows.
        if (ev.outputRateChanged.exchange(false, std::memory_order_acq_rel)) t.switchPending = false;
        r.publishStaticStats();
    } else if (ev.outputRateChanged.exchange(false, std::memory_order_acq_rel)) {
        t.switchPending = false;
        clearPollStamps(t);
        r.publishStaticStats();
    } else if (listChanged) {
        r.publishStaticStats();
    }
    // The render's third hard resync in a row only asks for this pass.
    r.renderState.resyncWakeRequested.exchange(false, std::memory_order_acq_rel);
    // Handled after the events above, so a pass that sees several at once ends with the buffer
    // size and timing read last.
    if (ev.outputBufferSizeChanged.exchange(false, std::memory_order_acq_rel)) followOutputBufferSizeChange(r);
    if (ev.outputTimingChanged.exchange(false, std::memory_order_acq_rel)) {
        r.updateDeviceCache();
        r.publishStaticStats();
    }
    seg.mark(ControlSegment::Property);

    // 3. The runtime controls.
    applyRuntimeControls(r, now);
    seg.mark(ControlSegment::Runtime);

    // 4. Deferred hardware wake-up, asked for by the producer while idling.
    if (r.signals.wakeRequested.exchange(false, std::memory_order_acq_rel)) {
        // This step and the next come before step 6, which therefore reads the power state after a
        // wake or restart.
        RT_LOG_NOTICE("QuorraToneRT: executing deferred hardware wake-up");
        wakeFromIdle(r, now, "QuorraToneRT: AudioDeviceStart failed on resume. Restarting IO.");
    }

    // 5. The render asked for a restart after an output switch went wrong.
    if (ev.switchGuardRestart.exchange(false, std::memory_order_acq_rel)) {
        RT_LOG_WARNING("QuorraToneRT: output switch guard requested IO restart for device %u",
                       r.outputDevice.currentOutputDevice.load(std::memory_order_relaxed));
        // The fade target goes to 0 and the render is reprimed before IO restarts, so the request
        // is in place when the callbacks return.
        r.requestOutputFade(switchSettleCleared().then(targetTo(0.0f)));
        reprimeRender(r);
        if (r.restartOutputDeviceIOForCurrentDevice()) {
            r.updateDeviceCache();
            r.publishStaticStats();
            // The restart keeps its time constant.
            const std::uint32_t hold = r.controlView().settings.outputSwitchLockHoldMs;
            // The clock is read again because the restart may have taken a while; the hold has to
            // run from its end, not from the start of the pass.
            r.requestOutputFade(switchSettleArmed(platform::clock().steadyNanos(), hold).without(FadeChange::Tau));
        } else {
            // No settle period is armed after a failed restart, so the target is put back to 1
            // here instead of staying at 0.
            r.requestOutputFade(switchSettleCleared().then(targetTo(1.0f)));
        }
        r.publishCounters();
    }

    // 6. Idle.
    const std::uint64_t idleSeconds = block ? r.controlView().settings.idleTimeout : 0u;
    // Without a stats block the timeout is 0, and 0 turns off both idling and the secondary wake.
    const std::int64_t idleNs = static_cast<std::int64_t>(idleSeconds) * kSecond;
    const std::int64_t lastActivity = r.producer.lastPushActivityTime.load(std::memory_order_acquire);
    // A push can arrive after `now` was taken, which would make the difference negative; that
    // counts as no quiet time, as does having no activity yet.
    const std::int64_t quiet = lastActivity == kControlUnsetTime ? 0 : std::max<std::int64_t>(now - lastActivity, 0);
    const std::uint32_t power = r.outputDevice.powerState.load(std::memory_order_acquire);
    // Waking needs activity within half the timeout, while idling needs more than the whole of it.
    // With 60 s, the output resumes below 30 s of quiet and idles above 60 s, so it does not flip
    // between the two near one limit.
    if (power == kIdling && idleNs != 0 && quiet < idleNs / 2) {
        RT_LOG_NOTICE("QuorraToneRT: resuming from idle state (secondary check)");
        wakeFromIdle(r, now, "QuorraToneRT: AudioDeviceStart failed on secondary check. Restarting IO.");
    } else if (power != kRunning) {
        loop.idleCounter = 0;
    } else if (idleNs != 0 && quiet > idleNs &&
               now >= r.controlView().idleHoldOffDeadline.load(std::memory_order_acquire)) {
        // Three qualifying passes in a row are needed. Once the timeout has passed, step 10 yields
        // a deadline in the past and the loop waits its minimum of 1 ms, so the extra passes
        // follow quickly.
        if (++loop.idleCounter >= 3) enterIdle(r);
    } else {
        loop.idleCounter = 0;
    }

    // 7. A running output whose IOProc stopped firing is restarted. Only an output with a started
    // IOProc is watched: without one there is nothing that could fire.
    if (olderThan(loop.tick500, now, 500 * kMs)) {
        loop.tick500 = now;
        const std::uint64_t callbacks = r.outputCallback.ioProcCallbacks.load(std::memory_order_relaxed);
        const bool watched = r.outputDevice.powerState.load(std::memory_order_acquire) == kRunning &&
                             r.outputDevice.currentOutputDevice.load(std::memory_order_acquire) != kAudioObjectUnknown &&
                             r.controlView().ioProcId != nullptr;
        // Movement of the callback count, or nothing to watch, restarts the count of silent checks
        // from a new baseline.
        if (!watched || callbacks != loop.lastIoProcCallbacks) {
            loop.zombieCounter = 0;
            loop.lastIoProcCallbacks = callbacks;
        } else if (++loop.zombieCounter >= 5) {
            // Five silent checks at 500 ms make about 2.5 s, but restarts stay at least 3 s apart.
            // If the output stays silent after a restart, the check at 2.5 s is put off and the
            // one at 3 s restarts it again.
            if (loop.lastZombieRestart != kControlUnsetTime && now - loop.lastZombieRestart <= 2'999'999'999) {
                // Held one below the limit, so the next silent check tries again without counting
                // from 0.
                loop.zombieCounter = 4;
            } else {
                RT_LOG_WARNING(
                    "QuorraToneRT: Hardware output stalled (zombie state detected: ioProc not firing). Restarting output.");
                r.clearBuffersForIdle();
                reprimeRender(r);
                r.signals.activitySeen.store(true, std::memory_order_release);
                // Step 2 has already run, so this flag is for the next pass, which drops a pending
                // switch, clears the poll stamps and publishes the static stats.
                ev.outputRateChanged.store(true, std::memory_order_release);
                r.restartOutputDeviceIOForCurrentDevice();
                loop.lastZombieRestart = now;
                loop.zombieCounter = 0;
                // Read after the restart, so the next check asks whether callbacks have come since
                // then.
                loop.lastIoProcCallbacks = r.outputCallback.ioProcCallbacks.load(std::memory_order_relaxed);
            }
        }
    }
    logIOProcPolicyResults(r.outputCallback.rtPolicyLog);
    // Charges steps 4 to 7 to this segment, since the last mark was made after the runtime
    // controls.
    seg.mark(ControlSegment::Other);

    // 8. Once a second: the output's rate scalar, the counters, the learned ratio.
    if (olderThan(loop.tick1s, now, kSecond)) {
        // The block recovery at the top tests this same stamp, so it runs in the same passes as
        // this step. Setting the stamp before that test would keep the recovery from running.
        loop.tick1s = now;
        bool readRate = true, publish = true;
        if (loop.pushStale) {
            // While no pushes come, the rate scalar is read every 3 s at most. Both stale stamps
            // were unset when pushes last arrived, so the first tick of a new quiet period reads
            // and publishes at once.
            readRate = olderThan(loop.staleRateScalarStamp, now, 3 * kSecond);
            if (readRate) loop.staleRateScalarStamp = now;
            publish = olderThan(loop.stalePublishStamp, now, kSecond);
            if (publish) loop.stalePublishStamp = now;
        }
        const AudioObjectID output = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
        if (readRate && output != kAudioObjectUnknown && !t.outputDead) {
            const AudioObjectPropertyAddress a{kAudioDevicePropertyRateScalar, kAudioObjectPropertyScopeGlobal,
                                               kAudioObjectPropertyElementMain};
            Float64 scalar = 0;
            UInt32 size = sizeof scalar;
            // A failed read, a short answer or a value that is not finite and positive leaves the
            // previous scalar in use.
            if (AudioObjectGetPropertyData(output, &a, 0, nullptr, &size, &scalar) == kAudioHardwareNoError &&
                size == sizeof scalar && std::isfinite(scalar) && scalar > 0)
                r.controlView().rateScalar.store(scalar, std::memory_order_relaxed);
        }
        // Marked even when the read was skipped, so the publish segment starts its time here.
        seg.mark(ControlSegment::Rate);
        if (publish) r.publishCounters();
        r.persistLearnedScalarIfStable();
        seg.mark(ControlSegment::Publish);
    }

    // 9. Load accounting.
    const std::int64_t passEnd = platform::clock().steadyNanos();
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(passEnd - passStart, 0));
    recordControlLoadNs(c.load, total);
    // Gives the time that the marks did not hand out, or 0 if they add up to more than the total.
    recordControlSegmentNs(c.load.segment(ControlSegment::Other), total > seg.covered() ? total - seg.covered() : 0);
    if (block) publishControlLoad(c.load, *block);
    loop.passes.fetch_add(1, std::memory_order_relaxed);

    // 10. The next deadline.
    std::int64_t deadline = std::numeric_limits<std::int64_t>::max();
    const auto consider = [&](std::int64_t when) { deadline = std::min(deadline, when); };
    // A stale stream is polled once a second, a live one every 500 ms. An unset stamp is skipped
    // because it would put the deadline far in the past.
    if (loop.pushStale) {
        if (t.pollStampStale != kControlUnsetTime) consider(saturatingAdd(t.pollStampStale, kSecond));
    } else if (t.pollStampNormal != kControlUnsetTime) {
        consider(saturatingAdd(t.pollStampNormal, 500 * kMs));
    }
    consider(std::min(saturatingAdd(loop.tick1s, kSecond), saturatingAdd(now, 5 * kSecond)));
    // Step 7 leaves this tick less than 500 ms behind `now`, so this line alone brings the next
    // pass within 500 ms; the 5 s above is an outer bound.
    consider(saturatingAdd(loop.tick500, 500 * kMs));
    // Read again because the steps above may have woken, idled or restarted the output.
    const std::uint32_t powerNow = r.outputDevice.powerState.load(std::memory_order_acquire);
    // Once a quiet period has begun, the pass is due when it turns stale. Before that, a running
    // output is looked at every 250 ms to notice that pushes have stopped.
    if (!loop.pushStale) {
        if (loop.unchangedSince != kControlUnsetTime)
            consider(saturatingAdd(loop.unchangedSince, 250 * kMs));
        else if (powerNow == kRunning)
            consider(saturatingAdd(now, 250 * kMs));
    }
    if (idleNs != 0 && lastActivity != kControlUnsetTime) {
        if (powerNow == kIdling) {
            // A moment already past is left out: it would hold the loop at its 1 ms minimum wait
            // for as long as the output idles.
            if (const std::int64_t when = saturatingAdd(lastActivity, idleNs / 2); when > now) consider(when);
        } else if (powerNow == kRunning) {
            std::int64_t when = saturatingAdd(lastActivity, idleNs);
            const std::int64_t holdOff = r.controlView().idleHoldOffDeadline.load(std::memory_order_acquire);
            // A later hold-off replaces the timeout, since step 6 refuses to idle before it and
            // earlier passes would achieve nothing.
            if (holdOff > when && holdOff > now) when = holdOff;
            consider(when);
        }
    }
    if (block && rt::load(block->uiProcessActive) != 0) {
        const std::uint64_t heartbeat = rt::load(block->uiHeartbeatMs);
        const std::int64_t wall = platform::clock().wallMillis();
        // The heartbeat's age is measured on the wall clock and the remainder added to the steady
        // `now`. With a heartbeat at 10,000 and the wall at 10,400, the pass is due in 1,101 ms.
        if (uiHeartbeatFresh(heartbeat, wall))
            consider(saturatingAdd(now, (static_cast<std::int64_t>(heartbeat) + 1501 - wall) * kMs));
    }
    return deadline;
}

void RouterControl::controlLoop(Router& r) {
    ControlState& c = r.control;
    if (c.controlStop.load(std::memory_order_acquire)) return;
    while (!c.controlStop.load(std::memory_order_acquire)) {
        const std::int64_t deadline = controlLoopPass(r, platform::clock().steadyNanos());
        // Measured from a fresh clock reading, so the time the pass took is not waited a second
        // time.
        const std::int64_t left = deadline - platform::clock().steadyNanos();
        // A deadline already past still gives a wait of 1 ms, which keeps the loop from spinning.
        const auto wait = std::chrono::nanoseconds(std::clamp<std::int64_t>(left, kMs, 5 * kSecond));
        // A wake-up given during the pass stays signalled and ends the wait at once.
        if (!c.controlStop.load(std::memory_order_acquire)) r.signals.controlLoopWake.waitFor(wait);
    }
}

void DriverDirectOutputRouter::notifyControlLoop() {
    // Raised before the signal, so a loop woken by that signal finds the new count.
    signals.controlWakeCounter.fetch_add(1, std::memory_order_release);
    signals.controlLoopWake.signal();
}

// Runs a single pass at a time the caller chooses, without the loop's wait.
std::int64_t DriverDirectOutputRouter::controlLoopPass(std::int64_t now) { return RouterControl::controlLoopPass(*this, now); }
