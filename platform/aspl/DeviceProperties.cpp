// The device's own properties, and the hand-over of property calls addressed to its streams.

#include <array>
#include <vector>

#include "platform/aspl/Device.h"

namespace aspl {

// The device's own ID is answered by the Object base, and any other ID is looked up among the
// device's streams. An ID that matches neither is reported as having no property, because this
// call has no status to carry an error.
bool Device::HasProperty(AudioObjectID objectID, std::int32_t clientPID,
                         const AudioObjectPropertyAddress* address) const {
    if (objectID != GetID()) {
        const Stream* stream = ownStream(objectID);
        return stream != nullptr && stream->HasProperty(objectID, clientPID, address);
    }
    return Object::HasProperty(objectID, clientPID, address);
}

// Routed as in HasProperty, but with a status to return: an ID that is neither the device nor one
// of its streams gives kAudioHardwareBadObjectError and leaves outSettable unwritten.
OSStatus Device::IsPropertySettable(AudioObjectID objectID, std::int32_t clientPID,
                                    const AudioObjectPropertyAddress* address, bool* outSettable) const {
    if (objectID != GetID()) {
        const Stream* stream = ownStream(objectID);
        if (stream == nullptr) return kAudioHardwareBadObjectError;
        return stream->IsPropertySettable(objectID, clientPID, address, outSettable);
    }
    return Object::IsPropertySettable(objectID, clientPID, address, outSettable);
}

OSStatus Device::GetPropertyDataSize(AudioObjectID objectID, std::int32_t clientPID,
                                     const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                     const void* qualifierData, UInt32* outDataSize) const {
    if (objectID != GetID()) {
        const Stream* stream = ownStream(objectID);
        if (stream == nullptr) return kAudioHardwareBadObjectError;
        // The stream gets objectID unchanged, so it sees its own ID and not the device's.
        return stream->GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize, qualifierData, outDataSize);
    }
    return Object::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize, qualifierData, outDataSize);
}

OSStatus Device::GetPropertyData(AudioObjectID objectID, std::int32_t clientPID,
                                 const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                 const void* qualifierData, UInt32 inDataSize, UInt32* outDataSize,
                                 void* outData) const {
    // The routing has to match GetPropertyDataSize: a caller normally asks for the size first and
    // then passes a buffer of that size here, so both calls must reach the same object.
    if (objectID != GetID()) {
        const Stream* stream = ownStream(objectID);
        if (stream == nullptr) return kAudioHardwareBadObjectError;
        return stream->GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, inDataSize,
                                       outDataSize, outData);
    }
    return Object::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, inDataSize,
                                   outDataSize, outData);
}

// A write can change the stream, so this path takes a non-const Stream pointer where the read
// paths above take a const one.
OSStatus Device::SetPropertyData(AudioObjectID objectID, std::int32_t clientPID,
                                 const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                 const void* qualifierData, UInt32 inDataSize, const void* inData) {
    if (objectID != GetID()) {
        Stream* stream = GetStreamByID(objectID).get();  // the device's list keeps it alive
        if (stream == nullptr) return kAudioHardwareBadObjectError;
        return stream->SetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, inDataSize,
                                       inData);
    }
    return Object::SetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, inDataSize, inData);
}

