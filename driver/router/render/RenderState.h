#pragma once
// Everything the render keeps between callbacks, in one place.
//
// Ownership: written by the render on the real output's IO thread; read by the publishers (on
// the control thread too) and the diagnostics, which is why the figures are atomics. Other
// threads change it only through the requests in the first section (and the settings the control
// pass publishes into `applied`); while the output's IO is stopped the control side serves them
// itself. Plain members are touched from the IO thread only.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include "driver/router/RouterSettings.h"
#include "driver/router/render/BufferServo.h"
#include "driver/router/render/CarryPrefix.h"
#include "driver/router/render/FadeRequests.h"
#include "driver/router/fifo/FifoRequests.h"
#include "driver/router/render/LeadServo.h"
#include "driver/router/render/LoadAccounting.h"
#include "driver/router/render/Ramps.h"
#include "protocol/SeqPair.h"
#include "driver/router/render/SwitchDuck.h"
#include "driver/router/render/UnderflowAccounting.h"
#include "driver/router/render/WindowStats.h"

namespace driver::router {

inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::min();

// Router settings the render follows; written by the control pass when it applies settings.
struct AppliedRouterSettings {
    std::atomic<std::uint32_t> routerMode{0};
    std::atomic<bool> phaseOnly{false};
    std::atomic<std::uint32_t> snapOutputOffsetFrames{4};
    std::atomic<std::uint32_t> snapIngressOffsetFrames{32};
    std::atomic<std::uint32_t> phaseOnlyOverlapFrames{0};
    // Read by the counters publisher, which also runs on the output callback.
    std::atomic<std::uint32_t> instantSync{1};
    std::atomic<bool> mirrorLatency{false};

    void storeFrom(const RouterSettings& s) {
        instantSync.store(s.instantSync, std::memory_order_relaxed);
        mirrorLatency.store(s.mirrorLatency != 0, std::memory_order_relaxed);
        routerMode.store(s.routerMode, std::memory_order_relaxed);
        phaseOnly.store(s.routerPhaseOnlyMode != 0, std::memory_order_relaxed);
        snapOutputOffsetFrames.store(s.routerSnapOutputOffsetFrames, std::memory_order_relaxed);
        snapIngressOffsetFrames.store(s.routerSnapIngressOffsetFrames, std::memory_order_relaxed);
        phaseOnlyOverlapFrames.store(s.phaseOnlyOverlapFrames, std::memory_order_relaxed);
    }
};

// The fixed cursor: where its last copy ended, a start position handed over by the start-up, the
// relock hold after a wake, and jump statistics for the diagnostics.
struct CursorState {
    std::uint64_t lastEnd = 0;
    bool lastEndValid = false;
    std::uint64_t pendingStart = 0;
    bool pendingStartValid = false;
    std::uint64_t floor = 0;  // below it: played by the payload reader, or dropped on purpose
    // The cursor read the last callback: what it skips along its own stream counts as dropped,
    // and the read position's moves (which it reads below) do not.
    bool reading = false;

    bool holdActive = false;
    std::uint32_t holdCallbacksCounted = 0;
    std::uint32_t holdCallbacks = 0;
    std::int64_t holdDeadline = kNoDeadline;
    std::uint32_t holdSilentCallbacks = 0;

    std::uint32_t stableCount = 0;
    std::uint64_t jumpCount = 0;
    std::uint64_t largestJump = 0;
    std::uint64_t backwardJumps = 0;
    std::int64_t lastJump = 0;
    bool fadeInPending = false;
};

// What the fixed cursor did in its latest callback, for the diagnostics: nothing steers by it and
// the block has no fields for it. Its host-time latency is the cursor latency itself.
struct FixedCursorDiagnostics {
    std::atomic<std::uint32_t> latency{0};
    std::atomic<bool> hostLatencyValid{false};
    std::atomic<double> hostLatencyAverage{0}, hostLatencyP95{0};
    std::atomic<double> targetHostTime{0};
    std::atomic<bool> timelineFound{false};
    std::atomic<std::uint64_t> timelinePosition{0};
    std::atomic<bool> positionFound{false};
    std::atomic<std::uint64_t> position{0};
    std::atomic<std::uint64_t> jumpCount{0}, largestJump{0}, backwardJumps{0};
    std::atomic<std::int64_t> lastJump{0};

