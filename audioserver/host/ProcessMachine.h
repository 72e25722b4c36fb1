#pragma once
// The simulated machine a loaded plug-in runs on: a manual clock installed as the process clock,
// the device model as the hardware interface's backend, and the stepped scheduler. A loaded
// plug-in keeps its threads until its own exit-time release, and they read the clock and call
// the hardware interface to the end, so the machine is made once and stays for the life of the
// process.

#include <utility>

#include "audioserver/AudioSystem.h"
#include "audioserver/scheduler/SteppedScheduler.h"
#include "platform/clock/Clock.h"
#include "platform/coreaudio/Backend.h"

namespace audioserver {

struct ProcessMachine {
    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
    AudioSystem system;
    coreaudio::ScopedBackend backend{system};
    SteppedScheduler scheduler{system, clock};

    // The first call builds it with `options`; later calls return the same machine.
    static ProcessMachine& shared(AudioSystemOptions options = {}) {
        static ProcessMachine* const machine = new ProcessMachine(std::move(options));
        return *machine;
    }

private:
    explicit ProcessMachine(AudioSystemOptions options) : system(std::move(options)) {}
};

}  // namespace audioserver
