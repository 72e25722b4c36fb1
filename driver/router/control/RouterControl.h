#pragma once
// The router's control side: the runtime-controls pass, the control loop, its threads and the
// output target. It reaches the router through its public members and its control view
// (settings, storage, block, IOProc); every function runs on the control thread unless it says
// otherwise.

#include <chrono>
#include <cstdint>

#include "driver/router/control/ControlLoad.h"
#include "driver/router/control/RequestRules.h"
#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/coreaudio/Selectors.h"

class DriverDirectOutputRouter;
struct RTDirectStats;

class RouterControl {
public:
    using Router = DriverDirectOutputRouter;
    using Segments = driver::router::SegmentClock;
    using Requests = driver::router::PlainRequests;

    // --- The runtime-controls pass (RuntimeControls.cpp) ---
    static void applyRuntimeControls(Router& r, std::int64_t now);

    // --- Power, wake-ups and render re-priming (PowerControls.cpp) ---
    static void applyPowerRequest(Router& r, std::uint32_t request, std::int64_t now);
    static bool startOutputDeviceIOIfReady(Router& r);
    // The deferred hardware wake-up (and the idle secondary check): start, or restart on failure.
    static void wakeFromIdle(Router& r, std::int64_t now, const char* failureWarning);
    static void enterIdle(Router& r);
    static void reprimeRender(Router& r);

    // --- Sample rates (SampleRatePolicy.cpp) ---
    static void applySampleRatePolicy(Router& r, RTDirectStats& s, const Requests& req);

    // --- Output target (OutputTarget.cpp) ---
    static void loadStorageOnce(Router& r);
    static void observeOutputTarget(Router& r, RTDirectStats& s, const Requests& req, std::int64_t now, Segments& seg);
    // False when a dropped stale request ends the pass.
    static bool switchToTarget(Router& r, RTDirectStats& s, const Requests& req, std::int64_t now);
    static void releasePhysicalOutput(Router& r);
    // The retry pause after `retries` failed attempts.
    static std::int64_t switchRetryPauseNs(std::uint32_t retries);

    // --- Virtual volume (VolumeFollow.cpp) ---
    static void followVirtualVolume(Router& r, std::int64_t now, Segments& seg);

    // --- The control loop and its threads (ControlLoop.cpp, ControlWake.cpp, UrgentBuffer.cpp) ---
    static std::int64_t controlLoopPass(Router& r, std::int64_t now);
    static void controlLoop(Router& r);
    enum class WakeRound { Woke, TimedOut, Failed };
    // One wait of the control-wake thread: waits up to `timeout` for a post, drains further posts
    // and wakes the control loop once.
    static WakeRound controlWakeRound(Router& r, std::chrono::nanoseconds timeout);
    static void controlWakeLoop(Router& r);
    // Serves the producer's latest urgent request, if there is a new one; true when it did.
    static bool serveUrgentBufferRequest(Router& r);
    static void urgentOutputBufferReconfigLoop(Router& r);
    static void startThreads(Router& r);
    static void stopThreads(Router& r);

    // --- Listener work moved off the notification threads (ControlLoop.cpp) ---
    static void followOutputBufferSizeChange(Router& r);
};
