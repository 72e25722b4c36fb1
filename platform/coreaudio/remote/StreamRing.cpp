#include "platform/coreaudio/remote/StreamRing.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace coreaudio::wire {

int createRing(void*& base) {
    base = nullptr;
    const int fd = memfd_create("quorra-stream", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(kRingBytes)) != 0) {
        close(fd);
        return -1;
    }
    void* p = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return -1;
    }
    auto* h = new (p) StreamRingHeader{};
    h->magic = kRingMagic;
    h->capacityFrames = kRingCapacityFrames;
    h->bufferCount = 1;
    h->bufferChannels[0] = 2;
    h->cycleFrames = 512;
    h->rateScalar = 1.0;
    if (sem_init(&h->wake, 1, 0) != 0) {
        munmap(p, kRingBytes);
        close(fd);
        return -1;
    }
    base = p;
    return fd;
}

void* mapRing(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kRingBytes) return nullptr;
    void* p = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto* h = ringHeader(p);
    if (ringLoad(h->magic) != kRingMagic || ringLoad(h->capacityFrames) != kRingCapacityFrames) {
        munmap(p, kRingBytes);
        return nullptr;
    }
    return p;
}

void unmapRing(void* base) {
    if (base) munmap(base, kRingBytes);
}

void consumeRing(void* base, AudioBufferList& output, const AudioTimeStamp& outputTime) noexcept {
    auto* h = ringHeader(base);
    const float* data = ringData(base);
    const UInt32 buffers = output.mNumberBuffers < kRingMaxBuffers ? output.mNumberBuffers : kRingMaxBuffers;
    UInt32 frames = 0;
    for (UInt32 b = 0; b < buffers; ++b) {
        const AudioBuffer& buf = output.mBuffers[b];
        const UInt32 ch = buf.mNumberChannels;
        ringStore(h->bufferChannels[b], ch);
        if (b == 0 && ch > 0) frames = buf.mDataByteSize / (ch * 4u);
    }
    ringStore(h->bufferCount, buffers);
    if (frames > kRingCapacityFrames / 4) frames = kRingCapacityFrames / 4;
    ringStore(h->cycleFrames, frames);

    // The client's position is only a hint: anything outside the ring means nothing is ready.
    const std::uint64_t read = ringLoad(h->readFrames);
    const std::uint64_t write = ringLoad(h->writeFrames, std::memory_order_acquire);
    std::uint64_t ready = write >= read ? write - read : 0;
    if (ready > kRingCapacityFrames) ready = 0;
    const UInt32 take = ready < frames ? static_cast<UInt32>(ready) : frames;

    UInt32 firstChannel = 0;
    for (UInt32 b = 0; b < buffers; ++b) {
        AudioBuffer& buf = output.mBuffers[b];
        const UInt32 ch = buf.mNumberChannels;
        auto* out = static_cast<float*>(buf.mData);
        if (out == nullptr || ch == 0) continue;
        const UInt32 bufFrames = buf.mDataByteSize / (ch * 4u);
        for (UInt32 f = 0; f < bufFrames; ++f) {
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
    if (take < frames && ringLoad(h->running))
        ringStore(h->underruns, ringLoad(h->underruns) + 1);
    ringStore(h->nextSampleTime, outputTime.mSampleTime + frames);
    ringStore(h->nextHostTime, outputTime.mHostTime);
    ringStore(h->rateScalar, outputTime.mRateScalar);
    ringStore(h->readFrames, read + take, std::memory_order_release);
    sem_post(&h->wake);
}

}  // namespace coreaudio::wire
