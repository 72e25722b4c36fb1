#pragma once
// The two kinds of counters that carry requests through the shared block.
//
// One-shot request (…RequestSeq with its …Ack): the requester increments and skips 0 on wrap,
// because 0 means "never asked"; the server acts when the counter is non-zero and differs from
// what it last served, then stores the counter as its acknowledgement. Two increments before
// the server looks are served once.
//
// Plain change counter (resetGeneration, routerResetRequestSeq): writers increment and let it
// wrap through 0; each reader keeps its own last-seen copy and acts on any difference.

#include <cstdint>

#include "protocol/FieldAccess.h"

namespace rt {

constexpr std::uint32_t nextRequestSeq(std::uint32_t current) {
    const std::uint32_t next = current + 1u;
    return next == 0 ? 1u : next;
}

constexpr bool isPendingRequest(std::uint32_t seq, std::uint32_t lastServed) {
    return seq != 0 && seq != lastServed;
}

// Increments a one-shot counter in shared memory, skipping 0, race-free against other
// requesters. Returns the new value.
inline std::uint32_t bumpRequestSeq(std::uint32_t& field) {
    std::uint32_t current = load(field);
    while (!compareExchange(field, current, nextRequestSeq(current), std::memory_order_release)) {
    }
    return nextRequestSeq(current);
}

// Increments a plain change counter (wrapping through 0). Returns the new value.
inline std::uint32_t bumpChangeCounter(std::uint32_t& field) {
    return fetchAdd(field, 1u, std::memory_order_release) + 1u;
}

// One reader's view of a plain change counter.
class ChangeWatcher {
public:
    explicit constexpr ChangeWatcher(std::uint32_t initial = 0) : lastSeen_(initial) {}
    // True once for each value that differs from the last one seen.
    constexpr bool changed(std::uint32_t now) {
        if (now == lastSeen_) return false;
        lastSeen_ = now;
        return true;
    }
    constexpr std::uint32_t lastSeen() const { return lastSeen_; }

private:
    std::uint32_t lastSeen_;
};

}  // namespace rt
