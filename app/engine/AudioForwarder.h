#pragma once
// The application's one engine object. For now it holds only the read-only attachment of the
// statistics block that feeds the snapshot; forwarding joins it later.

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "platform/posix/SharedMapping.h"

class AudioForwarder {
public:
    static AudioForwarder& shared();

    AudioForwarder() = default;
    AudioForwarder(const AudioForwarder&) = delete;
    AudioForwarder& operator=(const AudioForwarder&) = delete;

    // Maps the whole object read-only (true when already attached). Refuses an object shorter
    // than the block or one that belongs to another user.
    bool AttachStatsSharedMemory(const char* name);
    void DetachStatsSharedMemory();

    const void* statsMapping() const { return stats_ ? stats_->data() : nullptr; }
    std::size_t statsMappedLength() const { return stats_ ? stats_->size() : 0; }
    // Identity of the attached object, to tell it from one that replaced it under the same name.
    dev_t statsDevice() const { return stats_ ? stats_->device() : 0; }
    ino_t statsInode() const { return stats_ ? stats_->inode() : 0; }

private:
    std::unique_ptr<posix::SharedMapping> stats_;
};
