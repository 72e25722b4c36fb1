#pragma once
// Dispatch semaphores: a counting semaphore whose signal never blocks and enters the kernel only
// when a waiter is asleep, so a real-time thread can wake a worker with it. Timeouts are dispatch
// times: DISPATCH_TIME_NOW, DISPATCH_TIME_FOREVER or what dispatch_time returns (monotonic).

#include <cstdint>

struct dispatch_semaphore_s;
using dispatch_semaphore_t = dispatch_semaphore_s*;
using dispatch_time_t = std::uint64_t;

constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;

extern "C" {
// A semaphore holding `value` (>= 0) signals; null when it cannot be made.
dispatch_semaphore_t dispatch_semaphore_create(std::intptr_t value);
// Adds one signal and wakes one waiter if any sleeps. Never blocks; returns 0.
std::intptr_t dispatch_semaphore_signal(dispatch_semaphore_t dsema);
// Takes one signal, waiting for it until `timeout`; 0 when one was taken, non-zero when the time
// passed first.
std::intptr_t dispatch_semaphore_wait(dispatch_semaphore_t dsema, dispatch_time_t timeout);
// `delta` nanoseconds after `when` (DISPATCH_TIME_NOW: now).
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta);
// Destroys a semaphore (nobody may wait on it any more).
void dispatch_release(dispatch_semaphore_t dsema);
}
