#include "platform/posix/SharedBlock.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

namespace posix {

int SharedBlock::openExclusiveAfterUnlink(const std::string& name) {
    ipc_.close(fd_);
    fd_ = -1;
    ipc_.shmUnlink(name.c_str());
    return ipc_.shmOpen(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
}

void* SharedBlock::create(const std::string& name, std::size_t size, SharedBlockTrace& trace) {
    close();
    fd_ = ipc_.shmOpen(name.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd_ < 0) {
        trace.openFailed(name, errno);
        fd_ = -1;
        return nullptr;
    }

    struct stat st {};
    if (ipc_.fstat(fd_, &st) == 0 && st.st_uid != ipc_.geteuid()) {
        trace.foreignOwnerRecreating(st.st_uid);
        fd_ = openExclusiveAfterUnlink(name);
        if (fd_ < 0) {
            trace.reopenFailed(errno);
            fd_ = -1;
            return nullptr;
        }
    }
    ipc_.fchmod(fd_, 0600);

    if (ipc_.ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        const int sizeErr = errno;
        struct stat existing {};
        if (ipc_.fstat(fd_, &existing) == 0 && existing.st_size >= static_cast<off_t>(size)) {
            trace.sizeFailedReusing(sizeErr, static_cast<long long>(existing.st_size));
        } else {
            trace.sizeFailedRecreating(sizeErr);
            fd_ = openExclusiveAfterUnlink(name);
            if (fd_ < 0) {
                trace.reopenFailed(errno);
                fd_ = -1;
                return nullptr;
            }
            ipc_.fchmod(fd_, 0600);
            if (ipc_.ftruncate(fd_, static_cast<off_t>(size)) != 0) {
                trace.resizeFailed(errno);
                ipc_.close(fd_);
                fd_ = -1;
                return nullptr;
            }
        }
    }

    void* mapped = ipc_.mmap(size, PROT_READ | PROT_WRITE, fd_);
    if (mapped == MAP_FAILED || mapped == nullptr) {
        trace.mapFailed(size, errno);
        ipc_.close(fd_);
        fd_ = -1;
        return nullptr;
    }
    data_ = mapped;
    size_ = size;
    return data_;
}

void SharedBlock::close() {
    if (data_ != nullptr && data_ != MAP_FAILED) ipc_.munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    if (fd_ >= 0) ipc_.close(fd_);
    fd_ = -1;
}

}  // namespace posix
