#pragma once
// The output callback thread's time-constraint policy: computed from the buffer and rate,
// applied once, re-applied when either changes, retried 256 callbacks after a failure.

#include <cstdint>

#include "platform/coreaudio/MachTypes.h"

struct RTDirectStats;

namespace DriverDirectOutputRouterInternal {

struct TimeConstraint {
    std::uint32_t period;
    std::uint32_t computation;
    std::uint32_t constraint;
};

// period = frames x 1e9 / rate ns in ticks; computation a sixth of it; constraint three quarters
// (and always above the computation, never above the period).
TimeConstraint computeTimeConstraint(std::uint32_t frames, double rateHz, std::uint32_t numer, std::uint32_t denom);

struct RtPolicyState {
    static constexpr std::uint32_t kRetryCallbacks = 256;

    bool applied = false;
    std::uint32_t frames = 0;
    double rateHz = 0;
    std::uint32_t retryCountdown = 0;
    std::uint32_t failCount = 0;
    std::uint32_t applyCount = 0;
    std::int32_t lastKr = 0;
    TimeConstraint last{};
    // Failures since the control side last looked; it logs them (the IO thread never logs).
    std::uint32_t unloggedFailures = 0;

    // One callback's worth: attempts when frames or rate changed, or a retry falls due.
    void update(std::uint32_t frames, double rateHz);
    void publish(RTDirectStats& stats) const;
};

}  // namespace DriverDirectOutputRouterInternal
