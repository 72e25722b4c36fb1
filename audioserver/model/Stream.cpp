/*
 * Describes one stream of a device to callers. Direction, starting channel, channel count and
 * latency are fixed at construction and answered here. Sample rate, buffer size and safety offset
 * belong to the owner and are fetched from it on each read, so stream and device cannot disagree.
 */
#include "audioserver/model/Stream.h"

namespace audioserver {
namespace {

constexpr AudioObject::Property kStreamProperties[] = {
    {kAudioStreamPropertyDirection, kAllScopes, false},
    {kAudioStreamPropertyStartingChannel, kAllScopes, false},
    {kAudioStreamPropertyVirtualFormat, kAllScopes, false},
    {kAudioStreamPropertyPhysicalFormat, kAllScopes, false},
    {kAudioStreamPropertyLatency, kGlobalOutput, false},
    {kAudioDevicePropertySafetyOffset, kGlobalOutput, false},
    {kAudioDevicePropertyBufferFrameSize, kGlobalOutput, true},
    {kAudioDevicePropertyBufferFrameSizeRange, kGlobalOutput, false},
};

}  // namespace

Stream::Stream(ObjectContext& context, StreamOwner& owner, bool output, UInt32 channels, UInt32 startingChannel,
               UInt32 latencyFrames)
    : AudioObject(kAudioStreamClassID, context), owner_(owner), output_(output), channels_(channels),
      startingChannel_(startingChannel), latency_(latencyFrames) {}

// These three selectors are the ones `read()` has no case for and hands to the owner.
const std::vector<AudioObjectPropertySelector>& Stream::deviceSelectors() {
    // Never destroyed: callers on other threads may still ask during process exit.
    static const auto& s = *new const std::vector<AudioObjectPropertySelector>{
        kAudioDevicePropertySafetyOffset, kAudioDevicePropertyBufferFrameSize, kAudioDevicePropertyBufferFrameSizeRange};
    return s;
}

std::span<const AudioObject::Property> Stream::properties() const { return kStreamProperties; }

// The selector does not matter: when the owner is gone as a device, its streams fail entirely.
OSStatus Stream::availability(AudioObjectPropertySelector) const { return owner_.streamAvailability(); }

// Some cases call the owner, which locks its own mutex, so do not read a stream while holding that
// lock.
OSStatus Stream::read(const Address& address, UInt32, PropertyValue& out) const {
    switch (address.mSelector) {
        case kAudioStreamPropertyDirection:
            out = PropertyValue::scalar<UInt32>(output_ ? 0 : 1);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyStartingChannel:
            out = PropertyValue::scalar(startingChannel_);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat: {
            // Both formats are the same: packed 32-bit float, interleaved. Two channels give 8
            // bytes per frame, and a packet is one frame.
            AudioStreamBasicDescription f{};
            f.mSampleRate = owner_.streamSampleRate();
            f.mFormatID = kAudioFormatLinearPCM;
            f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
            f.mChannelsPerFrame = channels_;
            f.mBitsPerChannel = 32;
            f.mBytesPerFrame = 4 * channels_;
            f.mFramesPerPacket = 1;
            f.mBytesPerPacket = f.mBytesPerFrame;
            out = PropertyValue::scalar(f);
            return kAudioHardwareNoError;
        }
        case kAudioStreamPropertyLatency:
            out = PropertyValue::scalar(latency_);
            return kAudioHardwareNoError;
        default:
            return owner_.streamRead(address.mSelector, out);
    }
}

// The owner decides what may be set; it accepts only the buffer size.
OSStatus Stream::write(const Address& address, UInt32 size, const void* data) {
    return owner_.streamWrite(address.mSelector, size, data);
}

}  // namespace audioserver
