#pragma once
// The plug-in's mapping of the statistics and control block: created (or reused), sized,
// mapped, zeroed and versioned at router setup, unmapped at router teardown. The router fills
// in its settings and first statistics once this has succeeded.

#include "platform/posix/SharedBlock.h"
#include "protocol/RTDirectStats.h"

namespace driver {

class StatsShm {
public:
    explicit StatsShm(posix::Ipc& ipc = posix::Ipc::real()) : block_(ipc) {}

    // Returns the zeroed block with layoutVersion set, or nullptr when any step failed (the
    // router then runs without statistics). With a block held it creates the block again at the
    // same address (see SharedBlock::recreate); nullptr then means the held block stays as it is.
    RTDirectStats* open();

    // Whether the name still refers to the held block, ours and whole.
    bool isCurrent();

    // Logs, unmaps and closes; never unlinks the name.
    void close();

    RTDirectStats* stats() const { return stats_; }
    int fd() const { return block_.fd(); }

private:
    posix::SharedBlock block_;
    RTDirectStats* stats_ = nullptr;
};

}  // namespace driver
