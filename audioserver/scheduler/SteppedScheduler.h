#pragma once
// Runs the model on the caller's thread against a manual clock: advance(dt) runs every IO cycle
// of every device and every due action and notice, in time order, moving the clock to each one's
// time. At equal times, timeline items (actions, notices) come before IO cycles, and devices go
// in the order they were added. Minutes of audio run in milliseconds, and a seed reproduces a run
// exactly. Listener callbacks therefore come from inside advance(), never from inside the client
// call that caused them.

#include <chrono>
#include <memory>
#include <vector>

#include "audioserver/AudioSystem.h"
#include "platform/clock/Clock.h"

namespace audioserver {

class SteppedScheduler final : private SchedulerHooks {
public:
    // `clock` must be the installed platform clock (platform::ScopedClock) for the whole run.
    SteppedScheduler(AudioSystem& system, platform::ManualClock& clock);
    ~SteppedScheduler() override;
    SteppedScheduler(const SteppedScheduler&) = delete;
    SteppedScheduler& operator=(const SteppedScheduler&) = delete;

    void advance(std::chrono::nanoseconds dt);
    void advanceTo(UInt64 hostTicks);
    // Runs what is due now without moving the clock.
    void runDue() { advanceTo(clock_.hostTicks()); }

    UInt64 cyclesRun() const { return cycles_; }
    UInt64 eventsRun() const { return events_; }

private:
    void workChanged() override {}
    void moveClockTo(UInt64 hostTicks);

    AudioSystem& system_;
    platform::ManualClock& clock_;
    std::vector<std::shared_ptr<Device>> devices_;
    UInt64 deviceGeneration_ = ~0ull;
    UInt64 cycles_ = 0;
    UInt64 events_ = 0;
};

}  // namespace audioserver
