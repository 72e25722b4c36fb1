#include "platform/app/SteppedRunLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform::app {
namespace {

std::int64_t toNanos(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

}  // namespace

SteppedRunLoop::SteppedRunLoop(platform::ManualClock& clock, Advance advance)
    : clock_(clock), advance_(std::move(advance)), owner_(std::this_thread::get_id()) {}

// Timers and delayed blocks belong to the main thread; the toolkit's loop drops them (with a
// warning) when another thread asks, so a test must fail where the product would lose them.
void SteppedRunLoop::requireOwnerThread(const char* what) const {
    if (std::this_thread::get_id() == owner_) return;
    std::fprintf(stderr, "SteppedRunLoop: %s called off the main thread (only async may be)\n", what);
    std::abort();
}

void SteppedRunLoop::moveTo(std::int64_t nanos) {
    const std::int64_t delta = nanos - clock_.steadyNanos();
    if (delta <= 0) return;
    if (advance_) advance_(delta);
    else clock_.advanceNanos(delta);
}

void SteppedRunLoop::schedule(std::int64_t due, Entry entry) {
    queue_.emplace(Key{due, order_++}, std::move(entry));
}

RunLoop::TimerId SteppedRunLoop::startTimer(double intervalSeconds, Block tick) {
    requireOwnerThread("startTimer");
    std::lock_guard lock(mutex_);
    // A zero interval would fire forever within one step; one millisecond is the floor.
    const std::int64_t interval = std::max<std::int64_t>(toNanos(intervalSeconds), 1'000'000);
    const TimerId id = nextTimer_++;
    schedule(clock_.steadyNanos() + interval, Entry{std::move(tick), id, interval});
    return id;
}

void SteppedRunLoop::stopTimer(TimerId id) {
    requireOwnerThread("stopTimer");
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [id](const auto& item) { return item.second.timer == id; });
}

void SteppedRunLoop::after(double delaySeconds, Block block) {
    requireOwnerThread("after");
    std::lock_guard lock(mutex_);
    schedule(clock_.steadyNanos() + toNanos(delaySeconds), Entry{std::move(block)});
}

void SteppedRunLoop::async(Block block) {
    std::lock_guard lock(mutex_);
    schedule(clock_.steadyNanos(), Entry{std::move(block)});
}

bool SteppedRunLoop::takeNext(std::int64_t limit, Key& key, Entry& entry) {
    std::lock_guard lock(mutex_);
    if (queue_.empty() || queue_.begin()->first.first > limit) return false;
    auto node = queue_.extract(queue_.begin());
    key = node.key();
    entry = std::move(node.mapped());
    if (entry.timer != 0) {
        // The next tick is queued before this one runs, so the tick may stop its own timer.
        schedule(key.first + entry.intervalNanos, Entry{entry.block, entry.timer, entry.intervalNanos});
    }
    return true;
}

std::size_t SteppedRunLoop::runFor(double seconds) {
    const std::int64_t limit = clock_.steadyNanos() + toNanos(seconds);
    std::size_t ran = 0;
    Key key;
    Entry entry;
    for (;;) {
        if (takeNext(limit, key, entry)) {
            moveTo(key.first);
            entry.block();
            ++ran;
            continue;
        }
        if (clock_.steadyNanos() >= limit) break;
        // Moving on may post blocks (a machine's notices hop here): they run before returning.
        moveTo(limit);
    }
    return ran;
}

std::size_t SteppedRunLoop::scheduledCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace platform::app
