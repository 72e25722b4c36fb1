// Which physical output the router plays on: the application's request (by UID, ID or name),
// the persisted target, resolution to a device with a fallback while the target is missing,
// switching with growing pauses between failed attempts, and the release of the output while the
// system default output is some other device.

#include <mutex>
#include <string>

#include "driver/log/DriverLog.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/control/RouterControl.h"
#include "driver/router/output/OutputDeviceQueries.h"
#include "platform/clock/Clock.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"

using namespace driver::router;

namespace {

// outputResolveState
constexpr std::uint32_t kResolvedCurrent = 0, kSwitchNeeded = 1, kSwitchRunning = 2, kGivenUp = 3;

constexpr std::int64_t kMs = 1'000'000;

}  // namespace

std::int64_t RouterControl::switchRetryPauseNs(std::uint32_t retries) {
    if (retries == 0) return 0;
    if (retries <= 2) return 200 * kMs;
    if (retries <= 9) return 1000 * kMs;
    return 30'000 * kMs;
}

void RouterControl::loadStorageOnce(Router& r) {
    TargetState& t = r.control.target;
    const StorageHandle& storage = r.controlView().storage;
    if (t.storageLoadedOnce || !IsStorageReady(storage)) return;
    r.loadPersistedSettings();
    if (std::string uid = LoadPersistedOutputUID(storage); !uid.empty()) r.targetOutputUid = std::move(uid);
    if (std::string name = LoadPersistedOutputName(storage); !name.empty()) r.targetOutputName = std::move(name);
    t.storageLoadedOnce = true;
    t.resolveNeeded = true;
    r.control.runtime.persistedTrackersValid = false;
}

void RouterControl::observeOutputTarget(Router& r, RTDirectStats& s, const Requests& req, std::int64_t now, Segments& seg) {
    const StorageHandle& storage = r.controlView().storage;
    ControlState& c = r.control;
    TargetState& t = c.target;

    // 1. Request present. Strings are read up to their NUL, never past the field.
    const std::string uid = rt::readString(s.outputTargetUid);
    const std::string name = rt::readString(s.outputTargetName);
    t.requestPresent = req.outputRequestId != 0 || !uid.empty() || !name.empty();

    // 2. Poll pass: 1 s apart while the push stream is stale, else 0.5 s.
    const bool stale = c.loop.pushStale;
    std::int64_t& stamp = stale ? t.pollStampStale : t.pollStampNormal;
    const std::int64_t interval = stale ? 1000 * kMs : 500 * kMs;
    t.pollPass = stamp == kControlUnsetTime || stamp > now || now - stamp >= interval;
    if (t.pollPass) stamp = now;

    // 3. Aliveness of the current output.
    const AudioObjectID current = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    if (current == kAudioObjectUnknown) {
        t.outputDead = true;
    } else if (!(stale && t.lastAlivenessCheck != kControlUnsetTime && t.lastAlivenessCheck <= now &&
                 now - t.lastAlivenessCheck < 1000 * kMs)) {
        t.outputDead = !isDeviceAlive(current);
        if (stale) t.lastAlivenessCheck = now;
    }
    seg.mark(ControlSegment::DevAlive);

    // 4-5. A changed request, or an output that went away, needs a new resolution.
    if (req.outputRequestId != t.lastRequestId || uid != t.lastRequestUid || name != t.lastRequestName) {
        t.lastRequestId = req.outputRequestId;
        t.lastRequestUid = uid;
        t.lastRequestName = name;
        t.resolveNeeded = true;
    }
    if (t.outputDead) t.resolveNeeded = true;

    if (t.resolveNeeded) {
        // 1. What the request names.
        std::string requestUid, requestName;
        if (!uid.empty()) {
            requestUid = uid;
            if (const AudioObjectID d = findOutputDeviceByUID(uid); d != 0) requestName = getDeviceName(d);
        } else if (req.outputRequestId != 0) {
            requestUid = getDeviceUID(req.outputRequestId);
            requestName = getDeviceName(req.outputRequestId);
        } else if (!name.empty()) {
            requestName = name;
            if (const AudioObjectID d = findOutputDeviceByName(name); d != 0) requestUid = getDeviceUID(d);
        }
        // 2. It becomes the target. A new target UID without a name of its own drops the old
        // target's name, which would otherwise find the old device by name and take the target
        // back to it.
        if (!requestUid.empty() && requestUid != r.targetOutputUid) {
            r.targetOutputUid = requestUid;
            PersistOutputUID(storage, requestUid);
            RT_LOG_NOTICE("QuorraToneRT: target uid persisted uid=%s", requestUid.c_str());
            t.switchRetryCount = 0;
            t.switchPending = false;
            if (requestName.empty() && !r.targetOutputName.empty()) {
                r.targetOutputName.clear();
                if (IsStorageReady(storage)) storage->WriteString(kLastOutputDeviceNameKey, "");
            }
        }
        if (!requestName.empty() && requestName != r.targetOutputName) {
            r.targetOutputName = requestName;
            PersistOutputName(storage, requestName);
        }
        // 3-5. The candidate.
        AudioObjectID candidate = 0;
        if (r.targetOutputUid.empty()) {
            if (const std::string currentUid = getDeviceUID(current); !currentUid.empty()) {
                r.targetOutputUid = currentUid;
                if (std::string currentName = getDeviceName(current); !currentName.empty())
                    r.targetOutputName = std::move(currentName);
                RT_LOG_NOTICE("QuorraToneRT: adopted current device as target: %s", currentUid.c_str());
            } else if (!t.requestPresent) {
                candidate = pickOutputDevice();
            }
        }
        if (!r.targetOutputUid.empty()) candidate = findOutputDeviceByUID(r.targetOutputUid);
        if (candidate == 0 && !r.targetOutputName.empty()) {
            if (const AudioObjectID d = findOutputDeviceByName(r.targetOutputName); d != 0) {
                if (const std::string found = getDeviceUID(d); !found.empty() && found != r.targetOutputUid) {
                    r.targetOutputUid = found;
                    PersistOutputUID(storage, found);
                }
                candidate = d;
            }
        }
        if (candidate == 0 && !t.requestPresent && t.outputDead) candidate = pickOutputDevice();
        // 6, 8. The resolved target, published as observed.
        t.resolvedTarget = candidate;
        t.resolveNeeded = false;
        rt::store(s.outputObservedRequestId, candidate);
    }
    seg.mark(ControlSegment::DevResolve);

    // 7. Whether the system plays through the virtual device; the system listeners ask again.
    if (t.defaultTestNeeded) {
        t.defaultIsVirtual = isDefaultOutputOwnVirtualDevice();
        t.defaultTestNeeded = false;
    }
    seg.mark(ControlSegment::DevDefault);
}