    void clear();
};

// After a wait-for-fill start in phase-only mode: a hard miss from the 16th callback on asks for
// a fresh start, once.
struct StartWatch {
    bool watching = false;
    std::uint32_t callbacks = 0;
    std::int64_t startTime = 0;
    std::uint64_t hardMissAtStart = 0;
};

struct LastGoodFrame {
    std::array<float, 2> current{};
    std::array<float, 2> previous{};
    bool valid = false;
    bool previousValid = false;
};

// What the last start looked like (kept for diagnostics; the block has no fields for it).
struct StartDiagnostics {
    std::uint64_t write = 0, read = 0;
    std::uint32_t ls = 0, frames = 0, pushFrames = 0;
    std::uint32_t readModFrames = 0, readModPush = 0, writeModPush = 0;
    std::uint32_t pad = 0, snapOutput = 0, snapIngress = 0;
};

struct ConcealState {
    ConcealFade fade;
    bool firstMissArmed = false;  // the next underflow does not start a hard resync
    std::atomic<std::uint64_t> samplesTotal{0};
    std::atomic<std::uint64_t> eventsRecovered{0};
    std::atomic<std::uint64_t> eventsExhausted{0};
    DeferredMiss deferredMiss;  // silence played while the producer was away, not yet counted

    bool idle() const { return !fade.armed; }
};

struct CapStockStats {
    std::atomic<std::uint32_t> min{0xFFFFFFFFu};  // 0xFFFFFFFF: no sample yet
    std::atomic<std::uint32_t> max{0};
    std::atomic<std::uint64_t> sum{0};
    std::atomic<std::uint64_t> count{0};

    void clear() {
        min.store(0xFFFFFFFFu, std::memory_order_relaxed);
        max.store(0, std::memory_order_relaxed);
        sum.store(0, std::memory_order_relaxed);
        count.store(0, std::memory_order_relaxed);
    }
};

// Read-path timing: the carry prefix and the frames still missing, averaged over about a second.
// Feeds the lead servo.
struct ReadPathTiming {
    std::uint64_t startTime = 0;
    std::uint64_t tickTotal = 0;
    std::uint32_t count = 0;
    std::atomic<double> average{0.0};
    std::atomic<bool> valid{false};
    std::atomic<std::uint32_t> countAtCompletion{0};

    void clear() {
        startTime = 0;
        tickTotal = 0;
        count = 0;
        average.store(0.0, std::memory_order_relaxed);
        valid.store(false, std::memory_order_relaxed);
        countAtCompletion.store(0, std::memory_order_relaxed);
    }
};

// How long before it is played a frame arrived, for the fixed cursor, with a convergence test.
struct ArrivalWindow {
    std::array<double, 16> ring{};
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    bool firstLatched = false;
    double firstFrames = 0;
    std::uint64_t firstPosition = 0;
    std::uint32_t streak = 0;
    bool checkedOnce = false;
    double lastCheckAverage = 0;
    std::atomic<bool> converged{false};
    std::atomic<double> convergedAverage{0.0};
    std::atomic<double> latest{0.0}, average{0.0}, maximum{0.0};
    std::atomic<std::uint64_t> latestPushSeq{0}, latestPosition{0}, latestEnd{0};
    std::atomic<std::uint64_t> checks{0}, hits{0};

    // One arrival of `frames` frames before playback: the ring, its average and maximum, and the
    // convergence test (once 16 values exist, eight checks in a row with a spread of at most 8
    // frames and an average that moved by at most 8 since the previous check).
    void add(double frames);
    void clear();
};

// The three phase-only input windows and their results.
struct PhaseOnlyInputWindows {
    SampleWindow fill, sinceLatestPush, betweenPushes;
    std::int64_t startTime = 0;  // steady ns, 0 = not started
    std::atomic<double> fillAvg{0}, fillMax{0}, sinceAvg{0}, sinceP99{0};
    std::atomic<double> pushFramesAvg{0}, pushFramesP95{0}, pushFramesP99{0}, pushFramesMax{0};
    std::atomic<bool> valid{false};

    void clear();
};

// Host-time latency of the frame the fixed cursor plays, folded into the callback period.
struct HostTimeLatency {
    SampleWindow values;
    bool anchorValid = false;
    double anchor = 0;
    std::uint64_t anchorRenderEvent = 0;
    bool completedOnce = false;
    std::atomic<double> average{0}, p95{0}, p99{0};
    std::atomic<bool> valid{false};

    void clear();
};

struct InputHandoff {
    std::atomic<double> frames{0};
    std::atomic<std::uint64_t> position{0}, recordEnd{0}, arrivalHostTime{0}, now{0};
    std::atomic<bool> valid{false};
};

struct RenderState {
    // --- What other threads ask of the render, and what they take from it -----------------
    std::atomic<std::uint32_t> runClearRequests{0};         // control side: clear the run state next callback
    std::atomic<std::uint32_t> statisticsClearRequests{0};  // control side: clear the accumulated statistics
    std::atomic<bool> resyncWakeRequested{false};  // third hard resync in a row; taken by the control loop
    OutputFade fade;
    FadeRequests fadeRequests;  // the control side's changes of `fade`, taken at the next callback
    AppliedRouterSettings applied;  // written by the control pass

