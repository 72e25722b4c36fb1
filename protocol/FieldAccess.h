#pragma once
// Every field of a shared block is read and written through std::atomic_ref: the other side
// (another thread or another process) writes concurrently. Relaxed by default; pass acquire or
// release where a position or counter publishes data. The atomics must be lock-free, since a
// lock inside one process means nothing to the other.

#include <atomic>
#include <cstddef>
#include <type_traits>

namespace rt {

template <class T>
concept SharedScalar = std::is_arithmetic_v<T> && std::atomic_ref<T>::is_always_lock_free;

template <SharedScalar T>
inline T load(const T& field, std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <SharedScalar T>
inline void store(T& field, std::type_identity_t<T> value, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<T>(field).store(value, order);
}

// Returns the value before the addition.
template <SharedScalar T>
    requires std::is_integral_v<T>
inline T fetchAdd(T& field, std::type_identity_t<T> delta, std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<T>(field).fetch_add(delta, order);
}

template <SharedScalar T>
inline bool compareExchange(T& field, T& expected, std::type_identity_t<T> desired,
                            std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<T>(field).compare_exchange_strong(expected, desired, order, std::memory_order_relaxed);
}

// Writes a sanitised request back only while the field still holds what was read, so an
// application write made meanwhile is never lost. Equal values write nothing. Returns false when
// the field had changed since it was read (the newer value stays for the next pass). A double
// compares by its bits here, so a NaN that was read is replaced.
template <SharedScalar T>
inline bool writeBackIfUnchanged(T& field, std::type_identity_t<T> read, std::type_identity_t<T> sanitised) {
    if (read == sanitised) return true;
    return compareExchange(field, read, sanitised);
}

// Zero-fills a block of shared memory with word stores (the block may already be mapped by a
// reader). `bytes` must be a multiple of 8 and `block` 8-byte aligned.
inline void zeroShared(void* block, std::size_t bytes) {
    auto* words = static_cast<unsigned long long*>(block);
    for (std::size_t i = 0; i < bytes / sizeof(unsigned long long); ++i)
        std::atomic_ref<unsigned long long>(words[i]).store(0, std::memory_order_relaxed);
}

}  // namespace rt
