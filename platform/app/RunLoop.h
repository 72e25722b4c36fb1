#pragma once
// The application's main run loop as the shell sees it: repeating timers, delayed blocks and the
// hop to the main thread. The Linux backend is the Qt event loop; tests step a manual clock.
//
// Timers and delayed blocks are created and stopped on the main thread; `async` may be called
// from any thread (listener callbacks of the hardware interface hop to the main thread with it).
// A block must not outlive what it calls: wrap it with a `CancelScope` its owner holds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::app {

using Block = std::function<void()>;

class RunLoop {
public:
    using TimerId = std::uint64_t;  // 0 is never a timer

    virtual ~RunLoop() = default;

    // Fires `tick` every `intervalSeconds`, the first time one interval from now.
    virtual TimerId startTimer(double intervalSeconds, Block tick) = 0;
    // Safe from inside the timer's own tick; an unknown or stopped id is ignored.
    virtual void stopTimer(TimerId id) = 0;
    // Runs `block` once on the main thread after `delaySeconds` (0: at the next turn).
    virtual void after(double delaySeconds, Block block) = 0;
    // Runs `block` on the main thread at its next turn; callable from any thread.
    virtual void async(Block block) = 0;
};

// Blocks wrapped by a scope run only while the scope lives. The owner destroys (or cancels) it on
// the main thread before it goes away, so a late timer, delayed block or listener hop does nothing.
class CancelScope {
public:
    CancelScope() : alive_(std::make_shared<std::atomic<bool>>(true)) {}
    ~CancelScope() { cancel(); }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    void cancel() { alive_->store(false, std::memory_order_release); }

    Block wrap(Block block) const {
        return [alive = alive_, block = std::move(block)] {
            if (alive->load(std::memory_order_acquire)) block();
        };
    }

private:
    std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace platform::app
