/*
 * Keeps one named shared-memory object mapped and can exchange it for a new one at the same
 * address. `create` makes the first mapping, `isCurrent` tells whether the name still leads to the
 * held object, and `recreate` swaps the object while pointers into the block stay valid. The
 * descriptor stays open alongside the mapping because both later calls need it.
 */
#include "platform/posix/SharedBlock.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

namespace posix {

// Consumes `fd` even on failure, so the caller must replace its copy with the result. Processes
// that still map the old object keep it.
int SharedBlock::openExclusiveAfterUnlink(int fd, const std::string& name, SharedBlockTrace& trace) {
    ipc_.close(fd);
    ipc_.shmUnlink(name.c_str());
    const int fresh = ipc_.shmOpen(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fresh < 0) trace.reopenFailed(errno);
    return fresh;
}

int SharedBlock::openSized(const std::string& name, std::size_t size, SharedBlockTrace& trace) {
    int fd = ipc_.shmOpen(name.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        trace.openFailed(name, errno);
        return -1;
    }

    struct stat st {};
    if (ipc_.fstat(fd, &st) == 0 && st.st_uid != ipc_.geteuid()) {
        trace.foreignOwnerRecreating(st.st_uid);
        if ((fd = openExclusiveAfterUnlink(fd, name, trace)) < 0) return -1;
    }
    // The mode given at open applies only to a new object; this also narrows one that already
    // existed.
    ipc_.fchmod(fd, 0600);

    if (ipc_.ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const int sizeErr = errno;
        struct stat existing {};
        // An object at least as large will do: 8192 bytes serve a request for 4096, with the old
        // contents kept.
        if (ipc_.fstat(fd, &existing) == 0 && existing.st_size >= static_cast<off_t>(size)) {
            trace.sizeFailedReusing(sizeErr, static_cast<long long>(existing.st_size));
        } else {
            trace.sizeFailedRecreating(sizeErr);
            if ((fd = openExclusiveAfterUnlink(fd, name, trace)) < 0) return -1;
            ipc_.fchmod(fd, 0600);
            if (ipc_.ftruncate(fd, static_cast<off_t>(size)) != 0) {
                trace.resizeFailed(errno);
                ipc_.close(fd);
                return -1;
            }
        }
    }
    return fd;
}

void* SharedBlock::create(const std::string& name, std::size_t size, SharedBlockTrace& trace) {
    // The old block goes first, so after a failed `create` nothing is mapped and earlier pointers
    // are dead.
    close();
    const int fd = openSized(name, size, trace);
    if (fd < 0) return nullptr;
    void* mapped = ipc_.mmap(size, PROT_READ | PROT_WRITE, fd);
    if (mapped == MAP_FAILED || mapped == nullptr) {
        trace.mapFailed(size, errno);
        ipc_.close(fd);
        return nullptr;
    }
    fd_ = fd;
    data_ = mapped;
    size_ = size;
    return data_;
}

bool SharedBlock::recreate(const std::string& name, SharedBlockTrace& trace) {
    if (data_ == nullptr) return false;
    const int fd = openSized(name, size_, trace);
    if (fd < 0) return false;
    // The old descriptor is still open here because the rollback below maps from it. Contents are
    // not carried over.
    if (ipc_.remap(data_, size_, PROT_READ | PROT_WRITE, fd) != data_) {
        trace.mapFailed(size_, errno);
        // A failed fixed mapping may have taken the old one with it: put the old object back.
        ipc_.remap(data_, size_, PROT_READ | PROT_WRITE, fd_);
        ipc_.close(fd);
        return false;
    }
    ipc_.close(fd_);
    fd_ = fd;
    return true;
}

// Answers true when it cannot tell, so a passing error does not cause a swap.
bool SharedBlock::isCurrent(const std::string& name) {
    if (data_ == nullptr) return true;
    struct stat held {};
    if (ipc_.fstat(fd_, &held) != 0) return true;
    // Touching pages beyond the end of a shrunken object would raise SIGBUS.
    if (held.st_size < static_cast<off_t>(size_)) return false;
    const int fd = ipc_.shmOpen(name.c_str(), O_RDONLY, 0);
    // A name that is gone or closed to us means replaced; other errors, such as running out of
    // descriptors, prove nothing.
    if (fd < 0) return errno != ENOENT && errno != EACCES;
    struct stat named {};
    const bool statted = ipc_.fstat(fd, &named) == 0;
    ipc_.close(fd);
    if (!statted) return true;
    // The held descriptor keeps its inode from being reused, so equal device and inode numbers
    // mean the same object.
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino && named.st_uid == ipc_.geteuid();
}

// May be called repeatedly. The name stays, so others can still open the object.
void SharedBlock::close() {
    if (data_ != nullptr && data_ != MAP_FAILED) ipc_.munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    if (fd_ >= 0) ipc_.close(fd_);
    fd_ = -1;
}

}  // namespace posix
