#pragma once
// The router's state that crosses threads, grouped by the thread that writes it. Each group says
// who writes it and who reads it; every member is an atomic (or guards its own access). What one
// side asks of another's state goes through that side's requests: FifoRequests (render asks, the
// producer serves), FadeRequests and the clear counters in RenderState (control asks, the render
// serves), and the handshakes below.

#include <atomic>
#include <cstdint>
#include <limits>

#include "driver/router/ReferenceTiming.h"
#include "driver/router/WakeSignal.h"
#include "driver/router/output/CallbackDiagnostics.h"
#include "driver/router/output/IOProcThread.h"
#include "platform/coreaudio/CoreAudioTypes.h"

namespace driver::router {

inline constexpr std::int64_t kSharedUnsetTime = std::numeric_limits<std::int64_t>::min();

// Written by the producer (pushInterleaved, on the server's IO thread); read by the render, the
// control side and the publishers. The producer serves the render's FIFO reset (which also starts
// the silence count over); one write comes from elsewhere: the control side zeroes
// `lastPushFrames` when it empties the FIFO and sets it to 512 once no push has come for 250 ms.
struct ProducerState {
    std::atomic<std::uint32_t> lastPushFrames{0};
    std::atomic<std::int64_t> pushSizeChangeDeadline{kSharedUnsetTime};
    std::atomic<std::uint64_t> lastPushHostTime{0};
    std::atomic<std::uint64_t> pushCount{0};
    std::atomic<std::int64_t> lastPushActivityTime{kSharedUnsetTime};  // seeded at setup
    std::atomic<std::int64_t> lastAudiblePushTime{kSharedUnsetTime};
    std::atomic<std::int64_t> silenceSinceTime{0};
    // Push timing for the diagnostics; the plain members are the producer's own.
    struct PushDiagnostics {
        std::atomic<std::uint64_t> hostTimes[16]{};
        std::atomic<std::uint32_t> hostTimeIndex{0};
        std::uint64_t previousHostTime = 0;
        double previousTimestamp = 0;
        bool previousTimestampValid = false;
        std::atomic<double> phase{0}, phasePeriod{0};
        std::atomic<bool> phaseValid{false};
        std::atomic<double> phaseDiff{0}, phaseDiffSigned{0};
        std::atomic<bool> phaseDiffValid{false};
        std::atomic<bool> firstPhaseLatched{false};
        std::atomic<double> firstCallbackPhase{0}, firstPushPhase{0}, firstPhaseDiff{0};
        std::atomic<double> intervalElapsed{0}, intervalAdvance{0}, intervalError{0};
        std::atomic<bool> intervalValid{false};
        std::atomic<bool> firstIntervalLatched{false};
        std::atomic<double> firstIntervalElapsed{0}, firstIntervalAdvance{0};
    } pushDiag;
};

// Written by the real output's IO callback around the render (OutputIOProc); read by the
// producer (its stall test reads `lastCallbackHostTime`), the render and the publishers. The
// device layer resets the time stamp and phase and seeds `activeCallbackFrames` between runs;
// the render, on the same thread, drops `callbackPhaseValid` at a reset and takes
// `callbackGapFlag`.
struct OutputCallbackState {
    std::atomic<std::uint64_t> ioProcCallbacks{0};
    std::atomic<std::uint64_t> lastCallbackHostTime{0};  // host ticks; 0 unset
    std::atomic<bool> callbackGapFlag{false};
    std::atomic<std::uint32_t> callbacksInFlight{0};
    std::atomic<std::uint32_t> activeCallbackFrames{0};  // frames per output callback, 0 unknown
    std::atomic<double> callbackPhase{0};
    std::atomic<double> callbackPhasePeriod{0};
    std::atomic<bool> callbackPhaseValid{false};
    // The latest time stamp (copied into the block's timing pair by publishCounters).
    ReferenceTimingPair referenceTiming;
    // Further timing diagnostics, and the callback's policy results for the log.
    OutputCallbackDiagnostics outputDiag;
    RtPolicyLog rtPolicyLog;
};

// Written by the control side (the control thread, the device layer it drives and the listener
// work it takes over); read by the render, the producer and the publishers.
struct OutputDeviceState {
    std::atomic<AudioObjectID> currentOutputDevice{0};
    std::atomic<double> currentOutputNominalRate{48000.0};
    std::atomic<std::uint32_t> appliedOutputBufferFrames{0};  // applied physical IO buffer
    std::atomic<bool> reconfiguring{false};                   // the render plays silence meanwhile
    std::atomic<std::uint32_t> powerState{0};                 // 0 running, 1 idling, 2 sleeping
    // The output's latency and safety offset as last read (known: a read succeeded).
    std::atomic<std::uint32_t> hardwareLatency{0};
    std::atomic<std::uint32_t> hardwareSafetyOffset{0};
    std::atomic<bool> hardwareLatencyKnown{false};
    std::atomic<bool> hardwareSafetyKnown{false};
    std::atomic<bool> outputMissing{false};
    std::atomic<std::uint32_t> outputChannelBaseApplied{0};  // the control pass's sanitised channel base
    std::atomic<std::uint32_t> rateSwitchSuccesses{0};
    std::atomic<std::uint32_t> rateSwitchFailures{0};
    std::atomic<std::uint32_t> rateLastErrorCode{0};
    std::atomic<std::uint32_t> pendingRateRequestHz{0};
    std::atomic<std::uint32_t> publishChunkFrames{16};
    std::atomic<std::uint32_t> pushHostTimeAdjustFrames{0};
};

// Handshakes: flags and counters one side raises and another takes.
struct RouterSignals {
    // The render runs playback; the render sets it at start-up and drops it on a resync, the
    // control side drops it to make the render start over.
    std::atomic<bool> renderStarted{false};
    // Control side asks for a fresh start (idle, wake), the producer and the render take it.
    std::atomic<bool> reprimeRequested{false};
    // Consumer state the producer or the device layer asks to clear (carry, stock credit, pad
    // credit) after a flush; served by the render.
    std::atomic<std::uint32_t> consumerClearRequests{0};
    // Audio seen by the producer, taken by the control loop's idle logic.
    std::atomic<bool> activitySeen{false};
    // The producer asks the control loop for a deferred hardware wake-up.
    std::atomic<bool> wakeRequested{false};
    // Urgent half-buffer request (producer asks, urgent-buffer thread serves).
    std::atomic<std::uint32_t> urgentBufferFrames{0};
    std::atomic<std::uint32_t> urgentRequestCount{0};
    std::atomic<std::uint32_t> urgentServedCount{0};
    // Control loop wake-up (any thread may bump it and signal; the control thread waits on it).
    // Signalling never blocks (WakeSignal.h), so the IO threads may.
    std::atomic<std::uint64_t> controlWakeCounter{0};
    WakeSignal controlLoopWake;
    WakeSignal urgentBufferWake;
};

}  // namespace driver::router
