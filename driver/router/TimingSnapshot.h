#pragma once
// Small lock-free utilities shared by the router's two real-time threads.

#include <atomic>
#include <cstdint>

namespace DriverDirectOutputRouterInternal {

// Counts output callbacks in flight, so a reconfiguring thread can wait until none runs.
class CallbackScopeGuard {
public:
    explicit CallbackScopeGuard(std::atomic<std::uint32_t>& counter) : counter_(counter) {
        counter_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~CallbackScopeGuard() { counter_.fetch_sub(1, std::memory_order_acq_rel); }
    CallbackScopeGuard(const CallbackScopeGuard&) = delete;
    CallbackScopeGuard& operator=(const CallbackScopeGuard&) = delete;

private:
    std::atomic<std::uint32_t>& counter_;
};

// A host/sample time pair with one writer (the output callback) and readers that never wait.
// Odd sequence: a write is in progress. Release/acquire on the values carry the odd sequence to
// a reader that sees a new value, so its second sequence load cannot match the first.
inline void storeTimingSnapshot(std::atomic<std::uint64_t>& host, std::atomic<std::uint64_t>& sample,
                                std::atomic<std::uint32_t>& seq, std::uint64_t hostValue, std::uint64_t sampleValue) {
    seq.fetch_add(1, std::memory_order_acq_rel);
    host.store(hostValue, std::memory_order_release);
    sample.store(sampleValue, std::memory_order_release);
    seq.fetch_add(1, std::memory_order_release);
}

// Up to 8 attempts at a consistent pair; after that the values as last read, unguarded.
inline void loadTimingSnapshot(const std::atomic<std::uint64_t>& host, const std::atomic<std::uint64_t>& sample,
                               const std::atomic<std::uint32_t>& seq, std::uint64_t* outHost, std::uint64_t* outSample) {
    if (outHost == nullptr || outSample == nullptr) return;
    std::uint64_t h = 0, s = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::uint32_t before = seq.load(std::memory_order_acquire);
        if (before & 1u) continue;
        h = host.load(std::memory_order_acquire);
        s = sample.load(std::memory_order_acquire);
        if (seq.load(std::memory_order_acquire) == before) {
            *outHost = h;
            *outSample = s;
            return;
        }
    }
    *outHost = host.load(std::memory_order_acquire);
    *outSample = sample.load(std::memory_order_acquire);
}

}  // namespace DriverDirectOutputRouterInternal
