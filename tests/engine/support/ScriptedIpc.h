#pragma once
// The real shared-memory calls, with a record of every mapping made and switches that make one
// step fail the way a live system rarely does.

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/posix/Ipc.h"

namespace enginetest {

class ScriptedIpc : public posix::Ipc {
public:
    struct Mapping {
        std::size_t length;
        int prot;
    };

    void* mmap(std::size_t length, int prot, int fd) override {
        if (failMap) {
            errno = ENOMEM;
            return MAP_FAILED;
        }
        mappings.push_back({length, prot});
        return posix::Ipc::mmap(length, prot, fd);
    }
    int fstat(int fd, struct stat* st) override {
        if (failStat) {
            errno = EIO;
            return -1;
        }
        return posix::Ipc::fstat(fd, st);
    }
    // Every existing object then looks as if another user owned it.
    uid_t geteuid() override { return actAsOtherUser ? posix::Ipc::geteuid() + 1 : posix::Ipc::geteuid(); }

    bool failMap = false;
    bool failStat = false;
    bool actAsOtherUser = false;
    std::vector<Mapping> mappings;
};

}  // namespace enginetest
