/*
 * Runs caller-supplied bodies on up to three low-priority threads, one slot of threads_ for each.
 * start wraps a body so that the new thread lowers itself and contains exceptions, then hands the
 * wrapper to the spawner. No lock guards the slots, so start and join on one slot must not
 * overlap.
 */
#include "driver/router/control/ControlThreads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "driver/log/DriverLog.h"

namespace driver::router {
namespace {

// A utility thread: below the default priority, far below the audio threads.
constexpr int kUtilityNice = 5;

}  // namespace

int lowerCurrentThreadToUtility() {
    // On Linux each thread has its own nice value, addressed by its thread id.
    errno = 0;
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (current == -1 && errno != 0) return errno;
    // A higher nice value means a lower priority: a thread already at 10 stays there instead of
    // being raised to 5.
    if (current >= kUtilityNice) return 0;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kUtilityNice) == 0 ? 0 : errno;
}

ControlThreads::~ControlThreads() {
    // Destroying a joinable std::thread terminates the process. The join blocks until the body
    // returns, so the threads must have been told to stop before this.
    for (int w = 0; w < Count; ++w) join(static_cast<Which>(w));
}

const char* ControlThreads::name(Which which) {
    switch (which) {
        case ControlWake:
            return "control-wake";
        case UrgentBuffer:
            return "urgent-buffer";
        case Control:
        case Count:
            break;
    }
    return "control";
}

bool ControlThreads::spawnThread(std::thread& out, std::function<void()> body, int* error) {
    try {
        out = std::thread(std::move(body));
        return true;
    } catch (const std::system_error& e) {
        *error = e.code().value();
        return false;
    }
}

bool ControlThreads::start(Which which, std::function<void()> body) {
    // A thread whose body has returned stays joinable until join, so until then a new body is
    // dropped and the call still reports true.
    if (threads_[which].joinable()) return true;
    const char* threadName = name(which);
    auto entry = [threadName, body = std::move(body)] {
        if (const int rc = lowerCurrentThreadToUtility(); rc != 0)
            RT_LOG_WARNING("QuorraToneRT: failed to lower QoS for %s thread rc=%d", threadName, rc);
        // An exception leaving a thread would end the audio server: the thread ends alone.
        try {
            body();
        } catch (const std::exception& e) {
            RT_LOG_WARNING("QuorraToneRT: %s thread ended by an exception (%s); running without it", threadName, e.what());
        } catch (...) {
            RT_LOG_WARNING("QuorraToneRT: %s thread ended by an exception; running without it", threadName);
        }
    };
    int error = 0;
    if (spawner_(threads_[which], std::move(entry), &error)) return true;
    RT_LOG_WARNING("QuorraToneRT: failed to create %s thread err=%d; running without it", threadName, error);
    return false;
}

void ControlThreads::join(Which which) {
    if (threads_[which].joinable()) threads_[which].join();
}

}  // namespace driver::router
