#pragma once
// One render callback: the consumer side of the router FIFO on the real output's IO thread.
// A RenderPass lives for one call of DriverDirectOutputRouter::render and holds what that
// callback works out (times, settings in force, fill); RenderState holds what lasts.
//
// Invariants of every path:
// - the whole output buffer is written before returning;
// - no lock, allocation, log or blocking call; the only waits are the bounded producer spins;
// - the read position only moves forward (RouterFifo.h); positions the producer owns are changed
//   through FifoRequests;
// - every value read from the shared block is clamped before it is used, and sums of positions
//   are formed in 64 bits.

#include <atomic>
#include <cstdint>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/render/RenderState.h"
#include "driver/router/render/RouterModes.h"
#include "driver/router/render/StartupAlignment.h"
#include "platform/clock/Clock.h"

struct RTDirectStats;
namespace driver {
class DriverFFTAnalyzer;
}

namespace driver::router {

// Counters are published from the render every N-th callback, N = max(32, min(ceil(rate /
// frames), 4096)) (32 without a rate or frames): about once per second, at most every 32.
std::uint32_t publishDivider(double rate, std::uint32_t frames);

class RenderPass {
public:
    RenderPass(DriverDirectOutputRouter& router, float* out, std::uint32_t frames, std::uint32_t channels);
    // The router's public members and what its render view gives.
    RenderPass(DriverDirectOutputRouter& router, const DriverDirectOutputRouter::RenderView& view, float* out,
               std::uint32_t frames, std::uint32_t channels);
    void run();

    // The render's named steps.
    void applyResetIfRequested();
    void processGainPathMeasured(float* buffer, std::uint32_t frames, std::uint32_t channels,
                                 driver::DriverFFTAnalyzer* analyzer, bool forceSilence, bool quiet);
    void applySwitchDuck(float* buffer, std::uint32_t frames, std::uint32_t channels);

    // The render-owned statistics (FIFO positions, underflow, stock, loads, windows) into the
    // block; the router's publisher calls it too.
    static void publishRenderCounters(DriverDirectOutputRouter& router, RTDirectStats& block);

private:
    // Silent and early paths (RenderPaths.cpp).
    void serveClearRequests();
    bool silentPathApplies();
    void finishSilentPath();
    void countPushCallbacks();
    bool noProducerPath();
    bool streamStoppedPath();
    void takeSettings();
    void writeSilence();
    void finishCallback();

    // Start-up (RenderStartup.cpp).
    bool startUp();
    void startFromRecord(std::uint64_t start);
    void startAfterWait(std::uint64_t write, const SnapOffsets& snap, std::uint32_t pad);
    void beginPlayback(bool waitForFill);
    void armLockHold(bool activity);

    // Playing callback (Render.cpp).
    void playingCallback();
    std::uint64_t dropRead(std::uint64_t to);
    void dropBuffered(std::uint64_t to);
    void raiseCursorFloor();
    void snapLatency(std::uint64_t target);
    void serveCapStockClear();
    void trimCapWindow();
    void settleSwitch();
    void runServos();
    bool watchStart();  // true when the watch ended playback
    void finishBuffer();
    bool hardResyncDue() const;
    void hardResync();

    // Readers (FixedCursorReader.cpp, PayloadReader.cpp).
    bool readFixedCursor();
    void readPayload();
    void noteUnderflow(std::uint32_t source, std::uint64_t deficit, const UnderflowContext& context, float level);
    void deferMiss(std::uint32_t source, std::uint64_t deficit, const UnderflowContext& context);
    void countDeferredMiss();
    void publishPayloadReaderValues();
    std::uint32_t cursorLatency() const;
    std::uint64_t timelineWindow(std::uint32_t cursorLatencyFrames) const;

    // Measurements (RenderMeasurements.cpp).
    void sampleInputHandoff(std::uint64_t readPos);
    void samplePhaseOnlyInputs();
    void sampleReadPath();
    void sampleArrival(std::uint64_t endPosition);
    void sampleHostTimeLatency(std::uint64_t position);
    void publishOnDivider();
    void publishCountersFromRender();

    std::uint64_t readerHostTime() const;  // the output's latest host time, 0 when unknown
    bool timebaseKnown() const { return timebase_.numer != 0 && timebase_.denom != 0; }
    driver::DriverFFTAnalyzer* enabledAnalyzer() const;

    DriverDirectOutputRouter& router_;
    RenderState& s_;
    RouterFifo& fifo_;
    RTDirectStats* block_;
    const std::atomic<bool>& outputIOStarted_;
    float* out_;
    std::uint32_t frames_;
    std::uint32_t channels_;

    std::uint64_t now_;          // host ticks at the start of the callback
    std::int64_t steadyNow_;     // steady ns at the start of the callback
    platform::Timebase timebase_;
    double rate_;                // output rate, Hz
    double ticksPerFrame_;       // 0 when the rate or timebase is unknown

    // Settings of this callback.
    std::uint32_t ls_ = 8;
    ModeRules rules_;
    std::uint32_t pushFrames_ = 0;  // P
    std::uint32_t m_ = 0;           // max(frames, P)
    std::uint32_t adaptiveLead_ = 0;
    bool phaseLocked_ = true;
    std::uint32_t reserve_ = 1;
    bool lockEligible_ = false;
    bool producerAway_ = false;  // no push for four callbacks while playing: a miss waits
    bool quiet_ = true;

    // What the reader did.
    std::int64_t boostDeadlineAtStart_ = 0;
    bool hadUnderflow_ = false;
    bool firstMissExempt_ = false;
    bool cursorPlayed_ = false;
    bool capTrimmed_ = false;  // the cap window dropped frames this callback
    std::uint64_t cursorPosition_ = 0;
    std::uint32_t cursorCopied_ = 0;
    std::uint32_t carryLength_ = 0;
    std::uint64_t missingAfterPad_ = 0;
};

}  // namespace driver::router
