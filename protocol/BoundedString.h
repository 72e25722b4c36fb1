#pragma once
// Strings in the shared block are fixed char arrays, NUL-padded, always NUL-terminated by the
// writer. The reader trusts neither: it stops at the array's end.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace rt {

// Where a text longer than `limit` bytes is cut: at `limit`, moved back to the start of a UTF-8
// character the cut would split, so valid UTF-8 stays valid. Backs off at most three bytes, the
// longest a character's tail can be; bytes that are no UTF-8 are cut where they fall.
constexpr std::size_t utf8CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t n = limit;
    for (std::size_t back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
    if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) return limit;  // a run of tails: no character to keep whole
    return n;
}

// Copies at most N-1 bytes of `text`, cut at a character boundary, and NUL-fills the rest of
// the field.
template <std::size_t N>
inline void writeString(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    const std::size_t n = utf8CutLength(text, N - 1);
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
