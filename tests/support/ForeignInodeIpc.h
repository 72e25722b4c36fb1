#pragma once
// The real shared-memory calls, except that the object of one inode looks as if another user
// owned it: tests cannot run as a second user, and this is what the owner checks see.

#include <sys/stat.h>

#include "platform/posix/Ipc.h"

namespace testsupport {

class ForeignInodeIpc : public posix::Ipc {
public:
    ino_t foreign = 0;  // 0: none
    int fstat(int fd, struct stat* st) override {
        const int rc = Ipc::fstat(fd, st);
        if (rc == 0 && foreign != 0 && st->st_ino == foreign) st->st_uid = Ipc::geteuid() + 1;
        return rc;
    }
};

}  // namespace testsupport
