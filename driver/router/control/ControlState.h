#pragma once
// What the router's control side keeps between passes: the runtime controls, the output target,
// the virtual volume, the registered listeners and the control loop's own bookkeeping.
//
// Threads: the control thread owns everything here except the atomics, which listener
// callbacks (HAL notification threads), the proxy setters (the server's property thread) and the
// render raise or read. Times are steady-clock nanoseconds; kUnsetTime marks "never".

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "driver/router/control/ControlLoad.h"
#include "driver/router/control/ControlThreads.h"
#include "platform/coreaudio/CoreAudioTypes.h"

namespace driver::router {

inline constexpr std::int64_t kControlUnsetTime = std::numeric_limits<std::int64_t>::min();

// Raised by listener callbacks and the render, taken (exchanged to false) by the control loop.
struct ControlEvents {
    std::atomic<bool> deviceListChanged{false};       // device list or default output
    std::atomic<bool> outputAliveChanged{false};
    std::atomic<bool> outputRateChanged{false};
    std::atomic<bool> outputBufferSizeChanged{false};  // the output's 'fsiz'
    std::atomic<bool> outputTimingChanged{false};      // the output's or a stream's 'ltnc' / 'saft'
    std::atomic<bool> volumeEvent{false};              // the virtual device's 'volm' / 'mute'
    std::atomic<bool> switchGuardRestart{false};       // the render asks for an IO restart
};

// Settings, one-shot requests and power state (control thread).
struct RuntimeState {
    std::atomic<bool> uiAlive{false};
    bool uiGateApplied = false;  // the meter and analyzer gates were set once
    std::uint32_t lastResetGeneration = 0;
    std::uint32_t lastPhaseTargetSeq = 0;
    std::uint32_t defaultsWarnedSeq = 0;  // the pending reset request already warned about
    // Settings whose value in use is taken later than the request is seen: what storage got last,
    // so a pending request is written once and not on every pass.
    std::uint32_t persistedClockMode = 0;
    std::uint32_t persistedRateFallbackPolicy = 0;
    std::uint32_t persistedLatencyStrategy = 0;
    bool persistedTrackersValid = false;
    // Physical IO buffer follow: the last attempt, so a device that clamps or refuses a target
    // is not asked again (and logged) on every pass.
    std::uint32_t bufferAttemptTarget = 0;
    std::uint32_t bufferAttemptApplied = 0;
    bool bufferAttemptFailed = false;
    std::int64_t bufferAttemptTime = kControlUnsetTime;
    // Device rates as last read (0 unknown); non-poll passes use them while the output is the
    // one they were read from.
    std::uint32_t virtualRateHz = 0;
    std::uint32_t outputRateHz = 0;
    AudioObjectID outputRateDevice = 0;
};

// Output target resolution and switching (control thread).
struct TargetState {
    std::uint32_t lastRequestId = 0xFFFFFFFFu;  // forces a first resolution
    std::string lastRequestUid;
    std::string lastRequestName;
    bool requestPresent = false;
    AudioObjectID resolvedTarget = 0;
    bool resolveNeeded = true;
    bool defaultTestNeeded = true;
    bool defaultIsVirtual = false;
    bool switchPending = false;
    std::int64_t lastSwitchAttempt = kControlUnsetTime;
    std::uint32_t switchRetryCount = 0;
    bool storageLoadedOnce = false;
    std::int64_t pollStampNormal = kControlUnsetTime;
    std::int64_t pollStampStale = kControlUnsetTime;
    bool pollPass = false;  // this pass re-reads buffer size and rates
    std::int64_t lastAlivenessCheck = kControlUnsetTime;
    bool outputDead = false;
    AudioObjectID fallbackLogged = 0;  // the fallback last announced, so the notice is not repeated
    std::string fallbackLoggedUid;
};

// The virtual device's volume and mute as the output gain follows them.
struct VolumeState {
    AudioObjectID lastSeenVirtualDevice = 0;
    std::int64_t lastVolumePoll = kControlUnsetTime;
    std::atomic<std::int64_t> lastProxyVolumeSet{kControlUnsetTime};
    std::atomic<std::int64_t> lastProxyMuteSet{kControlUnsetTime};
    std::atomic<float> virtualVolume{1.0f};
    std::atomic<bool> virtualMute{false};
};

// Registered HAL listeners (control thread, setup and shutdown).
struct ListenerState {
    bool devicesListener = false;
    bool defaultOutputListener = false;
    AudioObjectID listenedOutputDevice = 0;
    // Every listener added on an output device or its streams, so each one is removed again even
    // when the device never became the listened device.
    std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> outputDeviceListeners;
    std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> streamListeners;
    AudioObjectID listenedVirtualDevice = 0;
};

// The control loop's own bookkeeping (control thread).
struct LoopState {
    std::uint64_t lastPushCount = 0;
    std::int64_t unchangedSince = kControlUnsetTime;
    bool pushStale = false;
    std::int64_t stalePublishStamp = kControlUnsetTime;
    std::int64_t staleRateScalarStamp = kControlUnsetTime;
    std::uint64_t lastIoProcCallbacks = 0;
    std::uint32_t zombieCounter = 0;
    std::int64_t lastZombieRestart = kControlUnsetTime;
    std::uint32_t idleCounter = 0;
    std::int64_t tick500 = kControlUnsetTime;
    std::int64_t tick1s = kControlUnsetTime;
    std::atomic<std::uint64_t> passes{0};
};

// The urgent-buffer thread's view of the producer's requests.
struct UrgentState {
    std::uint32_t lastSeenRequest = 0;
    std::atomic<std::uint32_t> lastApplied{0};
};

struct ControlState {
    ControlEvents events;
    RuntimeState runtime;
    TargetState target;
    VolumeState volume;
    ListenerState listeners;
    LoopState loop;
    UrgentState urgent;
    ControlLoad load;
    // Stop flags, each set under the mutex its thread waits on.
    std::atomic<bool> controlStop{false};
    std::atomic<bool> controlWakeStop{false};
    std::atomic<bool> urgentStop{false};
    ControlThreads threads;
};

}  // namespace driver::router