bool RouterControl::switchToTarget(Router& r, RTDirectStats& s, const Requests& req, std::int64_t now) {
    TargetState& t = r.control.target;
    const AudioObjectID current = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    AudioObjectID target = t.resolvedTarget;

    // 1. Nothing resolved for a request.
    bool onFallback = false;
    if (target == 0 && t.requestPresent) {
        if (req.outputRequestId != 0 && t.lastRequestUid.empty() && t.lastRequestName.empty()) {
            RT_LOG_WARNING("QuorraToneRT: drop stale output request id=%u (uid/name empty)", req.outputRequestId);
            // A newer request written meanwhile stays for the next pass.
            rt::writeBackIfUnchanged(s.outputRequestId, req.outputRequestId, 0u);
            rt::store(s.outputResolveState, kGivenUp);
            r.publishStaticStats();
            r.publishCounters();
            return false;
        }
        target = pickOutputDevice();
        onFallback = true;
        rt::store(s.outputResolveState, kSwitchNeeded);
        rt::store(s.outputObservedRequestId, target);
        r.publishStaticStats();
        rt::store(s.outputDeviceId, target);
        if (target != t.fallbackLogged || r.targetOutputUid != t.fallbackLoggedUid) {
            t.fallbackLogged = target;
            t.fallbackLoggedUid = r.targetOutputUid;
            RT_LOG_NOTICE("QuorraToneRT: target unresolved, using fallback %u while searching. targetUID=%s", target,
                          r.targetOutputUid.empty() ? "(empty)" : r.targetOutputUid.c_str());
        }
    } else {
        t.fallbackLogged = 0;
        t.fallbackLoggedUid.clear();
    }

    // 2-3. Whether a switch is needed; a dead output's listeners go.
    const bool currentDead = current != kAudioObjectUnknown && t.outputDead;
    const bool needed = (target != 0 && target != current) || currentDead;
    if (currentDead) r.unregisterOutputDeviceListeners(current);
    if (needed && target == 0 && !t.requestPresent) {
        target = pickOutputDevice();
        rt::store(s.outputObservedRequestId, target);
    }

    // 4. An attempt, unless the pause after the last failure is still running.
    if (needed) {
        rt::store(s.outputResolveState, kSwitchNeeded);
        const std::int64_t pause = switchRetryPauseNs(t.switchRetryCount);
        if (t.switchPending && t.lastSwitchAttempt != kControlUnsetTime && now - t.lastSwitchAttempt < pause) return true;
        t.switchPending = true;
        t.lastSwitchAttempt = now;
        rt::store(s.outputResolveState, kSwitchRunning);
        RT_LOG_NOTICE("QuorraToneRT: switch attempt reqID=%u resolvedID=%u current=%u retry=%u targetUID=%s", req.outputRequestId,
                      target, current, t.switchRetryCount, r.targetOutputUid.empty() ? "(empty)" : r.targetOutputUid.c_str());
        if (r.switchOutputDevice(target, !t.requestPresent)) {
            t.switchRetryCount = 0;
            rt::store(s.outputResolveState, kResolvedCurrent);
            r.updateDeviceCache();
        } else {
            ++t.switchRetryCount;
            if (t.switchRetryCount > 10) rt::store(s.outputResolveState, kGivenUp);
        }
        r.publishStaticStats();
        r.publishCounters();
        return true;
    }

    // 5. Playing on the target (a fallback stays reported as one).
    if (target == current) {
        if (!onFallback) rt::store(s.outputResolveState, kResolvedCurrent);
        t.switchPending = false;
        t.switchRetryCount = 0;
    }
    return true;
}

void RouterControl::releasePhysicalOutput(Router& r) {
    const AudioObjectID current = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    if (current == kAudioObjectUnknown) return;
    RT_LOG_NOTICE("QuorraToneRT: releasing physical output; default output is not QuorraToneRT");
    r.beginOutputReconfigure();
    {
        std::lock_guard lock(r.controlView().ioMutex);
        r.unregisterOutputDeviceListeners(current);
        r.teardownOutputDeviceIO();
        r.clearBuffersForIdle();
        reprimeRender(r);
        r.control.target.switchPending = false;
        r.control.target.switchRetryCount = 0;
        r.publishStaticStats();
    }
    r.endOutputReconfigure();
}
