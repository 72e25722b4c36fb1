#include "platform/coreaudio/ThreadId.h"

#include <cerrno>

#include <atomic>

namespace {

std::atomic<std::uint64_t> nextThreadId{1};
// In this shared library, which the server loads at its start: static TLS, so a thread's first
// read allocates nothing.
thread_local std::uint64_t threadId = 0;

}  // namespace

extern "C" int pthread_threadid_np(pthread_t thread, std::uint64_t* thread_id) {
    if (thread_id == nullptr) return EINVAL;
    if (thread != pthread_t{} && pthread_equal(thread, pthread_self()) == 0) return ESRCH;
    if (threadId == 0) threadId = nextThreadId.fetch_add(1, std::memory_order_relaxed);
    *thread_id = threadId;
    return 0;
}
