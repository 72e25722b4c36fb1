#pragma once
// The run loop of tests: nothing fires until the test steps it. `runFor(8.0)` moves the manual
// clock through the next 8 s and fires every timer and delayed block that falls due, in time
// order (ties in the order they were scheduled), each at its own due time. Blocks posted with
// `async` run at the current time before anything due later. As on the toolkit's loop, only
// `async` may be called from another thread; anything else aborts there.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app/RunLoop.h"
#include "platform/clock/Clock.h"

namespace platform::app {

class SteppedRunLoop final : public RunLoop {
public:
    // Moves time on by a number of nanoseconds; it must move `clock` by exactly that much. A test
    // with a simulated machine runs the machine's IO cycles in it. By default the clock alone moves.
    using Advance = std::function<void(std::int64_t nanos)>;

    explicit SteppedRunLoop(platform::ManualClock& clock, Advance advance = {});

    TimerId startTimer(double intervalSeconds, Block tick) override;
    void stopTimer(TimerId id) override;
    void after(double delaySeconds, Block block) override;
    void async(Block block) override;

    // Runs what is due now, then steps through `seconds`; returns the number of blocks and ticks run.
    std::size_t runFor(double seconds);
    // Runs only what is due now (posted blocks included).
    std::size_t runPending() { return runFor(0.0); }

    std::size_t scheduledCount() const;

private:
    struct Entry {
        Block block;
        TimerId timer = 0;  // non-zero for a timer's next tick
        std::int64_t intervalNanos = 0;
    };
    using Key = std::pair<std::int64_t, std::uint64_t>;  // due time, scheduling order

    void schedule(std::int64_t due, Entry entry);
    bool takeNext(std::int64_t limit, Key& key, Entry& entry);

    void moveTo(std::int64_t nanos);
    void requireOwnerThread(const char* what) const;

    platform::ManualClock& clock_;
    Advance advance_;
    std::thread::id owner_;     // the thread that made it: the main thread
    mutable std::mutex mutex_;  // async may come from any thread
    std::map<Key, Entry> queue_;
    std::uint64_t order_ = 0;
    TimerId nextTimer_ = 1;
};

}  // namespace platform::app
