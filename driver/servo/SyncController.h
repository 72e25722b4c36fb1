#pragma once
// The virtual device's clock servo. On every zero-time-stamp query it takes the real device's
// latest timing pair from the block, measures where the virtual clock stands against the real
// device's IO buffer, and steers a rate ratio near 1.0 so that the virtual timeline runs at the
// real device's rate with a fixed phase to its buffer (the router's FIFO then neither fills nor
// drains). The ratio turns into host times in GetSmoothedHostTime.
//
// Threading: everything here runs on the audio server's IO thread inside the zero-time-stamp
// query. No lock, no allocation, no log; the only clock read is the monotonic clock for the lock
// hold. The host time base is read once, when the servo is built. Every block field goes through
// rt::load / rt::store; a sanitised value goes back into a request field only by compare-and-swap,
// so a newer request from the application is never overwritten.
//
// Life cycle: start (ratio 1.0, not aligned, not locked, effective clock path 1 with PLL off) ->
// waiting (20 references while the render publishes timing) -> aligned (instant sync, warm start)
// -> tracking (rate loop, phase loop, lock with hold). Resets, idle and mode changes go back to
// waiting.

#include <atomic>
#include <cstdint>

#include "driver/servo/PhaseTargetProcedure.h"
#include "driver/servo/ServoDiagnostics.h"
#include "driver/servo/SmoothedHostTime.h"
#include "driver/servo/StrictAdaptiveLead.h"
#include "driver/servo/StrictIdealAnchor.h"
#include "driver/servo/SyncTuning.h"
#include "protocol/RTDirectStats.h"

namespace driver::servo {

class SyncController {
public:
    static constexpr double kRatioMin = 0.9997;
    static constexpr double kRatioMax = 1.0003;
    static constexpr double kTermLimit = 8e-5;  // rate term and phase term
    static constexpr double kHostOffsetLimitFrames = 128;
    static constexpr double kMaxStrength = 8;
    static constexpr std::uint32_t kAlignAtReference = 20;
    static constexpr double kSnapErrorFrames = 500;
    static constexpr std::uint32_t kSaturationResetCount = 6;
    static constexpr double kUnlockAboveFrames = 2.2;
    static constexpr double kLockBelowFrames = 0.8;

    SyncController();

    // One servo step. referenceSampleTime is the real device's sample time of its last IO cycle;
    // idleState is `powerState` (non-zero: no reference is used).
    void Update(RTDirectStats* stats, double nominalRate, std::uint64_t referenceHostTime, double referenceSampleTime,
                std::uint32_t idleState);
    // Right after an idle update.
    void HandleIdle(RTDirectStats* stats, std::uint32_t idleState);
    // Full: also the ratio, the diagnostics and the published figures.
    void Reset(RTDirectStats* stats, bool full);
    // The phase target within the real device's buffer, in frames (cached in the block once
    // worked out).
    std::uint32_t ResolveAddedLatencyTargetFrames(RTDirectStats& stats, double bufferFrames);
    void updateDiagnostics(RTDirectStats& stats, double sampleTime, double rate, double absError, double effort,
                           bool saturated);

    // The host time the audio server is told for a zero time stamp of the virtual device.
    std::uint64_t GetSmoothedHostTime(double sampleTime, std::uint64_t kitHostTime, double nominalRate);
    // Mode 0 runs the adaptive lead; any other mode resets it.
    void UpdateStrictAdaptiveLead(RTDirectStats* stats, std::uint32_t mode);
    void UpdateStrictIdealAnchor(std::uint64_t hostTime, double sampleTime, double nominalRate, double rateScalar);

    // The device's warm seed: taken when strictly between 0.5 and 2, else 1.0.
    void SetWarmStartRatio(double seed);

    std::uint64_t LastSmoothedHostTime() const { return clock_.last(); }

    // State, for the device and for tests.
    double ratio() const { return ratio_; }
    double outputRatio() const { return outputRatio_; }
    double rateTerm() const { return rateTerm_; }
    double phaseTerm() const { return phaseTerm_; }
    double warmStartRatio() const { return warmStartRatio_; }
    double trackedPhaseSeconds() const { return trackedPhase_; }
    double hostTimeOffsetFrames() const { return hostTimeOffsetFrames_; }
    double filteredError() const { return filteredError_; }
    double trackingOffsetFrames() const { return trackOffsetValid_ ? trackOffset_ : 0.0; }
    bool aligned() const { return aligned_; }
    bool locked() const { return locked_; }
    std::uint32_t referenceCount() const { return referenceCount_; }
    std::uint32_t saturationCount() const { return saturationCount_; }
    std::uint32_t effectiveClockPath() const { return effectiveClockPath_; }
    bool effectivePll() const { return effectivePll_; }
    const SmoothedHostTime& timeline() const { return clock_; }
    const StrictAdaptiveLead& adaptiveLead() const { return lead_; }
    const StrictIdealAnchor& idealAnchor() const { return idealAnchor_; }
    const PhaseTargetProcedure& phaseTargetProcedure() const { return procedure_; }
    const ServoDiagnostics& diagnostics() const { return diagnostics_; }

private:
    struct Modes;
    struct Inputs;
    struct Step;
    class Stepper;

