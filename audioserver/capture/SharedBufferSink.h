#pragma once
// The capture of a loopback device: what the device plays goes, as stereo frames, into the
// RTSharedBuffer ring (QUORRATONE_IPC_PREFIX applies to its name) as well as to the device's
// usual capture. This is the road the application's forwarder reads.
//
// The ring is created owner-only when the device is plugged in (an object of another user is
// replaced, never written) and unlinked when the sink goes. write() runs on the IO thread: it
// stores the frames, then publishes the advanced writeFrameIndex with release ordering; the
// index is this sink's own, never read back from the shared header.

#include <memory>
#include <string>

#include "audioserver/capture/CaptureSink.h"
#include "platform/posix/SharedBlock.h"
#include "protocol/RTSharedBuffer.h"

namespace audioserver {

class SharedBufferSink final : public CaptureSink {
public:
    // `inner` (may be null) receives every cycle after the ring.
    explicit SharedBufferSink(std::shared_ptr<CaptureSink> inner, posix::Ipc& ipc = posix::Ipc::real());
    ~SharedBufferSink() override;
    SharedBufferSink(const SharedBufferSink&) = delete;
    SharedBufferSink& operator=(const SharedBufferSink&) = delete;

    void write(const CaptureRecord& record, const AudioBufferList& mix) noexcept override;

    bool hasRing() const { return ring_ != nullptr; }
    const std::string& name() const { return name_; }

private:
    std::shared_ptr<CaptureSink> inner_;
    posix::Ipc& ipc_;
    std::string name_;
    posix::SharedBlock block_;
    RTSharedBuffer* ring_ = nullptr;
    UInt32 next_ = 0;  // IO thread only
};

}  // namespace audioserver
