/*
 * Forwards calls to the system's shared-memory and semaphore functions, leaving results and errno
 * for the caller to read. The class holds no data, so the one instance from `real()` can serve all
 * callers.
 */
#include "platform/posix/Ipc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace posix {

int Ipc::shmOpen(const char* name, int flags, mode_t mode) { return ::shm_open(name, flags, mode); }
int Ipc::shmUnlink(const char* name) { return ::shm_unlink(name); }
int Ipc::ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int Ipc::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int Ipc::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
void* Ipc::mmap(std::size_t length, int prot, int fd) { return ::mmap(nullptr, length, prot, MAP_SHARED, fd, 0); }
// MAP_FIXED replaces whatever lies in the range, so `addr` must be page-aligned and the caller
// must own all `length` bytes there.
void* Ipc::remap(void* addr, std::size_t length, int prot, int fd) {
    return ::mmap(addr, length, prot, MAP_SHARED | MAP_FIXED, fd, 0);
}
int Ipc::munmap(void* addr, std::size_t length) { return ::munmap(addr, length); }
int Ipc::close(int fd) { return ::close(fd); }
uid_t Ipc::geteuid() { return ::geteuid(); }

sem_t* Ipc::semOpen(const char* name, int flags, mode_t mode, unsigned value) {
    return ::sem_open(name, flags, mode, value);
}
// Without O_CREAT a missing name fails with ENOENT instead of making a semaphore.
sem_t* Ipc::semOpenExisting(const char* name) { return ::sem_open(name, 0); }
int Ipc::semClose(sem_t* sem) { return ::sem_close(sem); }
int Ipc::semUnlink(const char* name) { return ::sem_unlink(name); }
int Ipc::semPost(sem_t* sem) { return ::sem_post(sem); }
// A deadline already past still takes a post that is available; otherwise the call fails with
// ETIMEDOUT.
int Ipc::semWaitUntil(sem_t* sem, const struct timespec& monotonicDeadline) {
    return ::sem_clockwait(sem, CLOCK_MONOTONIC, &monotonicDeadline);
}

// POSIX offers no mode change for a named semaphore and `sem_open` yields no descriptor for
// `fchmod`, hence the detour through the file's path.
int Ipc::semChmod(const char* name, mode_t mode) {
    // glibc keeps a named semaphore "/x" as the file /dev/shm/sem.x.
    if (name == nullptr || name[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    const std::string path = std::string("/dev/shm/sem.") + (name + 1);
    return ::chmod(path.c_str(), mode);
}

Ipc& Ipc::real() {
    // Never destroyed: mappings held by other statics are released through it at exit, in
    // whatever order those statics came to be.
    static Ipc* const instance = new Ipc;
    return *instance;
}

}  // namespace posix
