#include "driver/device/BlockMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstddef>

#include "driver/log/DriverLog.h"

namespace driver::device {

int BlockMapping::openBlock(struct stat& st) {
    const int fd = ipc_.shmOpen(name_.c_str(), O_RDWR, 0);
    if (fd < 0) return -1;
    // A short object would raise a bus error where the mapping runs past its end.
    // An object of another user is not the plug-in's block, whatever its mode lets us do.
    if (ipc_.fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(RTDirectStats)) ||
        st.st_uid != ipc_.geteuid()) {
        ipc_.close(fd);
        return -1;
    }
    return fd;
}

bool BlockMapping::mapAndAttach(int fd, const struct stat& st) {
    void* data = ipc_.mmap(sizeof(RTDirectStats), PROT_READ | PROT_WRITE, fd);
    if (data == MAP_FAILED || data == nullptr) {
        ipc_.close(fd);
        return false;
    }
    if (RTDirectStats* old = current_.load(std::memory_order_relaxed)) retired_.push_back(old);
    if (fd_ >= 0) ipc_.close(fd_);
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    current_.store(static_cast<RTDirectStats*>(data), std::memory_order_release);
    RT_LOG_NOTICE("QuorraToneRT: attached to shared memory stats object (size=%zu, offset_saf=%zu)",
                  sizeof(RTDirectStats), offsetof(RTDirectStats, outputSafetyOffset));
    return true;
}

void BlockMapping::dropIfShrunk() {
    struct stat held {};
    if (fd_ < 0 || ipc_.fstat(fd_, &held) != 0 || held.st_size >= static_cast<off_t>(sizeof(RTDirectStats))) return;
    // Touching it now would raise a bus error. Readers fall back until a whole block is attached.
    RT_LOG_WARNING("QuorraToneRT: shared memory stats object shrank to %lld bytes; detached",
                   static_cast<long long>(held.st_size));
    if (RTDirectStats* old = current_.exchange(nullptr, std::memory_order_acq_rel)) retired_.push_back(old);
    ipc_.close(fd_);
    fd_ = -1;
    device_ = 0;
    inode_ = 0;
}

bool BlockMapping::ensure(bool recheck) {
    if (!recheck) return stats() != nullptr;
    dropIfShrunk();
    const bool mapped = stats() != nullptr;
    struct stat st {};
    const int fd = openBlock(st);
    if (!mapped) return fd >= 0 && mapAndAttach(fd, st);
    if (fd < 0) return true;  // the old mapping stays
    if (st.st_dev == device_ && st.st_ino == inode_) {
        ipc_.close(fd);
        return true;
    }
    return mapAndAttach(fd, st);
}

void BlockMapping::close() {
    if (RTDirectStats* s = current_.exchange(nullptr, std::memory_order_acq_rel)) retired_.push_back(s);
    for (RTDirectStats* s : retired_) ipc_.munmap(s, sizeof(RTDirectStats));
    retired_.clear();
    if (fd_ >= 0) ipc_.close(fd_);
    fd_ = -1;
}

}  // namespace driver::device
