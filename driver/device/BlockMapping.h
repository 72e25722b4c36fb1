#pragma once
// The virtual device's read-write mapping of the statistics block.
//
// The config poller is the only thread that calls ensure(); the IO thread reads stats() without
// a lock. So a mapping is never unmapped while the device lives: when the router re-creates the
// block under the same name, ensure() attaches the new object and retires the old mapping, and
// every mapping is unmapped only by close(), after the threads that read them have stopped.

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/posix/Ipc.h"
#include "protocol/RTDirectStats.h"

namespace driver::device {

class BlockMapping {
public:
    BlockMapping(posix::Ipc& ipc, std::string name) : ipc_(ipc), name_(std::move(name)) {}
    ~BlockMapping() { close(); }
    BlockMapping(const BlockMapping&) = delete;
    BlockMapping& operator=(const BlockMapping&) = delete;

    // Whether a mapping is held afterwards. Without `recheck` only reports. With it: drops a
    // mapping whose object shrank below the block; maps the block when none is held; when one is
    // held, attaches the object now under the name if that is a different one. An object that is
    // short or of another user is never attached (with one held, the old mapping stays).
    bool ensure(bool recheck);

    RTDirectStats* stats() const { return current_.load(std::memory_order_acquire); }
    // How many mappings were replaced and are kept until close().
    std::size_t retiredCount() const { return retired_.size(); }

    // Unmaps the current and every retired mapping and closes the descriptor. Only once no
    // thread can read stats() any more.
    void close();

private:
    // The open descriptor of an object at least as large as the block, or -1.
    int openBlock(struct stat& st);
    bool mapAndAttach(int fd, const struct stat& st);
    void dropIfShrunk();

    posix::Ipc& ipc_;
    const std::string name_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::atomic<RTDirectStats*> current_{nullptr};
    std::vector<RTDirectStats*> retired_;
};

}  // namespace driver::device
