/*
 * Wraps a named semaphore whose calls go through an `Ipc`, kept by reference and so required to
 * outlive the object. Destruction closes the handle but leaves the name behind; `unlink` has to be
 * called to remove it.
 */
#include "platform/posix/NamedSemaphore.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>

namespace posix {

std::unique_ptr<NamedSemaphore> NamedSemaphore::create(Ipc& ipc, std::string name, int* error) {
    // The result is ignored because usually there is nothing to remove. If another process makes
    // the name before the next line, O_EXCL turns that into a failure.
    ipc.semUnlink(name.c_str());
    sem_t* sem = ipc.semOpen(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (sem == SEM_FAILED) {
        if (error) *error = errno;
        return nullptr;
    }
    if (ipc.semChmod(name.c_str(), 0600) != 0) {
        // A semaphore whose mode cannot be pinned may be wider than owner-only: do not keep it.
        if (error) *error = errno;
        ipc.semClose(sem);
        ipc.semUnlink(name.c_str());
        return nullptr;
    }
    if (error) *error = 0;
    return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(ipc, std::move(name), sem));
}

NamedSemaphore::~NamedSemaphore() { ipc_.semClose(sem_); }

bool NamedSemaphore::waitFor(std::chrono::nanoseconds timeout) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Adding before splitting keeps tv_nsec below one second, as the wait requires: 10.8 s plus
    // 500 ms gives 11 s and 300'000'000 ns.
    const auto total = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + timeout;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(total);
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(secs.count());
    deadline.tv_nsec = static_cast<long>((total - secs).count());
    return ipc_.semWaitUntil(sem_, deadline) == 0;
}

void NamedSemaphore::post() { ipc_.semPost(sem_); }

void NamedSemaphore::unlink() { ipc_.semUnlink(name_.c_str()); }

bool postByName(Ipc& ipc, const std::string& name) {
    sem_t* sem = ipc.semOpenExisting(name.c_str());
    if (sem == SEM_FAILED) return false;
    // The count lives in the shared object, so the post outlasts this handle.
    const bool posted = ipc.semPost(sem) == 0;
    ipc.semClose(sem);
    return posted;
}

}  // namespace posix
