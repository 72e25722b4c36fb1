/*
 * Builds, maps and drains a shared-memory ring of float frames. `createRing` writes the header
 * before the descriptor leaves the server, so `mapRing` can check it on the client's side. From
 * then on `consumeRing` runs once per device cycle: it publishes the device's layout, copies the
 * frames that are ready, advances the private position in `RingReader` and sends the wake byte.
 * `destroyRing` and `unmapRing` each undo one side's mapping, and the memory lasts until both
 * sides have let go.
 */
#include "platform/coreaudio/remote/StreamRing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace coreaudio::wire {

bool createRing(RingReader& reader, int& ringFd, int& clientWakeFd) {
    // Cleared first, so that after any early return `destroyRing` finds nothing to release and the
    // caller sees -1 for both descriptors.
    reader.base = nullptr;
    reader.wakeFd = ringFd = clientWakeFd = -1;
    // Without MFD_ALLOW_SEALING the F_ADD_SEALS call below would fail. F_SEAL_SEAL then stops
    // either side from adding further seals.
    const int fd = memfd_create("quorra-stream", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    // Sealed before it is mapped: a client that could shrink it would leave the server's
    // mapping without pages, and the device's IO thread would die of a bus error.
    if (ftruncate(fd, static_cast<off_t>(kRingBytes)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return false;
    }
    void* p = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return false;
    }
    // Separate ends, so the client can neither change how the server's end behaves nor make it
    // block: the server only ever sends with MSG_DONTWAIT.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        munmap(p, kRingBytes);
        close(fd);
        return false;
    }
    // Value-initialising the header starts both positions at 0. The layout set here (one stereo
    // buffer, 512 frames) only stands until the first `consumeRing` overwrites it.
    auto* h = new (p) StreamRingHeader{};
    h->magic = kRingMagic;
    h->capacityFrames = kRingCapacityFrames;
    h->bufferCount = 1;
    h->bufferChannels[0] = 2;
    h->cycleFrames = 512;
    h->rateScalar = 1.0;
    // The reader takes ownership only once nothing can fail any more. The mapping does not depend
    // on `ringFd` staying open.
    reader.base = p;
    reader.wakeFd = pair[0];
    reader.readFrames = 0;
    reader.underruns = 0;
    ringFd = fd;
    clientWakeFd = pair[1];
    return true;
}

// The IO thread must have left `consumeRing` for good, since that uses `base` unchecked. The
// fields are reset, so a second call does nothing.
void destroyRing(RingReader& reader) {
    if (reader.base) munmap(reader.base, kRingBytes);
    if (reader.wakeFd >= 0) close(reader.wakeFd);
    reader.base = nullptr;
    reader.wakeFd = -1;
}

void* mapRing(int fd) {
    struct stat st{};
    // The size comes before any look at the header: touching a mapped page past the end of the
    // file raises SIGBUS.
    if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kRingBytes) return nullptr;
    void* p = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto* h = ringHeader(p);
    // Both sides wrap positions with the compiled-in capacity, so a ring of another capacity would
    // put frames in different slots.
    if (ringLoad(h->magic) != kRingMagic || ringLoad(h->capacityFrames) != kRingCapacityFrames) {
        munmap(p, kRingBytes);
        return nullptr;
    }
    return p;
}

void unmapRing(void* base) {
    if (base) munmap(base, kRingBytes);
}

void consumeRing(RingReader& reader, AudioBufferList& output, const AudioTimeStamp& outputTime) noexcept {
    auto* h = ringHeader(reader.base);
    const float* data = ringData(reader.base);
    const UInt32 buffers = output.mNumberBuffers < kRingMaxBuffers ? output.mNumberBuffers : kRingMaxBuffers;
    UInt32 frames = 0;
    for (UInt32 b = 0; b < buffers; ++b) {
        const AudioBuffer& buf = output.mBuffers[b];
        const UInt32 ch = buf.mNumberChannels;
        ringStore(h->bufferChannels[b], ch);
        // The first buffer sets the cycle length: 4096 bytes in 2 channels are 4096 / (2 * 4) =
        // 512 frames.
        if (b == 0 && ch > 0) frames = buf.mDataByteSize / (ch * 4u);
    }
    ringStore(h->bufferCount, buffers);
    // At most 2048 frames are taken per cycle, so a full ring covers at least four cycles.
    if (frames > kRingCapacityFrames / 4) frames = kRingCapacityFrames / 4;
    ringStore(h->cycleFrames, frames);

    // The client's position is only a hint: anything outside the ring means nothing is ready.
    const std::uint64_t read = reader.readFrames;
    // Acquire pairs with the client's release store: samples written before the position moved are
    // visible here.
    const std::uint64_t write = ringLoad(h->writeFrames, std::memory_order_acquire);
    // With read 1000 and write 1300, 300 frames are ready; a 512-frame cycle takes those 300 and
    // leaves 212 silent.
    std::uint64_t ready = write >= read ? write - read : 0;
    if (ready > kRingCapacityFrames) ready = 0;
    const UInt32 take = ready < frames ? static_cast<UInt32>(ready) : frames;

    UInt32 firstChannel = 0;
    for (UInt32 b = 0; b < buffers; ++b) {
        AudioBuffer& buf = output.mBuffers[b];
        const UInt32 ch = buf.mNumberChannels;
        auto* out = static_cast<float*>(buf.mData);
        if (out == nullptr || ch == 0) continue;
        // Taken from this buffer's own size, so it is filled to its end even where the cycle
        // length was capped.
        const UInt32 bufFrames = buf.mDataByteSize / (ch * 4u);
        for (UInt32 f = 0; f < bufFrames; ++f) {
            // Positions only grow and are wrapped here: frame 8200 sits in slot 8. A slot is 16
            // floats wide whatever the device's channel count.
            const float* src = f < take ? data + ((read + f) % kRingCapacityFrames) * kRingMaxChannels : nullptr;
            for (UInt32 c = 0; c < ch; ++c) {
                const UInt32 channel = firstChannel + c;
                float v = (src && channel < kRingMaxChannels) ? src[channel] : 0.0f;
                if (!std::isfinite(v)) v = 0.0f;
                out[static_cast<std::size_t>(f) * ch + c] = v;
            }
        }
        firstChannel += ch;
    }
    // A stopped stream is expected to run dry, so its empty cycles are not counted.
    if (take < frames && reader.running.load(std::memory_order_relaxed)) ringStore(h->underruns, ++reader.underruns);
    // Only frames really taken are passed over; those that arrive late play in a later cycle.
    reader.readFrames = read + take;
    ringStore(h->nextSampleTime, outputTime.mSampleTime + frames);
    ringStore(h->nextHostTime, outputTime.mHostTime);
    ringStore(h->rateScalar, outputTime.mRateScalar);
    // Stored last with release, so a client that acquires this position also sees this cycle's
    // timing, and reuses slots only after they were copied.
    ringStore(h->readFrames, reader.readFrames, std::memory_order_release);
    // A client that does not drain its end only loses wake-ups (EAGAIN); one that is gone, EPIPE.
    const char byte = 0;
    (void)!send(reader.wakeFd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace coreaudio::wire
