#pragma once
// The virtual device's output stream. Its latency and safety offset mirror the device's, which
// come from the statistics block (see RTDevice::MirroredLatency); everything else is the kit's.

#include <memory>

#include "platform/aspl/Stream.h"

namespace driver::device {

class RTDevice;

class MirroredStream : public aspl::Stream {
public:
    MirroredStream(std::shared_ptr<aspl::Context> context, const std::shared_ptr<RTDevice>& device,
                   aspl::StreamParameters params);

    bool HasProperty(AudioObjectID objectID, std::int32_t clientPID,
                     const AudioObjectPropertyAddress* address) const override;
    OSStatus GetPropertyData(AudioObjectID objectID, std::int32_t clientPID, const AudioObjectPropertyAddress* address,
                             UInt32 qualifierDataSize, const void* qualifierData, UInt32 inDataSize,
                             UInt32* outDataSize, void* outData) const override;

private:
    std::weak_ptr<RTDevice> device_;
};

}  // namespace driver::device
