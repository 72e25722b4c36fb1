#pragma once
// The virtual device's IO buffer sizes: the nearest multiple of 16 within 16..4096. Computed in
// 64 bits, so a request near 0xFFFFFFFF gives 4096 rather than wrapping to 16.

#include <algorithm>
#include <cstdint>

namespace driver::device {

inline constexpr std::uint32_t kMinBufferFrames = 16;
inline constexpr std::uint32_t kMaxBufferFrames = 4096;
inline constexpr std::uint32_t kInitialBufferFrames = 512;

constexpr std::uint32_t roundBufferFrames(std::uint64_t requested) {
    const std::uint64_t rounded = (requested + 8) & ~std::uint64_t{15};
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rounded, kMinBufferFrames, kMaxBufferFrames));
}

}  // namespace driver::device
