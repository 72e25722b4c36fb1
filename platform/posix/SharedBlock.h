#pragma once
// Creates (or reuses) and maps a named shared-memory block on its owner's side (the plug-in's
// blocks, the ring the audio server's loopback device writes).
//
// Order: open read-write creating it if absent; an object that belongs to another user is
// unlinked and created afresh; the mode is set to 0600 explicitly; the size is set, and when that
// fails an existing object at least as large is kept as it is, while a smaller one is unlinked and
// created afresh (exclusively) and sized again; then the block is mapped. The name is never
// unlinked otherwise: the block outlives the process on purpose.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/posix/Ipc.h"

namespace posix {

// What happened on the way, so each owner can log it in its own words.
class SharedBlockTrace {
public:
    virtual ~SharedBlockTrace() = default;
    virtual void openFailed(const std::string& /*name*/, int /*err*/) {}
    virtual void foreignOwnerRecreating(uid_t /*owner*/) {}
    virtual void sizeFailedReusing(int /*err*/, long long /*existingSize*/) {}
    virtual void sizeFailedRecreating(int /*err*/) {}
    virtual void reopenFailed(int /*err*/) {}
    virtual void resizeFailed(int /*err*/) {}
    virtual void mapFailed(std::size_t /*size*/, int /*err*/) {}
};

class SharedBlock {
public:
    explicit SharedBlock(posix::Ipc& ipc = posix::Ipc::real()) : ipc_(ipc) {}
    ~SharedBlock() { close(); }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    // Returns the mapping of `size` bytes, or nullptr (nothing held) on failure.
    void* create(const std::string& name, std::size_t size, SharedBlockTrace& trace);

    // Unmaps and closes; never unlinks. Safe to call twice.
    void close();

    void* data() const { return data_; }
    int fd() const { return fd_; }
    std::size_t size() const { return size_; }

private:
    int openExclusiveAfterUnlink(const std::string& name);

    posix::Ipc& ipc_;
    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace posix
