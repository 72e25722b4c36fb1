#pragma once
// What the control side asks of the output fade and the switch settle. The render owns the fade
// (SwitchDuck.h); a change is posted here as one request and the render takes it whole at the
// start of its next callback, so it sees the fade and the settle either as they were or with the
// whole change, never with part of it. While the output's IO is stopped no callback can run, and
// the poster applies the change itself (as a statistics clear is served).
//
// One request slot: a post that finds the previous request not yet taken takes it back and
// posts both as one change, so no change is lost and their order holds. The render takes a
// request by clearing `pendingSeq_` from the sequence it read; a post clears it first, so the
// render either takes the slot as it read it or leaves it for the merged one.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "driver/router/render/SwitchDuck.h"

namespace driver::router {

class FadeRequests {
public:
    // Control side (threads that are not real-time; posts are serialised here). `ioStopped`: no
    // callback can run until this side starts the IO again, so the change is applied at once
    // together with whatever was still pending.
    void post(OutputFade& fade, const FadeChange& change, bool ioStopped);
    // Applies what is pending (the IO was stopped and no callback will take it).
    void applyPending(OutputFade& fade) { post(fade, FadeChange{}, true); }

    // Render side (the output callback; never blocks): applies the pending request, if any, as
    // one; true when it did. A request posted while it read is left for the next callback.
    bool serve(OutputFade& fade);

    bool pending() const { return pendingSeq_.load(std::memory_order_acquire) != 0; }

private:
    struct Slot {
        std::atomic<std::uint32_t> fields{0};
        std::atomic<float> target{1.0f}, tau{kDefaultFadeTau}, gain{1.0f};
        std::atomic<bool> armed{false};
        std::atomic<std::int64_t> holdDeadline{0}, hardDeadline{0}, gateTime{0}, unlockTime{0};
    };
    void write(const FadeChange& change);
    FadeChange read() const;

    std::mutex postMutex_;
    FadeChange posted_;          // what the slot holds (post side, under the mutex)
    std::uint32_t lastSeq_ = 0;  // post side, under the mutex
    std::atomic<std::uint32_t> pendingSeq_{0};  // the sequence of the request not yet taken; 0 none
    Slot slot_;
};

}  // namespace driver::router
