#pragma once
// Copies bytes out of shared memory that another process writes concurrently: word by word
// through std::atomic_ref, so the copy is a set of relaxed loads rather than a racy memcpy.
// Words may come from different publishes; readers rely on validity flags, not on the copy.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine {

// `bytes` must be a multiple of 8 and `source` 8-byte aligned.
inline void copyFromShared(void* destination, const void* source, std::size_t bytes) {
    auto* words = static_cast<std::uint64_t*>(const_cast<void*>(source));
    auto* out = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < bytes / sizeof(std::uint64_t); ++i) {
        const std::uint64_t w = std::atomic_ref<std::uint64_t>(words[i]).load(std::memory_order_relaxed);
        std::memcpy(out + i * sizeof w, &w, sizeof w);
    }
}

}  // namespace engine