    Modes takeModes(RTDirectStats& s);
    void watchBufferSizes(const Inputs& in, double nominalRate, double referenceSampleTime);
    void takeHostOffsetAndStrictMode(RTDirectStats& s);
    void takePllState(RTDirectStats& s, const Modes& m);
    void publishHeld(RTDirectStats& s, const Modes& m);
    void onReference(RTDirectStats& s, const Modes& m, const Inputs& in, double nominalRate, std::uint64_t refHost,
                     double refSample);
    void holdFixedRatio(RTDirectStats& s, const Modes& m, double ratio);
    void reseed(RTDirectStats& s, double ratio);
    void align(RTDirectStats& s, const Modes& m, const Inputs& in, Step& st);
    void trackPhase(Step& st);
    bool rateLoop(RTDirectStats& s, const Modes& m, const Inputs& in, Step& st);
    void phaseLoop(RTDirectStats& s, const Modes& m, const Inputs& in, Step& st);
    void publishOutput(RTDirectStats& s, const Step& st);
    void updateLock(RTDirectStats& s, const Step& st);
    double phaseSeconds(double rate, std::uint64_t refHost, double refSample) const;
    std::int64_t stepClock(double frames, double rate);
    std::uint32_t resolveTarget(RTDirectStats& s, const PhaseTargetProcedure::CallbackPhase& cb,
                                std::uint32_t latencyStrategy, double bufferFrames);
    void clearServo(RTDirectStats* s);
    void clearFilters();

    // Host time base, read once.
    double ticksPerSecond_;
    double secondsPerTick_;

    // Ratio and terms.
    double ratio_ = 1.0;        // base (coarse) ratio
    double rateTerm_ = 0;       // phase-loop integral
    double outputRatio_ = 1.0;  // in use; published as virtualRateScalar
    double nudge_ = 0;          // always 0
    double hostTimeOffsetFrames_ = 0;
    std::atomic<std::uint32_t> strictMirrorMode_{0};
    std::uint32_t effectiveSyncMode_ = 1;
    std::uint32_t effectiveClockPath_ = 1;
    bool effectivePll_ = false;
    bool reseedPending_ = false;

    SmoothedHostTime clock_;

    // Last reference.
    std::uint64_t lastReferenceHostTime_ = 0;  // also the change detector
    double lastReferenceRateScalar_ = 1.0;

    std::uint32_t referenceCount_ = 0;
    double trackedPhase_ = 0;  // seconds

    // Time bases (reference sample times); -1 when unset.
    double trackingTimeBase_ = -1;
    double phaseLoopTimeBase_ = -1;
    double alignTimeBase_ = -1;

    // Offsets within the real buffer are taken with the IEEE remainder, so they need no
    // unwrapping against earlier positions.
    double trackOffset_ = 0;
    bool trackOffsetValid_ = false;

    double filteredError_ = 0;
    bool filteredErrorValid_ = false;
    double filteredTargetError_ = 0;
    bool filteredTargetErrorValid_ = false;

    std::uint32_t lastVirtualBufferFrames_ = 0;
    std::uint32_t lastRealBufferFrames_ = 0;
    double settleUntil_ = 0;  // reference sample time; 0: none
    double phaseTerm_ = 0;
    int lastTargetErrorSign_ = 0;
    bool lastTargetErrorSignValid_ = false;
    std::uint32_t saturationCount_ = 0;
    bool aligned_ = false;

    std::int64_t stableSinceNs_ = 0;  // 0: none
    bool locked_ = false;

    std::uint32_t lastResetGeneration_ = 0;
    std::uint32_t lastPhaseTargetRequest_ = 0;
    PhaseTargetProcedure procedure_;

    double warmStartRatio_ = 1.0;
    double lastAnchorOffsetSeconds_ = 0;

    ServoDiagnostics diagnostics_;
    StrictIdealAnchor idealAnchor_;
    StrictAdaptiveLead lead_;
};

}  // namespace driver::servo
