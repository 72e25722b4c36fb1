#pragma once
// The output callback thread's time-constraint policy: computed from the buffer and rate,
// applied once, re-applied when either changes, retried 256 callbacks after a failure.

#include <atomic>
#include <cstdint>

#include "platform/coreaudio/MachTypes.h"

struct RTDirectStats;

namespace driver::router {

struct TimeConstraint {
    std::uint32_t period;
    std::uint32_t computation;
    std::uint32_t constraint;
};

// period = frames x 1e9 / rate ns in ticks; computation a sixth of it; constraint three quarters
// (and always above the computation, never above the period).
TimeConstraint computeTimeConstraint(std::uint32_t frames, double rateHz, std::uint32_t numer, std::uint32_t denom);

// What an attempt to set the policy came to, as far as the log cares.
enum class RtPolicyEvent : std::uint32_t { None = 0, Applied = 1, SkippedTimebase = 2, Failed = 3 };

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

    // One callback's worth: attempts when frames or rate changed, or a retry falls due. Returns
    // the attempt's result when it is to be logged: every success; a failure when it is the first
    // since a success, every 64th, or came from a change of frames or rate.
    RtPolicyEvent update(std::uint32_t frames, double rateHz);
    void publish(RTDirectStats& stats) const;
};

// Policy results the IO thread hands to the control side, which writes the log lines (the IO
// thread never logs). One writer (the output's IO thread; a new output's thread starts only after
// the old one stopped) and one reader (the control thread). A reader that falls more than the
// ring behind loses the oldest results.
class RtPolicyLog {
public:
    static constexpr std::uint32_t kCapacity = 8;
    struct Result {
        RtPolicyEvent event = RtPolicyEvent::None;
        std::int32_t kr = 0;
        std::uint32_t frames = 0;
        double rateHz = 0;
        std::uint32_t periodTicks = 0;
        std::uint32_t retryCallbacks = 0;
    };

    void post(RtPolicyEvent event, const RtPolicyState& state);  // IO thread
    // Hands every result not yet taken to `take`, oldest first (control thread).
    template <typename F>
    void drain(F&& take) {
        const std::uint64_t end = written_.load(std::memory_order_acquire);
        if (end - read_ > kCapacity) read_ = end - kCapacity;
        for (; read_ < end; ++read_) {
            const Result r = load(slots_[read_ % kCapacity]);
            // The writer began to overwrite this slot while it was read: a value it stored for
            // the newer result brings its begun_ store along.
            if (begun_.load(std::memory_order_relaxed) - read_ > kCapacity) continue;
            take(r);
        }
    }

private:
    struct Slot {
        std::atomic<std::uint32_t> event{0};
        std::atomic<std::int32_t> kr{0};
        std::atomic<std::uint32_t> frames{0};
        std::atomic<double> rateHz{0};
        std::atomic<std::uint32_t> periodTicks{0};
        std::atomic<std::uint32_t> retryCallbacks{0};
    };
    static Result load(const Slot& s);

    Slot slots_[kCapacity];
    std::atomic<std::uint64_t> begun_{0};  // results whose writing began
    std::atomic<std::uint64_t> written_{0};
    std::uint64_t read_ = 0;
};

}  // namespace driver::router
