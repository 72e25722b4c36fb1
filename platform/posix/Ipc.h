#pragma once
// A thin layer over the POSIX shared-memory and named-semaphore calls. Production code takes an
// `Ipc&` (normally Ipc::real()); a test derives from it to make any one call fail, which is how
// the branches that a live system rarely takes (a size that cannot be set, a map that fails, an
// object of another user) get run.
//
// Each call behaves like its POSIX namesake: -1 (or SEM_FAILED / MAP_FAILED) with errno set.

#include <semaphore.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace posix {

class Ipc {
public:
    virtual ~Ipc() = default;

    virtual int shmOpen(const char* name, int flags, mode_t mode);
    virtual int shmUnlink(const char* name);
    virtual int ftruncate(int fd, off_t size);
    virtual int fstat(int fd, struct stat* st);
    virtual int fchmod(int fd, mode_t mode);
    virtual void* mmap(std::size_t length, int prot, int fd);  // MAP_SHARED at offset 0
    // The same, in place of the mapping at `addr` (MAP_FIXED): readers of `addr` never see a hole.
    virtual void* remap(void* addr, std::size_t length, int prot, int fd);
    virtual int munmap(void* addr, std::size_t length);
    virtual int close(int fd);
    virtual uid_t geteuid();

    virtual sem_t* semOpen(const char* name, int flags, mode_t mode, unsigned value);
    virtual sem_t* semOpenExisting(const char* name);
    virtual int semClose(sem_t* sem);
    virtual int semUnlink(const char* name);
    virtual int semPost(sem_t* sem);
    // sem_clockwait on CLOCK_MONOTONIC with an absolute deadline.
    virtual int semWaitUntil(sem_t* sem, const struct timespec& monotonicDeadline);
    // Sets the access mode of a named semaphore after creating it (the umask applies at creation).
    virtual int semChmod(const char* name, mode_t mode);

    static Ipc& real();  // lives until the process ends
};

}  // namespace posix
