#pragma once
// Reads a fuzz input front to back: small control values first, the rest as raw bytes. Reads past
// the end give zeros, so every input is a valid one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzsupport {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take() {
        T value{};
        const std::size_t n = std::min(sizeof value, size_ - pos_);
        if (n > 0) std::memcpy(&value, data_ + pos_, n);
        pos_ += n;
        return value;
    }
    const std::uint8_t* rest() const { return data_ + pos_; }
    std::size_t restSize() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace fuzzsupport
