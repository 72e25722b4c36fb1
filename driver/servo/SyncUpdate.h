#pragma once
// What one update of SyncController works with: the sanitised requests, the block fields read
// once per update, and the working values of one reference. Private to the servo's sources.

#include <cstdint>

#include "driver/servo/PhaseTargetProcedure.h"
#include "driver/servo/ServoMath.h"
#include "driver/servo/SyncController.h"
#include "driver/servo/SyncTuning.h"
#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"

namespace driver::servo {
namespace update {

inline constexpr double kFallbackRate = 48000;
inline constexpr std::uint32_t kFallbackBufferFrames = 512;
inline constexpr double kEarlySeconds = 5;
inline constexpr double kCoarseErrorCeiling = 48;  // frames; larger errors are left to the fine term
inline constexpr double kSaturationErrorFrames = 10;
inline constexpr double kTrackingWindowFrames = 32;
inline constexpr double kAutoSnapMaxFrames = 220;

// A sanitised request goes back into its field only while the field still holds the value read,
// so a request the application wrote in between is not lost. (For doubles the exchange compares
// bit patterns, so a NaN read is replaced too.)
template <class T, class Rule>
T takeRequest(T& field, Rule rule) {
    T seen = rt::load(field);
    const T value = rule(seen);
    if (!(value == seen)) rt::compareExchange(field, seen, value);
    return value;
}

inline std::uint32_t oneOrZero(std::uint32_t v) { return v != 0 ? 1u : 0u; }

// The real device's rate scalar; a missing, non-finite or absurd one is nominal.
inline double usableRateScalar(double v) { return strictlyBetween(v, 0.5, 2.0) ? v : 1.0; }

// A seed or learned ratio worth starting from.
inline bool plausibleRatio(double v) { return strictlyBetween(v, 0.5, 2.0); }

inline double secondsBetween(double laterSample, double earlierSample, double rate) {
    return (laterSample - earlierSample) / rate;
}

}  // namespace update

// The requests of step 1, sanitised.
struct SyncController::Modes {
    std::uint32_t clockPath = 1;
    bool pll = false;
    bool learning = false;
    bool rateLoop = false;
    bool phaseLoop = false;
    double strength = 1.0;
};

// Every other block field the update uses, read once per update.
struct SyncController::Inputs {
    bool clientActive = false;
    bool referenceRunning = false;
    std::uint32_t realBufferFrames = 0;
    std::uint32_t virtualBufferFrames = 0;
    double outputNominalRate = 0;
    double rateScalar = 1;
    std::uint32_t resetGeneration = 0;
    std::uint32_t phaseTargetRequest = 0;
    std::uint32_t phaseTargetFrames = 0;
    double learnedRatio = 1;
    std::uint32_t fixedCursorLatency = kRTAutomaticOrUnresolved;
    std::uint32_t latencyStrategy = 0;
    std::uint32_t callbackTarget = kRTAutomaticOrUnresolved;
    PhaseTargetProcedure::CallbackPhase callback;
    SyncTuning tuning;
};

// Working values of one reference.
struct SyncController::Step {
    double rate = update::kFallbackRate;  // nominal, > 1
    std::uint64_t refHost = 0;
    double refSample = 0;
    double strength = 1;
    double n = update::kFallbackBufferFrames;  // real buffer frames
    double target = 0;                 // phase target within the real buffer, frames
    double phase = 0;                  // virtual clock's offset from the reference, seconds; > 0: ahead
    bool early = false;
    double dt = 0;        // seconds since the last phase-loop step
    double q = 0;         // phase error against the tracked phase, frames
    double filtered = 0;  // filtered q
    double coarseRatio = 1;
    double fineRatio = 1;
    double stepLimit = 0;
};

}  // namespace driver::servo
