/*
 * Copies the first two channels of each cycle into a ring in shared memory, then hands the
 * untouched mix to the inner sink. The constructor creates the block and takes up its stored write
 * index, write() advances a private copy of that index and publishes it, and the destructor closes
 * and unlinks the block. When the ring could not be created, cycles still reach the inner sink if
 * there is one.
 */
#include "audioserver/capture/SharedBufferSink.h"

#include <cstring>

#include "audioserver/Log.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"

namespace audioserver {
namespace {

// Masking wraps an index only for a power of two: with 8 frames the mask is 7, and (7 + 1) & 7 is
// 0.
constexpr UInt32 kRingMask = kRTSharedBufferFrames - 1;
static_assert((kRTSharedBufferFrames & kRingMask) == 0, "ring size must be a power of two");

class RingTrace final : public posix::SharedBlockTrace {
public:
    void openFailed(const std::string& name, int err) override {
        logLine("loopback ring %s not created: %s", name.c_str(), std::strerror(err));
    }
    void foreignOwnerRecreating(uid_t owner) override { logLine("loopback ring of uid %u replaced", owner); }
    void resizeFailed(int err) override { logLine("loopback ring not sized: %s", std::strerror(err)); }
    void mapFailed(std::size_t size, int err) override {
        logLine("loopback ring of %zu bytes not mapped: %s", size, std::strerror(err));
    }
};

// Where one channel of the mix lives.
struct Channel {
    const float* data = nullptr;
    UInt32 stride = 0;
    UInt32 frames = 0;  // what the buffer holds

    float at(UInt32 frame) const { return data != nullptr && frame < frames ? data[std::size_t{frame} * stride] : 0.0f; }
};

// Finds a channel by counting across buffers: with two stereo buffers, wanted 3 gives the second
// buffer's data + 1 with stride 2. A channel the mix lacks comes back with stride 0, which write()
// takes as the sign of a mono device.
Channel channel(const AudioBufferList& mix, UInt32 wanted) {
    UInt32 first = 0;
    for (UInt32 b = 0; b < mix.mNumberBuffers; ++b) {
        const AudioBuffer& buf = mix.mBuffers[b];
        // Since first never exceeds wanted, this holds only for a buffer with at least one
        // channel, so the division below has no zero divisor.
        if (wanted < first + buf.mNumberChannels) {
            const auto* data = static_cast<const float*>(buf.mData);
            const UInt32 frames = buf.mDataByteSize / (sizeof(float) * buf.mNumberChannels);
            return {data == nullptr ? nullptr : data + (wanted - first), buf.mNumberChannels, frames};
        }
        first += buf.mNumberChannels;
    }
    return {};
}

}  // namespace

// The stored index is masked when loaded, so next_ starts inside the ring whatever value the block
// held.
SharedBufferSink::SharedBufferSink(std::shared_ptr<CaptureSink> inner, posix::Ipc& ipc)
    : inner_(std::move(inner)), ipc_(ipc), name_(rt::ipcName(rt::kSharedBufferShmName)) {
    RingTrace trace;
    ring_ = static_cast<RTSharedBuffer*>(block_.create(name_, kRTSharedBufferSize, trace));
    // A ring left by an earlier run goes on from where it was.
    if (ring_ != nullptr) next_ = rt::load(ring_->writeFrameIndex) & kRingMask;
}

SharedBufferSink::~SharedBufferSink() {
    if (ring_ == nullptr) return;
    block_.close();
    ipc_.shmUnlink(name_.c_str());
}

void SharedBufferSink::write(const CaptureRecord& record, const AudioBufferList& mix) noexcept {
    if (ring_ != nullptr && record.frames > 0) {
        const Channel left = channel(mix, 0);
        Channel right = channel(mix, 1);
        if (right.stride == 0) right = left;  // a mono device plays the same on both sides
        // More than the ring holds: only the newest frames can survive anyway.
        const UInt32 skip = record.frames > kRTSharedBufferFrames ? record.frames - kRTSharedBufferFrames : 0;
        UInt32 index = next_;
        // With a ring of 8 and a cycle of 10, skip is 2, and frames 2 to 9 fill each slot once.
        for (UInt32 f = skip; f < record.frames; ++f) {
            rt::store(ring_->frameRing[index][0], left.at(f));
            rt::store(ring_->frameRing[index][1], right.at(f));
            index = (index + 1) & kRingMask;
        }
        next_ = index;
        rt::store(ring_->writeFrameIndex, index, std::memory_order_release);
    }
    if (inner_) inner_->write(record, mix);
}

}  // namespace audioserver
