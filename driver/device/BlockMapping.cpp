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
    if (ipc_.fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(RTDirectStats))) {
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

bool BlockMapping::ensure(bool recheck) {
    const bool mapped = stats() != nullptr;
    if (!recheck) return mapped;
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
