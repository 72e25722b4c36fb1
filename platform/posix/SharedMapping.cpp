/*
 * Maps a named object through one path: open, fstat, size and owner checks, then mmap. Any earlier
 * mapping is dropped first, so a failed call leaves nothing mapped. The size and identity taken
 * from fstat outlast both a later refusal and unmap(), so a caller can still compare them.
 */
#include "platform/posix/SharedMapping.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

namespace posix {

void* SharedMapping::map(const std::string& name, std::size_t size, Access access) {
    return map(name, size, access, Options{});
}

void* SharedMapping::fail(Failure failure, int error) {
    failure_ = failure;
    error_ = error;
    return nullptr;
}

void* SharedMapping::map(const std::string& name, std::size_t size, Access access, Options options) {
    unmap();
    objectSize_ = 0;
    device_ = 0;
    inode_ = 0;
    const bool writable = access == Access::ReadWrite;
    const int fd = ipc_.shmOpen(name.c_str(), writable ? O_RDWR : O_RDONLY, 0);
    if (fd < 0) return fail(Failure::Open, errno);
    struct stat st {};
    if (ipc_.fstat(fd, &st) != 0) {
        // Saved before close(), which may overwrite errno.
        const int err = errno;
        ipc_.close(fd);
        return fail(Failure::Stat, err);
    }
    objectSize_ = static_cast<long long>(st.st_size);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    // Comes before the whole-object length is chosen, so that length is never below `size`: 4096
    // bytes asked of a 1000-byte object stop here.
    if (st.st_size < static_cast<off_t>(size)) {
        ipc_.close(fd);
        return fail(Failure::TooShort, EOVERFLOW);
    }
    if (options.requireOwner && st.st_uid != ipc_.geteuid()) {
        ipc_.close(fd);
        return fail(Failure::ForeignOwner, EPERM);
    }
    const std::size_t length = options.wholeObject ? static_cast<std::size_t>(st.st_size) : size;
    void* mapped = ipc_.mmap(length, writable ? PROT_READ | PROT_WRITE : PROT_READ, fd);
    const int mapErr = errno;
    ipc_.close(fd);  // the mapping keeps the object alive
    if (mapped == MAP_FAILED) return fail(Failure::Map, mapErr);
    failure_ = Failure::None;
    error_ = 0;
    data_ = mapped;
    size_ = length;
    return data_;
}

void SharedMapping::unmap() {
    if (data_ != nullptr) ipc_.munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace posix
