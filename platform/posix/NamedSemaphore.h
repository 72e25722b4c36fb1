#pragma once
// Named semaphores as both deliverables use them: the creating side owns one (created fresh,
// owner-only) and waits on it; any side posts by name without creating it.

#include <chrono>
#include <memory>
#include <string>

#include "platform/posix/Ipc.h"

namespace posix {

class NamedSemaphore {
public:
    // Unlinks any stale semaphore of that name, creates it exclusively with value 0 and sets its
    // mode to 0600 explicitly (the umask applies at creation). Null on failure, with `error` set.
    static std::unique_ptr<NamedSemaphore> create(Ipc& ipc, std::string name, int* error = nullptr);

    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // True when a post was taken, false when the timeout passed (or the wait was interrupted).
    bool waitFor(std::chrono::nanoseconds timeout);
    void post();
    // Removes the name; the semaphore stays usable through this handle until it is destroyed.
    void unlink();

    const std::string& name() const { return name_; }

private:
    NamedSemaphore(Ipc& ipc, std::string name, sem_t* sem) : ipc_(ipc), name_(std::move(name)), sem_(sem) {}

    Ipc& ipc_;
    std::string name_;
    sem_t* sem_;
};

// Opens an existing semaphore, posts once and closes it. An open that fails is skipped without a
// message (the waiter also polls); returns whether the post was made.
bool postByName(Ipc& ipc, const std::string& name);

}  // namespace posix