    // --- Flags and countdowns between the render's own steps --------------------------------
    std::atomic<bool> justStarted{false};
    std::atomic<std::uint32_t> lastCallbackFrames{0};
    std::atomic<bool> callbackSizeChanged{false};
    std::atomic<std::uint32_t> muteCallbacksRemaining{0};  // armed by a hard resync
    std::atomic<std::uint32_t> muteFramesRemaining{0};

    // --- Requests to the write side ---------------------------------------------------------
    FifoRequests fifoRequests;
    std::uint32_t awaitedPadSeq = 0;     // 0: no pad awaited
    std::uint32_t lastConsumerClears = 0;  // last `consumerClearRequests` served
    std::uint32_t lastRunClears = 0;
    // The last `statisticsClearRequests` served: by the render while the output's IO runs, by the
    // control side while it is stopped (requestStatisticsClear), never by both at once.
    std::atomic<std::uint32_t> statisticsClearsServed{0};

    // --- Start-up and callback tracking -----------------------------------------------------
    std::uint32_t noPushCallbacks = 0;
    std::uint64_t lastSeenPushCount = 0;
    std::uint32_t latencyStrategyCache = 0;
    bool latencyStrategyCached = false;
    std::uint64_t waitStartHostTime = 0;  // 0 = not waiting
    StartWatch startWatch;
    StartDiagnostics startDiagnostics;
    std::uint32_t pendingSnapOutput = 0;  // the snap offsets a posted pad was asked for
    std::uint32_t pendingSnapIngress = 0;
    std::atomic<std::uint64_t> renderCalls{0};

    // --- Servos ------------------------------------------------------------------------------
    LeadServoState lead;
    BufferServoState buffer;
    std::uint64_t leadPrevHardMiss = 0;
    std::uint64_t bufferPrevHardMiss = 0;
    std::atomic<double> leadFramesPublished{0.0};
    std::int64_t reserveBoostDeadline = 0;  // steady ns, 0 = none
    std::uint64_t capStockFrames = 0;  // stock credit: frames missing that may be made up later
    std::uint32_t lastCapStockClearSeq = 0;

    // --- Readers ------------------------------------------------------------------------------
    rt::SeqPairReader timingReader;  // of the router's reference timing pair
    CarryState carry;
    LastGoodFrame lastGood;
    std::uint64_t padCredit = 0;
    std::uint32_t declickRemaining = 0;
    bool fadeInPending = false;
    CursorState cursor;
    FixedCursorDiagnostics cursorDiag;
    ConcealState conceal;
    UnderflowCounters underflow;
    std::atomic<std::uint32_t> consecutiveResyncs{0};
    std::atomic<std::uint64_t> stockReads{0}, stockReadFrames{0};
    CapStockStats capStock;
    float lastPayloadLevel = 0.0f;

    // --- Reset, gain path -------------------------------------------------------------------
    std::uint32_t lastResetSeq = 0;
    std::uint32_t lastResetGeneration = 0;
    bool dspMeterQuiet = false;

    // --- Measurements -------------------------------------------------------------------------
    // The callback pair is fed by the output callback around the render; the control side zeroes
    // the DSP peak with the IO stopped, before it starts it.
    LoadPair ioLoad, callbackLoad, dspLoad;
    ReadPathTiming readPath;
    ArrivalWindow arrival;
    PhaseOnlyInputWindows phaseOnlyInput;
    HostTimeLatency hostLatency;
    InputHandoff handoff;
    std::array<double, kWindowCapacity> scratch{};  // selection space for window statistics

    // Clears the carry: frames, length and valid flag, the stock credit and the pad credit.
    void clearCarryState() {
        carry.clear();
        capStockFrames = 0;
        padCredit = 0;
    }
    void clearLastGood() { lastGood = LastGoodFrame{}; }
    void clearConceal() {
        conceal.fade.clear();
        conceal.firstMissArmed = false;
        conceal.deferredMiss.clear();
    }
    void clearServos() {
        lead = LeadServoState{};
        buffer = BufferServoState{};
        leadFramesPublished.store(0.0, std::memory_order_relaxed);
    }
    // The trackers, histories and measurement windows of the current run (not the totals).
    void clearRun();
    // The accumulated totals: underflow counters, concealment, stock statistics, load figures.
    void clearStatistics();
};

}  // namespace driver::router
