#pragma once
// The latency and safety offset the virtual device starts with, before the router has published
// its own: those of the block a previous run left behind, else those of a real output device.

#include <cstdint>
#include <memory>

#include "platform/aspl/Storage.h"
#include "platform/posix/Ipc.h"

namespace driver::plugin {

struct InitialTiming {
    std::uint32_t latency = 0;
    std::uint32_t safetyOffset = 0;
};

// A read-only look at a block left by an earlier run (layout 18 or more); each value clamped to
// 0..4096. Both 0 when there is none.
InitialTiming peekLeftOverBlock(posix::Ipc& ipc);

// The real output device to take the timing from: the one whose UID is persisted as the last
// output, else the default output, else the first in the system's list; each only when its name
// does not contain the virtual device's name and it has output streams. 0 when none qualifies.
AudioObjectID chooseProbeDevice(const std::shared_ptr<aspl::Storage>& storage);

// The block's values, else (when both are 0) the probed device's.
InitialTiming workOutInitialTiming(posix::Ipc& ipc, const std::shared_ptr<aspl::Storage>& storage);

}  // namespace driver::plugin
