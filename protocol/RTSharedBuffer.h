#pragma once
// A stereo sample ring in shared memory. Neither deliverable creates it; the application's
// forwarder reads frames from it and keeps its forwarding volume in the header.
//
// The writer stores frames first, then publishes the advanced writeFrameIndex with release
// ordering; the reader loads writeFrameIndex with acquire ordering before reading frames.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr std::uint32_t kRTSharedBufferFrames = 32768;
inline constexpr std::size_t kRTSharedBufferHeaderSize = 384;
inline constexpr std::size_t kRTSharedBufferSize = 262528;

struct alignas(8) RTSharedBuffer {
    std::uint8_t reserved0[8];
    std::uint32_t writeFrameIndex;  // ring index 0..32767 of the next frame to be written
    std::uint8_t reserved12[328];
    float forwardingVolume;         // volume scalar stored by the application's forwarder
    std::uint8_t reserved344[40];
    float frameRing[kRTSharedBufferFrames][2];  // interleaved stereo
};

static_assert(sizeof(RTSharedBuffer) == kRTSharedBufferSize);
static_assert(offsetof(RTSharedBuffer, writeFrameIndex) == 8);
static_assert(offsetof(RTSharedBuffer, forwardingVolume) == 340);
static_assert(offsetof(RTSharedBuffer, frameRing) == kRTSharedBufferHeaderSize);
static_assert(std::is_standard_layout_v<RTSharedBuffer> && std::is_trivially_copyable_v<RTSharedBuffer>);
static_assert(std::endian::native == std::endian::little);
