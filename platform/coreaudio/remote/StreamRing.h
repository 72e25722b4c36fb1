#pragma once
// The shared-memory ring of one client stream: a client's IO proc writes frames, the server's IO
// cycle on the device reads them. One writer (the client's pump thread) and one reader (the
// device's IO thread); each position has one writing side and is published with release stores.
// After every cycle the server sends a byte on the stream's wake socket (a socket pair whose
// other end the client holds), so the client refills without a request.
//
// The server creates the ring (an anonymous memory file, sealed against resizing before it is
// mapped, handed to the client over the socket with the wake socket's other end) and never
// trusts what the client wrote: its own position, counters and run state live in `RingReader`
// and are only published into the header; the client's write position is checked against the
// ring, and non-finite samples read as silence. Frames are interleaved over all output channels
// of the device, the device's buffers one after another.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace coreaudio::wire {

inline constexpr std::uint32_t kRingMagic = 0x51524e47;  // "QRNG"
inline constexpr std::uint32_t kRingMaxBuffers = 8;
inline constexpr std::uint32_t kRingMaxChannels = 16;
inline constexpr std::uint32_t kRingCapacityFrames = 8192;

struct StreamRingHeader {
    std::uint32_t magic;
    std::uint32_t capacityFrames;
    // The device's layout and cycle, written by the server.
    std::uint32_t bufferCount;
    std::uint32_t bufferChannels[kRingMaxBuffers];
    std::uint32_t cycleFrames;
    std::uint64_t writeFrames;  // client
    std::uint64_t readFrames;   // server, published only
    double nextSampleTime;      // device sample time of the frame at readFrames
    std::uint64_t nextHostTime;
    double rateScalar;
    std::uint64_t underruns;  // cycles the client had not filled (server, published only)
};

inline constexpr std::size_t kRingDataOffset = (sizeof(StreamRingHeader) + 63) & ~std::size_t{63};
inline constexpr std::size_t kRingBytes =
    kRingDataOffset + std::size_t{kRingCapacityFrames} * kRingMaxChannels * sizeof(float);

template <class T>
T ringLoad(const T& field, std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}
template <class T>
void ringStore(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<T>(field).store(value, order);
}

inline StreamRingHeader* ringHeader(void* base) { return static_cast<StreamRingHeader*>(base); }
inline float* ringData(void* base) { return reinterpret_cast<float*>(static_cast<unsigned char*>(base) + kRingDataOffset); }

// The server's side of one ring.
struct RingReader {
    void* base = nullptr;
    int wakeFd = -1;               // the server's end of the wake socket pair
    std::uint64_t readFrames = 0;  // IO thread
    std::uint64_t underruns = 0;   // IO thread
    std::atomic<bool> running{false};  // the server has the stream started
};

// Server side. Creates a ring and its wake socket pair into `reader`; `ringFd` and `clientWakeFd`
// are what the client gets (the caller closes them once sent). False when any step fails.
bool createRing(RingReader& reader, int& ringFd, int& clientWakeFd);
// Unmaps the ring and closes the server's wake end.
void destroyRing(RingReader& reader);

// Client side. Maps a ring received from the server; nullptr when it is not one (size, magic).
void* mapRing(int fd);
void unmapRing(void* base);

// Server side, on the IO thread: publishes the device's layout, fills `output` from the ring
// (silence where the client has not written) and wakes the client. Never blocks, locks or
// allocates.
void consumeRing(RingReader& reader, AudioBufferList& output, const AudioTimeStamp& outputTime) noexcept;

}  // namespace coreaudio::wire
