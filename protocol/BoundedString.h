#pragma once
// Strings in the shared block are fixed char arrays, NUL-padded, always NUL-terminated by the
// writer. The reader trusts neither: it stops at the array's end.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace rt {

// Copies at most N-1 bytes of `text` and NUL-fills the rest of the field.
template <std::size_t N>
inline void writeString(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < N; ++i)
        std::atomic_ref<char>(field[i]).store(i < n ? text[i] : '\0', std::memory_order_relaxed);
}

// Reads up to the first NUL or the end of the field, whichever comes first.
template <std::size_t N>
inline std::string readString(const char (&field)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        const char c = std::atomic_ref<char>(const_cast<char&>(field[i])).load(std::memory_order_relaxed);
        if (c == '\0') break;
        out.push_back(c);
    }
    return out;
}

}  // namespace rt
