#pragma once
// The calling thread's id: unique for the life of the process and never handed to another thread,
// unlike a pthread_t, which a thread started after another one ended often gets again. Reading it
// takes no lock, no allocation and no kernel call.

#include <pthread.h>

#include <cstdint>

extern "C" {
// Only the calling thread is supported: `thread` is null or the caller's own. 0 on success.
int pthread_threadid_np(pthread_t thread, std::uint64_t* thread_id);
}
