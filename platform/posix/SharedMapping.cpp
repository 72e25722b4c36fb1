#include "platform/posix/SharedMapping.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

namespace posix {

void* SharedMapping::map(const std::string& name, std::size_t size, Access access) {
    unmap();
    const bool writable = access == Access::ReadWrite;
    const int fd = ipc_.shmOpen(name.c_str(), writable ? O_RDWR : O_RDONLY, 0);
    if (fd < 0) {
        error_ = errno;
        return nullptr;
    }
    struct stat st {};
    if (ipc_.fstat(fd, &st) != 0) {
        error_ = errno;
        ipc_.close(fd);
        return nullptr;
    }
    if (st.st_size < static_cast<off_t>(size)) {
        error_ = EOVERFLOW;
        ipc_.close(fd);
        return nullptr;
    }
    void* mapped = ipc_.mmap(size, writable ? PROT_READ | PROT_WRITE : PROT_READ, fd);
    error_ = mapped == MAP_FAILED ? errno : 0;
    ipc_.close(fd);  // the mapping keeps the object alive
    if (mapped == MAP_FAILED) return nullptr;
    data_ = mapped;
    size_ = size;
    return data_;
}

void SharedMapping::unmap() {
    if (data_ != nullptr) ipc_.munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace posix
