#pragma once
// Creates (or reuses) and maps a named shared-memory block on its owner's side (the plug-in's
// blocks, the ring the audio server's loopback device writes).
//
// Order: open read-write creating it if absent; an object that belongs to another user is
// unlinked and created afresh; the mode is set to 0600 explicitly; the size is set, and when that
// fails an existing object at least as large is kept as it is, while a smaller one is unlinked and
// created afresh (exclusively) and sized again; then the block is mapped. The name is never
// unlinked otherwise: the block outlives the process on purpose.
//
// A block that was replaced, unlinked or shrunk under its name while mapped is created again the
// same way and mapped over the old mapping's address, so threads that hold data() go on writing
// into valid memory: the block now under the name.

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

    // With a mapping held: creates the block under `name` again as create() does and maps it in
    // place of the held one (same address). False, with the held mapping kept, on failure.
    bool recreate(const std::string& name, SharedBlockTrace& trace);

    // Whether `name` still refers to the held object, owned by this user, and the object still
    // covers the mapping. Checks that prove nothing (an open or fstat error other than a missing
    // or forbidden name) count as current. True when nothing is held.
    bool isCurrent(const std::string& name);

    // Unmaps and closes; never unlinks. Safe to call twice.
    void close();

    void* data() const { return data_; }
    int fd() const { return fd_; }
    std::size_t size() const { return size_; }

private:
    // Open, owner, mode and size steps; the descriptor or -1.
    int openSized(const std::string& name, std::size_t size, SharedBlockTrace& trace);
    int openExclusiveAfterUnlink(int fd, const std::string& name, SharedBlockTrace& trace);

    posix::Ipc& ipc_;
    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace posix
