/*
 * Replays the model by picking the earliest of the next timeline event and the devices' next
 * cycles, moving the manual clock there and running that one item. The choice is made afresh each
 * turn, because running an item can change what is due next.
 */
#include "audioserver/scheduler/SteppedScheduler.h"

namespace audioserver {

SteppedScheduler::SteppedScheduler(AudioSystem& system, platform::ManualClock& clock)
    : system_(system), clock_(clock) {
    system_.setScheduler(this);
}

SteppedScheduler::~SteppedScheduler() { system_.setScheduler(nullptr); }

void SteppedScheduler::moveClockTo(UInt64 hostTicks) {
    // Keeps time from going backwards: an item already overdue runs at the current time.
    if (hostTicks <= clock_.hostTicks()) return;
    // The smallest nanosecond count whose tick value is hostTicks: ceil(ticks * numer / denom).
    const platform::Timebase tb = clock_.timebase();
    // The product is formed in 128 bits because ticks times numer can overflow 64. With numer 125
    // and denom 3, tick 1 gives (125 + 2) / 3 = 42 ns.
    __extension__ using u128 = unsigned __int128;
    const u128 scaled = static_cast<u128>(hostTicks) * tb.numer;
    const auto nanos = static_cast<std::int64_t>((scaled + tb.denom - 1) / tb.denom);
    clock_.setNanos(nanos);
}

void SteppedScheduler::advance(std::chrono::nanoseconds dt) {
    const std::int64_t target = clock_.steadyNanos() + dt.count();
    advanceTo(platform::nanosToTicks(static_cast<std::uint64_t>(target), clock_.timebase()));
    // Tick-based moves can stop a fraction of a tick short, so the remainder is added here and
    // repeated small steps do not lose it.
    if (clock_.steadyNanos() < target) clock_.setNanos(target);
}

void SteppedScheduler::advanceTo(UInt64 target) {
    while (true) {
        // The all-ones initial generation makes the first turn fetch the list.
        if (const UInt64 g = system_.deviceGeneration(); g != deviceGeneration_) {
            devices_ = system_.ioDevices();
            deviceGeneration_ = g;
        }
        const std::optional<UInt64> eventDue = system_.nextEventDue();
        Device* next = nullptr;
        UInt64 nextDue = 0;
        for (const auto& d : devices_)
            if (auto due = d->nextCycleHostTime(); due && (!next || *due < nextDue)) {
                next = d.get();
                nextDue = *due;
            }
        if (eventDue && (!next || *eventDue <= nextDue)) {
            if (*eventDue > target) break;
            moveClockTo(*eventDue);
            if (system_.runDueEvent(clock_.hostTicks())) ++events_;
            continue;
        }
        if (!next || nextDue > target) break;
        moveClockTo(nextDue);
        next->runCycle();
        ++cycles_;
    }
    moveClockTo(target);
}

}  // namespace audioserver
