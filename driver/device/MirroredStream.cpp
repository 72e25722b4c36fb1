/*
 * Answers latency and safety offset queries on the stream with the device's values and passes
 * other properties to the kit's stream. Both overrides choose their path with the same selector
 * test, so what the stream claims to have is also what it answers itself. The device is held
 * weakly and locked for the length of one mirrored query.
 */
#include "driver/device/MirroredStream.h"

#include <cstring>

#include "driver/device/RTDevice.h"
#include "driver/log/DriverLog.h"

namespace driver::device {

namespace {

// The selector alone decides; scope and element are ignored. A null address counts as not mirrored
// and is left to the kit.
bool mirrored(const AudioObjectPropertyAddress* address) {
    return address != nullptr && (address->mSelector == kAudioDevicePropertyLatency ||
                                  address->mSelector == kAudioDevicePropertySafetyOffset);
}

}  // namespace

MirroredStream::MirroredStream(std::shared_ptr<aspl::Context> context, const std::shared_ptr<RTDevice>& device,
                               aspl::StreamParameters params)
    : aspl::Stream(std::move(context), device, params), device_(device) {}

bool MirroredStream::HasProperty(AudioObjectID objectID, std::int32_t clientPID,
                                 const AudioObjectPropertyAddress* address) const {
    return mirrored(address) || aspl::Stream::HasProperty(objectID, clientPID, address);
}

OSStatus MirroredStream::GetPropertyData(AudioObjectID objectID, std::int32_t clientPID,
                                         const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                         const void* qualifierData, UInt32 inDataSize, UInt32* outDataSize,
                                         void* outData) const {
    if (!mirrored(address))
        return aspl::Stream::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, inDataSize,
                                             outDataSize, outData);
    if (outDataSize == nullptr || outData == nullptr) return kAudioHardwareBadObjectError;
    const auto device = device_.lock();
    // The locked pointer keeps the device alive until the value is copied out. Once the device is
    // gone the query fails.
    if (!device) return kAudioHardwareBadObjectError;
    // A larger buffer is accepted: 4 bytes are written and 4 reported.
    if (inDataSize < sizeof(UInt32)) return kAudioHardwareBadPropertySizeError;
    const RTDevice::MirroredTiming timing = address->mSelector == kAudioDevicePropertyLatency
                                                ? device->MirroredLatency()
                                                : device->MirroredSafetyOffset();
    RT_LOG_NOTICE("QuorraToneRT: MirroredStream::GetPropertyData(sel=%u, dir=%d) returning %u from %s",
                  address->mSelector, static_cast<int>(GetDirection()), timing.value,
                  timing.fromBlock ? "SHM" : "Fallback");
    // Copied bytewise, so `outData` need not be aligned for a UInt32.
    std::memcpy(outData, &timing.value, sizeof timing.value);
    *outDataSize = sizeof timing.value;
    return kAudioHardwareNoError;
}

}  // namespace driver::device
