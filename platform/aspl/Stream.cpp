/*
 * Answers property reads and writes for a stream and moves its format changes into the owning
 * device's configuration changes. A write is checked against the offered formats and the device's
 * rate, then takes the same asynchronous path as the public setters: changeAsync queues a closure,
 * which stores the new value and then notifies. Fixed parameters are read straight from params_,
 * while formats and format lists sit in Published members because they can be replaced later.
 */
#include "platform/aspl/Stream.h"

#include "platform/aspl/Device.h"

namespace aspl {

// Layout fields must match exactly, and both ends of the rate range are included: a range of 44100
// to 44100 accepts 44100 alone. An empty list offers nothing.
bool formatOffered(const AudioStreamBasicDescription& f, const std::vector<AudioStreamRangedDescription>& available) {
    for (const AudioStreamRangedDescription& r : available) {
        const AudioStreamBasicDescription& a = r.mFormat;
        if (a.mFormatID == f.mFormatID && a.mFormatFlags == f.mFormatFlags && a.mBytesPerPacket == f.mBytesPerPacket &&
            a.mFramesPerPacket == f.mFramesPerPacket && a.mBytesPerFrame == f.mBytesPerFrame &&
            a.mChannelsPerFrame == f.mChannelsPerFrame && a.mBitsPerChannel == f.mBitsPerChannel &&
            f.mSampleRate >= r.mSampleRateRange.mMinimum && f.mSampleRate <= r.mSampleRateRange.mMaximum)
            return true;
    }
    return false;
}

// The stream starts out offering just its initial format, as a range whose minimum and maximum are
// the same rate. A null device is accepted and leaves the owner as kAudioObjectUnknown.
Stream::Stream(std::shared_ptr<Context> context, const std::shared_ptr<Device>& device, StreamParameters params)
    : Object(std::move(context), kAudioStreamClassID, kAudioObjectClassID,
             device ? device->GetID() : kAudioObjectUnknown),
      device_(device),
      params_(params),
      physical_(params.Format),
      virtual_(params.Format),
      availablePhysical_(std::vector<AudioStreamRangedDescription>{
          {params.Format, {params.Format.mSampleRate, params.Format.mSampleRate}}}),
      availableVirtual_(std::vector<AudioStreamRangedDescription>{
          {params.Format, {params.Format.mSampleRate, params.Format.mSampleRate}}}) {}

void Stream::changeAsync(std::function<void(Stream&)> change) {
    auto device = device_.lock();
    std::weak_ptr<Stream> self = weak_from_this();
    // The weak pointer is also empty when no shared_ptr owns the stream; a queued closure could
    // then never find it again, so the change runs at once on the caller's thread.
    if (!device || self.expired()) {
        change(*this);
        return;
    }
    // Capturing a weak pointer keeps a pending change from prolonging the stream's life.
    device->RequestConfigurationChange([self = std::move(self), change = std::move(change)] {
        if (auto stream = self.lock()) change(*stream);
    });
}

// The format is not compared with the available ones here; WriteProperty does that before it
// calls.
void Stream::SetPhysicalFormatAsync(AudioStreamBasicDescription format) {
    changeAsync([format](Stream& s) {
        // Store first, notify second: a listener that reads the property back on the notification
        // must find the new format.
        s.physical_.set(format);
        s.NotifyPropertiesChanged({kAudioStreamPropertyPhysicalFormat});
    });
}

void Stream::SetVirtualFormatAsync(AudioStreamBasicDescription format) {
    changeAsync([format](Stream& s) {
        s.virtual_.set(format);
        s.NotifyPropertiesChanged({kAudioStreamPropertyVirtualFormat});
    });
}

// Replaces only the list. The current physical format stays as it is, even if the new list no
// longer contains it.
void Stream::SetAvailablePhysicalFormatsAsync(std::vector<AudioStreamRangedDescription> formats) {
    changeAsync([formats = std::move(formats)](Stream& s) {
        s.availablePhysical_.set(formats);
        s.NotifyPropertiesChanged({kPropertyAvailablePhysicalFormats});
    });
}

void Stream::SetAvailableVirtualFormatsAsync(std::vector<AudioStreamRangedDescription> formats) {
    changeAsync([formats = std::move(formats)](Stream& s) {
        s.availableVirtual_.set(formats);
        s.NotifyPropertiesChanged({kPropertyAvailableVirtualFormats});
    });
}

OSStatus Stream::ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                              UInt32 qualifierDataSize, const void* qualifierData, PropertyReply& reply) const {
    switch (address.mSelector) {
        case kPropertyStreamIsActive:
            return reply.value(UInt32{1});
        case kAudioStreamPropertyDirection:
            return reply.value(static_cast<UInt32>(params_.Direction));
        case kPropertyStreamTerminalType:
            return reply.value(params_.TerminalType);
        case kAudioStreamPropertyStartingChannel:
            return reply.value(params_.StartingChannel);
        case kAudioStreamPropertyLatency:
            return reply.value(params_.Latency);
        case kAudioStreamPropertyVirtualFormat:
            return reply.value(virtual_.get());
        case kAudioStreamPropertyPhysicalFormat:
            return reply.value(physical_.get());
        case kPropertyAvailableVirtualFormats: {
            const auto& formats = availableVirtual_.get();
            return reply.list(formats.data(), formats.size());
        }
        case kPropertyAvailablePhysicalFormats: {
            const auto& formats = availablePhysical_.get();
            return reply.list(formats.data(), formats.size());
        }
        default:
            // Selectors that are not specific to streams are left to the base class.
            return Object::ReadProperty(objectID, address, qualifierDataSize, qualifierData, reply);
    }
}

bool Stream::IsSettable(const AudioObjectPropertyAddress& address) const {
    return address.mSelector == kAudioStreamPropertyVirtualFormat ||
           address.mSelector == kAudioStreamPropertyPhysicalFormat;
}

// Any selector other than the physical format is treated as the virtual one, so this relies on
// being reached only for the two that IsSettable accepts.
OSStatus Stream::WriteProperty(AudioObjectID, const AudioObjectPropertyAddress& address, UInt32, const void*,
                               UInt32 size, const void* data) {
    AudioStreamBasicDescription format{};
    if (!readExact(size, data, format)) return kAudioHardwareBadPropertySizeError;
    const bool physical = address.mSelector == kAudioStreamPropertyPhysicalFormat;
    if (!formatOffered(format, physical ? availablePhysical_.get() : availableVirtual_.get()))
        return kAudioDeviceUnsupportedFormatError;
    // The rate belongs to the device: a stream takes only a format at the device's rate.
    const auto device = device_.lock();
    // With the device at 48000, a 96000 format is refused here even if the available range runs up
    // to 96000. Without a device there is no rate to compare.
    if (device && format.mSampleRate != device->GetNominalSampleRate()) return kAudioDeviceUnsupportedFormatError;
    if (physical) {
        SetPhysicalFormatAsync(format);
    } else {
        SetVirtualFormatAsync(format);
    }
    // With a device, success means the change was requested; a read straight afterwards can still
    // return the old format.
    return kAudioHardwareNoError;
}

}  // namespace aspl
