#pragma once
// Receives a device's IO operations. The kit calls OnWriteMixedOutput with each write-mix buffer
// of an output stream, on the server's IO thread.

#include <memory>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace aspl {

class Stream;

class IORequestHandler {
public:
    virtual ~IORequestHandler() = default;

    // `bytes` holds `bytesCount` bytes of the stream's mix in its physical format.
    virtual void OnWriteMixedOutput(const std::shared_ptr<Stream>& /*stream*/, Float64 /*zeroTimestamp*/,
                                    Float64 /*timestamp*/, const void* /*bytes*/, UInt32 /*bytesCount*/) {}
};

}  // namespace aspl
