/*
 * Builds dispatch-style semaphores on unnamed POSIX ones. A finite time is an absolute count of
 * nanoseconds on CLOCK_MONOTONIC: `dispatch_time` computes it and `dispatch_semaphore_wait` waits
 * against the same clock, so the two must change together. The values 0 and ~0 mean now and
 * forever, and the arithmetic steers clear of them.
 */
#include "platform/dispatch/Semaphore.h"

#include <semaphore.h>

#include <cerrno>
#include <ctime>
#include <new>

// glibc's sem_post is one atomic add, plus one futex wake when the waiter flag is set.
struct dispatch_semaphore_s {
    sem_t sem;
};

namespace {

std::uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

extern "C" {

dispatch_semaphore_t dispatch_semaphore_create(std::intptr_t value) {
    if (value < 0) return nullptr;
    // Allocation failure comes back as null, so no exception crosses the C interface.
    auto* s = new (std::nothrow) dispatch_semaphore_s;
    if (s == nullptr) return nullptr;
    if (sem_init(&s->sem, 0, static_cast<unsigned>(value)) != 0) {
        delete s;
        return nullptr;
    }
    return s;
}

std::intptr_t dispatch_semaphore_signal(dispatch_semaphore_t dsema) {
    if (dsema != nullptr) sem_post(&dsema->sem);
    return 0;
}

std::intptr_t dispatch_semaphore_wait(dispatch_semaphore_t dsema, dispatch_time_t timeout) {
    if (dsema == nullptr) return -1;
    int rc = 0;
    if (timeout == DISPATCH_TIME_NOW) {
        do rc = sem_trywait(&dsema->sem);
        while (rc != 0 && errno == EINTR);
    } else if (timeout == DISPATCH_TIME_FOREVER) {
        do rc = sem_wait(&dsema->sem);
        while (rc != 0 && errno == EINTR);
    } else {
        // 2'500'000'000 becomes 2 s and 500'000'000 ns. As the deadline is absolute, retrying
        // after a signal does not lengthen the wait.
        const timespec deadline{static_cast<time_t>(timeout / 1'000'000'000ull),
                                static_cast<long>(timeout % 1'000'000'000ull)};
        do rc = sem_clockwait(&dsema->sem, CLOCK_MONOTONIC, &deadline);
        while (rc != 0 && errno == EINTR);
    }
    return rc == 0 ? 0 : -1;
}

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
    const std::uint64_t base = when == DISPATCH_TIME_NOW ? monotonicNanos() : when;
    if (delta < 0) {
        // Negating the smallest int64 directly would overflow; adding 1 first and giving it back
        // afterwards yields 2^63 correctly.
        const auto back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
        return base > back ? base - back : 1;  // 1: already passed, but not "now"
    }
    const auto ahead = static_cast<std::uint64_t>(delta);
    // A sum that would reach or pass FOREVER stops one below it, so a very long timeout stays a
    // finite one.
    return ahead >= DISPATCH_TIME_FOREVER - base ? DISPATCH_TIME_FOREVER - 1 : base + ahead;
}

void dispatch_release(dispatch_semaphore_t dsema) {
    if (dsema == nullptr) return;
    sem_destroy(&dsema->sem);
    delete dsema;
}

}  // extern "C"
