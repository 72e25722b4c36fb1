/*
 * Gives the output callback thread a real-time scheduling policy that fits its buffer length, and
 * passes the results to other threads without locks. RtPolicyState::update decides whether an
 * attempt is due, derives the tick values and sets the policy on the thread that calls it. publish
 * copies the state into the shared stats, and RtPolicyLog carries loggable events through a ring
 * of atomic slots.
 */
#include "driver/router/output/IOProcThread.h"

#include <algorithm>
#include <cmath>

#include "platform/coreaudio/HostTime.h"
#include "platform/coreaudio/ThreadPolicy.h"
#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"

namespace driver::router {

TimeConstraint computeTimeConstraint(std::uint32_t frames, double rateHz, std::uint32_t numer, std::uint32_t denom) {
    const double ticks = std::round((frames * 1e9 / rateHz) * denom / numer);
    // The clamp keeps the cast in range. 512 frames at 48000 Hz with a 125/3 timebase give p =
    // 256000, q = 42666 and c = 192000.
    const auto p = static_cast<std::uint32_t>(std::clamp(ticks, 1.0, 4294967295.0));
    std::uint32_t q = std::max<std::uint32_t>(p / 6, 1);
    // Keeps the computation below the period from p = 2 up; at p = 1 all three values end as 1.
    q = std::min(q, std::max<std::uint32_t>(p, 2) - 1);
    std::uint64_t c = std::max<std::uint64_t>({(3ull * p) / 4, static_cast<std::uint64_t>(q) + 1,
                                               static_cast<std::uint64_t>(q) + std::max<std::uint32_t>(p / 16, 1)});
    if (std::min<std::uint64_t>(c, p) <= q) c = static_cast<std::uint64_t>(q) + 1;
    c = std::min<std::uint64_t>(c, p);
    return {p, q, static_cast<std::uint32_t>(c)};
}

RtPolicyEvent RtPolicyState::update(std::uint32_t f, double rate) {
    const bool changed = f != frames || std::fabs(rate - rateHz) >= 0.5;
    if (!changed) {
        if (applied) return RtPolicyEvent::None;
        // A failure sets 256, so 255 calls return here and the 256th tries again.
        if (retryCountdown > 0 && --retryCountdown > 0) return RtPolicyEvent::None;
    }
    // Reads failCount after its increment. Retries alone log once per 64 failures, or every 16384
    // callbacks.
    const auto failed = [&](RtPolicyEvent event) {
        return changed || failCount == 1 || failCount % 64 == 0 ? event : RtPolicyEvent::None;
    };
    mach_timebase_info_data_t tb{};
    if (mach_timebase_info(&tb) != 0 || tb.numer == 0 || tb.denom == 0) {
        applied = false;
        lastKr = 4;
        retryCountdown = kRetryCallbacks;
        ++failCount;
        // Remembered on failure too, or the next callback would look like a change and skip the
        // countdown.
        frames = f;
        rateHz = rate;
        return failed(RtPolicyEvent::SkippedTimebase);
    }
    last = computeTimeConstraint(f, rate, tb.numer, tb.denom);
    thread_time_constraint_policy_data_t policy{last.period, last.computation, last.constraint, 0};
    const mach_port_t thread = mach_thread_self();
    const kern_return_t kr = thread_policy_set(thread, THREAD_TIME_CONSTRAINT_POLICY, reinterpret_cast<thread_policy_t>(&policy),
                                               THREAD_TIME_CONSTRAINT_POLICY_COUNT);
    // mach_thread_self adds a port reference; without this each attempt would leak one.
    mach_port_deallocate(mach_task_self(), thread);
    frames = f;
    rateHz = rate;
    if (kr == 0) {
        applied = true;
        lastKr = 0;
        retryCountdown = 0;
        failCount = 0;
        ++applyCount;
        return RtPolicyEvent::Applied;
    }
    applied = false;
    lastKr = kr;
    retryCountdown = kRetryCallbacks;
    ++failCount;
    return failed(RtPolicyEvent::Failed);
}

void RtPolicyState::publish(RTDirectStats& s) const {
    rt::store(s.ioProcRtPolicyPublished, 1u);
    rt::store(s.ioProcRtPolicyApplied, applied ? 1u : 0u);
    rt::store(s.ioProcRtPolicyLastKr, lastKr);
    rt::store(s.ioProcRtPolicyRetryCountdown, retryCountdown);
    rt::store(s.ioProcRtPolicyFrames, frames);
    rt::store(s.ioProcRtPolicyPeriodTicks, last.period);
    rt::store(s.ioProcRtPolicyComputationTicks, last.computation);
    rt::store(s.ioProcRtPolicyConstraintTicks, last.constraint);
    rt::store(s.ioProcRtPolicyApplyCount, applyCount);
    rt::store(s.ioProcRtPolicyFailCount, failCount);
}

void RtPolicyLog::post(RtPolicyEvent event, const RtPolicyState& state) {
    // Release stores: a reader that sees any of them also sees that this write began.
    const std::uint64_t n = written_.load(std::memory_order_relaxed);
    // Must precede the slot stores. Result 8 reuses slot 0 and sets begun_ to 9, so a drain still
    // at 0 sees 9 - 0 > 8 and drops its mixed read.
    begun_.store(n + 1, std::memory_order_relaxed);
    Slot& s = slots_[n % kCapacity];
    s.event.store(static_cast<std::uint32_t>(event), std::memory_order_release);
    s.kr.store(state.lastKr, std::memory_order_release);
    s.frames.store(state.frames, std::memory_order_release);
    s.rateHz.store(state.rateHz, std::memory_order_release);
    s.periodTicks.store(state.last.period, std::memory_order_release);
    s.retryCallbacks.store(state.retryCountdown, std::memory_order_release);
    // Last, so drain doesn't reach a slot before it is filled.
    written_.store(n + 1, std::memory_order_release);
}

RtPolicyLog::Result RtPolicyLog::load(const Slot& s) {
    Result r;
    r.event = static_cast<RtPolicyEvent>(s.event.load(std::memory_order_acquire));
    r.kr = s.kr.load(std::memory_order_acquire);
    r.frames = s.frames.load(std::memory_order_acquire);
    r.rateHz = s.rateHz.load(std::memory_order_acquire);
    r.periodTicks = s.periodTicks.load(std::memory_order_acquire);
    r.retryCallbacks = s.retryCallbacks.load(std::memory_order_acquire);
    return r;
}

}  // namespace driver::router
