/*
 * Holds the volume and mute values, answers property reads and writes for them, and announces real
 * changes. A write passes through WriteProperty to a setter, which swaps the atomic value and
 * compares the old one with the new. Only a difference leads to notifications: one for the
 * control's own properties and one for the matching property of the owning device. Selectors that
 * the controls don't answer themselves go on to Object.
 */
#include "platform/aspl/Controls.h"

#include <algorithm>
#include <cmath>

namespace aspl {

// --- Volume ------------------------------------------------------------------------------------

VolumeControl::VolumeControl(std::shared_ptr<Context> context, AudioObjectID deviceID, VolumeControlParameters params)
    : Object(std::move(context), kClassVolumeControl, kClassLevelControl, deviceID),
      device_(deviceID),
      params_(params),
      scalar_(std::clamp(std::isfinite(params.InitialScalar) ? params.InitialScalar : 1.0f, 0.0f, 1.0f)) {}

// Scalar and decibels are tied by dB = 20 log10(scalar), within the control's range.
Float32 VolumeControl::GetDecibelValue() const {
    const Float32 s = GetScalarValue();
    // Zero has no finite logarithm, so silence is reported as the bottom of the range.
    if (s <= 0.0f) return params_.MinDecibels;
    // With the default range, 0.5 gives about -6.02 dB, while 0.00001 would give -100 dB and is
    // reported as -96.
    return std::clamp(20.0f * std::log10(s), params_.MinDecibels, params_.MaxDecibels);
}

OSStatus VolumeControl::SetScalarValue(Float32 scalar) {
    if (!std::isfinite(scalar)) return kAudioHardwareIllegalOperationError;
    scalar = std::clamp(scalar, 0.0f, 1.0f);
    // The exchange stores the value and returns the previous one in a single step, so two threads
    // setting the same new value don't both announce it.
    if (scalar_.exchange(scalar, std::memory_order_relaxed) != scalar) {
        NotifyPropertiesChanged({kPropertyLevelScalar, kPropertyLevelDecibels});
        NotifyHost(*GetContext(), device_, {kAudioDevicePropertyVolumeScalar}, params_.Scope, params_.Element);
    }
    return kAudioHardwareNoError;
}

OSStatus VolumeControl::SetDecibelValue(Float32 decibels) {
    if (!std::isfinite(decibels)) return kAudioHardwareIllegalOperationError;
    decibels = std::clamp(decibels, params_.MinDecibels, params_.MaxDecibels);
    // The bottom of the range maps to exact silence instead of a tiny gain: with the defaults, -96
    // dB or lower becomes 0, while -20 dB becomes 0.1. SetScalarValue then stores it, and clamps
    // to 1 where a range reaches above 0 dB.
    const Float32 scalar = decibels <= params_.MinDecibels ? 0.0f : std::pow(10.0f, decibels / 20.0f);
    return SetScalarValue(scalar);
}

OSStatus VolumeControl::ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                     UInt32 qualifierDataSize, const void* qualifierData, PropertyReply& reply) const {
    switch (address.mSelector) {
        case kPropertyControlScope:
            return reply.value(params_.Scope);
        case kPropertyControlElement:
            return reply.value(params_.Element);
        case kPropertyLevelScalar:
            return reply.value(GetScalarValue());
        case kPropertyLevelDecibels:
            return reply.value(GetDecibelValue());
        case kPropertyLevelDecibelRange:
            return reply.value(AudioValueRange{params_.MinDecibels, params_.MaxDecibels});
        default:
            return Object::ReadProperty(objectID, address, qualifierDataSize, qualifierData, reply);
    }
}

// WriteProperty relies on this pair of selectors: it takes whatever isn't the scalar to be
// decibels.
bool VolumeControl::IsSettable(const AudioObjectPropertyAddress& address) const {
    return address.mSelector == kPropertyLevelScalar || address.mSelector == kPropertyLevelDecibels;
}

OSStatus VolumeControl::WriteProperty(AudioObjectID, const AudioObjectPropertyAddress& address, UInt32, const void*,
                                      UInt32 size, const void* data) {
    Float32 value = 0;
    // The size is checked before either setter runs, so a malformed write leaves the volume as it
    // was.
    if (!readExact(size, data, value)) return kAudioHardwareBadPropertySizeError;
    return address.mSelector == kPropertyLevelScalar ? SetScalarValue(value) : SetDecibelValue(value);
}

// --- Mute --------------------------------------------------------------------------------------

MuteControl::MuteControl(std::shared_ptr<Context> context, AudioObjectID deviceID, MuteControlParameters params)
    : Object(std::move(context), kClassMuteControl, kClassBooleanControl, deviceID), device_(deviceID), params_(params) {}

void MuteControl::SetMuted(bool muted) {
    // Setting the state it already has sends no notification.
    if (muted_.exchange(muted, std::memory_order_relaxed) != muted) {
        NotifyPropertiesChanged({kPropertyBooleanValue});
        NotifyHost(*GetContext(), device_, {kAudioDevicePropertyMute}, params_.Scope, params_.Element);
    }
}

OSStatus MuteControl::ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                   UInt32 qualifierDataSize, const void* qualifierData, PropertyReply& reply) const {
    switch (address.mSelector) {
        case kPropertyControlScope:
            return reply.value(params_.Scope);
        case kPropertyControlElement:
            return reply.value(params_.Element);
        case kPropertyBooleanValue:
            // The flag travels as a 32-bit integer, 0 or 1, and not as a C++ bool; WriteProperty
            // expects the same width.
            return reply.value(UInt32{GetMuted() ? 1u : 0u});
        default:
            return Object::ReadProperty(objectID, address, qualifierDataSize, qualifierData, reply);
    }
}

bool MuteControl::IsSettable(const AudioObjectPropertyAddress& address) const {
    return address.mSelector == kPropertyBooleanValue;
}

OSStatus MuteControl::WriteProperty(AudioObjectID, const AudioObjectPropertyAddress&, UInt32, const void*, UInt32 size,
                                    const void* data) {
    UInt32 value = 0;
    if (!readExact(size, data, value)) return kAudioHardwareBadPropertySizeError;
    // Any nonzero value mutes, so writing 2 reads back as 1.
    SetMuted(value != 0);
    return kAudioHardwareNoError;
}

}  // namespace aspl