// Answers by selector. The scope matters only for the stream list, the stream configuration,
// volume and mute; the other cases here give the same reply for every scope. The object ID and the
// qualifier are used only when the request is passed on to Object.
OSStatus Device::ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                              UInt32 qualifierDataSize, const void* qualifierData, PropertyReply& reply) const {
    const AudioObjectPropertyScope scope = address.mScope;
    switch (address.mSelector) {
        case kAudioObjectPropertyName:
            return reply.string(params_.Name);
        case kAudioObjectPropertyManufacturer:
            return reply.string(params_.Manufacturer);
        case kAudioDevicePropertyDeviceUID:
            return reply.string(params_.DeviceUID);
        case kPropertyModelUID:
            return reply.string(params_.ModelUID);
        case kAudioDevicePropertyTransportType:
            return reply.value(kTransportTypeVirtual);
        case kAudioDevicePropertyDeviceIsAlive:
            // Core Audio defines its yes/no properties as 32-bit integers, so flags are passed as
            // UInt32 and not as bool, here and in the cases below.
            return reply.value(UInt32{1});
        case kAudioDevicePropertyDeviceIsRunning:
            return reply.value(UInt32{IsRunning() ? 1u : 0u});
        case kPropertyCanBeDefaultDevice:
            return reply.value(UInt32{params_.CanBeDefault ? 1u : 0u});
        case kPropertyCanBeDefaultSystemDevice:
            return reply.value(UInt32{params_.CanBeDefaultForSystemSounds ? 1u : 0u});
        case kPropertySupportsMixing:
            return reply.value(UInt32{params_.EnableMixing ? 1u : 0u});
        case kAudioDevicePropertyLatency:
            return reply.value(GetLatency());
        case kAudioDevicePropertySafetyOffset:
            return reply.value(GetSafetyOffset());
        case kAudioDevicePropertyClockDomain:
            return reply.value(params_.ClockDomain);
        case kAudioDevicePropertyNominalSampleRate:
            return reply.value(GetNominalSampleRate());
        case kAudioDevicePropertyAvailableNominalSampleRates: {
            // If get() returns a temporary, binding it to a const reference keeps it alive to the
            // end of this block, so rates.data() still points at live elements while the reply is
            // built.
            const auto& rates = availableRates_.get();
            return reply.list(rates.data(), rates.size());
        }
        case kPropertyZeroTimeStampPeriod:
            return reply.value(GetZeroTimeStampPeriod());
        case kAudioDevicePropertyStreams: {
            std::vector<AudioObjectID> ids;
            // Streams keep the order they have in streams_, with those outside the requested scope
            // left out. If none match, the reply is a list of zero IDs and not an error.
            for (const auto& s : streams_.get())
                if (scopeIncludes(scope, s->GetDirection())) ids.push_back(s->GetID());
            return reply.list(ids.data(), ids.size());
        }
        case kPropertyControlList: {
            std::vector<AudioObjectID> ids;
            // Volume controls come first, then mute controls, and the scope does not filter them.
            // With volumes 5 and 6 and mute 7, the list is 5, 6, 7 for any scope.
            for (const auto& c : volumes_.get()) ids.push_back(c->GetID());
            for (const auto& c : mutes_.get()) ids.push_back(c->GetID());
            return reply.list(ids.data(), ids.size());
        }
        case kAudioDevicePropertyStreamConfiguration: {
            std::vector<UInt32> channels;
            // One buffer is described per matching stream. Two streams of 2 and 1 channels give
            // mNumberBuffers = 2 with channel counts 2 and 1, not a single buffer of 3.
            for (const auto& s : streams_.get())
                if (scopeIncludes(scope, s->GetDirection())) channels.push_back(s->GetChannelCount());
            const auto count = static_cast<UInt32>(channels.size());
            // AudioBufferList ends in an array declared with one element but used with a variable
            // length, so it is built in raw bytes. The size must cover all count buffers, since
            // the loop below writes each of them.
            std::vector<std::uint8_t> record(AudioBufferListSize(count), 0);
            auto* list = reinterpret_cast<AudioBufferList*>(record.data());
            list->mNumberBuffers = count;
            // Only the channel counts carry information here; the byte size is 0 and the data
            // pointer null because this property describes a layout and carries no audio.
            for (UInt32 i = 0; i < count; ++i) list->mBuffers[i] = AudioBuffer{channels[i], 0, nullptr};
            return reply.bytes(record.data(), static_cast<UInt32>(record.size()));
        }
        case kPropertyPreferredChannelsForStereo:
            // Channel numbers start at 1. With two or more channels the pair is {1, 2}; a mono
            // device gives {1, 1}, so left and right both go to its only channel.
            return reply.value(std::array<UInt32, 2>{1, params_.ChannelCount >= 2 ? 2u : 1u});
        case kAudioDevicePropertyIcon:
            // Without an icon path the property counts as unknown, so the caller gets an error and
            // not a URL made from an empty path.
            if (params_.IconPath.empty()) return kAudioHardwareUnknownPropertyError;
            return reply.fileURL(params_.IconPath);
        case kAudioDevicePropertyVolumeScalar: {
            // The control is chosen by the requested scope. A scope without one makes the property
            // unknown, which agrees with IsSettable answering false for it.
            const auto control = GetVolumeControl(scope);
            if (!control) return kAudioHardwareUnknownPropertyError;
            return reply.value(control->GetScalarValue());
        }
        case kAudioDevicePropertyMute: {
            const auto control = GetMuteControl(scope);
            if (!control) return kAudioHardwareUnknownPropertyError;
            return reply.value(UInt32{control->GetMuted() ? 1u : 0u});
        }
        default:
            return Object::ReadProperty(objectID, address, qualifierDataSize, qualifierData, reply);
    }
}

// The sample rate is settable at any time, while volume and mute are settable only in a scope that
// has a matching control. Selectors not listed here are left to Object, as in ReadProperty and
// WriteProperty.
bool Device::IsSettable(const AudioObjectPropertyAddress& address) const {
    switch (address.mSelector) {
        case kAudioDevicePropertyNominalSampleRate:
            return true;
        case kAudioDevicePropertyVolumeScalar:
            return GetVolumeControl(address.mScope) != nullptr;
        case kAudioDevicePropertyMute:
            return GetMuteControl(address.mScope) != nullptr;
        default:
            return Object::IsSettable(address);
    }
}

OSStatus Device::WriteProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                               UInt32 qualifierDataSize, const void* qualifierData, UInt32 size, const void* data) {
    switch (address.mSelector) {
        case kAudioDevicePropertyNominalSampleRate: {
            Float64 rate = 0;
            // The incoming bytes are copied into a typed variable, and a size that does not fit is
            // refused before any state changes. The volume and mute cases do the same.
            if (!readExact(size, data, rate)) return kAudioHardwareBadPropertySizeError;
            // Asking for the current rate succeeds at once without starting a change: writing
            // 48000 while already at 48000 never reaches SetNominalSampleRateAsync.
            if (rate == GetNominalSampleRate()) return kAudioHardwareNoError;
            return SetNominalSampleRateAsync(rate);
        }
        case kAudioDevicePropertyVolumeScalar: {
            Float32 scalar = 0;
            if (!readExact(size, data, scalar)) return kAudioHardwareBadPropertySizeError;
            return GetVolumeControl(address.mScope)->SetScalarValue(scalar);
        }
        case kAudioDevicePropertyMute: {
            UInt32 muted = 0;
            if (!readExact(size, data, muted)) return kAudioHardwareBadPropertySizeError;
            // Any nonzero value mutes, so 2 works like 1. Unlike the volume case, which returns
            // the control's own status, this one reports success once the value has been read.
            GetMuteControl(address.mScope)->SetMuted(muted != 0);
            return kAudioHardwareNoError;
        }
        default:
            return Object::WriteProperty(objectID, address, qualifierDataSize, qualifierData, size, data);
    }
}

}  // namespace aspl
