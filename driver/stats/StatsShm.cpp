/*
 * Maps the shared statistics block and brings it to a known starting state. SharedBlock does the
 * system calls and reports trouble through StatsTrace, which only logs; open() learns the outcome
 * from return values. Whether stats_ is null decides if open() creates a block or recreates the
 * held one, and close() resets it.
 */
#include "driver/stats/StatsShm.h"

#include <unistd.h>

#include <cstddef>
#include <string>

#include "driver/log/DriverLog.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"

#ifndef QUORRA_BUILD_ID
#define QUORRA_BUILD_ID "dev"
#endif

namespace driver {
namespace {

// Passed by reference from open()'s stack, so it is valid only for the duration of that call.
class StatsTrace final : public posix::SharedBlockTrace {
public:
    void openFailed(const std::string& name, int err) override {
        RT_LOG_WARNING("QuorraToneRT: stats shm_open failed name=%s errno=%d", name.c_str(), err);
    }
    void foreignOwnerRecreating(uid_t owner) override {
        RT_LOG_WARNING("QuorraToneRT: stats shm owned by uid=%u, will recreate shm", static_cast<unsigned>(owner));
    }
    // Logged as a notice, not a warning, because the existing block is kept.
    void sizeFailedReusing(int err, long long size) override {
        RT_LOG_NOTICE("QuorraToneRT: stats ftruncate failed errno=%d, reusing existing shm size=%lld", err, size);
    }
    void sizeFailedRecreating(int err) override {
        RT_LOG_WARNING("QuorraToneRT: stats ftruncate failed errno=%d, will recreate shm", err);
    }
    void reopenFailed(int err) override {
        RT_LOG_WARNING("QuorraToneRT: stats shm_open(recreate) failed errno=%d", err);
    }
    void resizeFailed(int err) override {
        RT_LOG_WARNING("QuorraToneRT: stats ftruncate(recreate) failed errno=%d", err);
    }
    void mapFailed(std::size_t size, int err) override {
        RT_LOG_WARNING("QuorraToneRT: stats mmap failed size=%zu errno=%d", size, err);
    }
};

}  // namespace

RTDirectStats* StatsShm::open() {
    RT_LOG_NOTICE("QuorraToneRT: stats shm setup begin build=%s pid=%d", QUORRA_BUILD_ID, static_cast<int>(getpid()));
    StatsTrace trace;
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    if (stats_ != nullptr) {
        // stats_ needs no update here: success keeps the address, and failure leaves the old
        // mapping held.
        if (!block_.recreate(name, trace)) return nullptr;
    } else {
        void* mapped = block_.create(name, kRTDirectStatsSize, trace);
        if (mapped == nullptr) return nullptr;
        stats_ = static_cast<RTDirectStats*>(mapped);
    }
    // The zeroing must come before the version store, which it would otherwise wipe; a reused
    // block may still hold earlier contents.
    rt::zeroShared(stats_, kRTDirectStatsSize);
    rt::store(stats_->layoutVersion, kRTDirectStatsLayoutVersion);
    RT_LOG_NOTICE("QuorraToneRT: stats shm initialized (version %u, size=%zu, offset_saf=%zu)",
                  kRTDirectStatsLayoutVersion, static_cast<std::size_t>(kRTDirectStatsSize),
                  offsetof(RTDirectStats, outputSafetyOffset));
    return stats_;
}

bool StatsShm::isCurrent() { return block_.isCurrent(rt::ipcName(rt::kDirectStatsShmName)); }

void StatsShm::close() {
    RT_LOG_NOTICE("QuorraToneRT: stats shm close");
    block_.close();
    // Cleared so that stats() no longer hands out the unmapped address and a later open() takes
    // the create path.
    stats_ = nullptr;
}

}  // namespace driver
