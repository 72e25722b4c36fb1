/*
 * Declares two property objects that share one design: parameters fixed at construction and a
 * single atomic value that changes afterwards. Getters load that value without a lock, and the
 * protected overrides expose the same value through the property calls of Object. Both controls
 * carry the scope and element they belong to, which Device uses to look a control up by scope.
 */
#pragma once
// A device's volume and mute controls. They keep their value and tell the host when it changes;
// they apply no gain (whoever plays the device's mix reads them and applies its own).

#include <atomic>
#include <memory>

#include "platform/aspl/Object.h"

namespace aspl {

// The decibel limits must satisfy MinDecibels <= MaxDecibels, since they are passed to std::clamp
// as its bounds.
struct VolumeControlParameters {
    AudioObjectPropertyScope Scope = kAudioObjectPropertyScopeOutput;
    AudioObjectPropertyElement Element = kAudioObjectPropertyElementMain;
    Float32 MinDecibels = -96.0f;
    Float32 MaxDecibels = 0.0f;
    // Clamped to 0..1 by the constructor; a value that is not finite starts the control at 1.
    Float32 InitialScalar = 1.0f;
};

class VolumeControl : public Object {
public:
    VolumeControl(std::shared_ptr<Context> context, AudioObjectID deviceID, VolumeControlParameters params = {});

    AudioObjectPropertyScope GetScope() const { return params_.Scope; }
    AudioObjectPropertyElement GetElement() const { return params_.Element; }

    Float32 GetScalarValue() const { return scalar_.load(std::memory_order_relaxed); }
    Float32 GetDecibelValue() const;
    // A value outside 0..1 is clamped; a value that is not a number is refused.
    OSStatus SetScalarValue(Float32 scalar);
    // Clamps to the configured range, then converts and goes through SetScalarValue. Infinities
    // are refused along with NaN.
    OSStatus SetDecibelValue(Float32 decibels);

protected:
    OSStatus ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                          const void* qualifierData, PropertyReply& reply) const override;
    bool IsSettable(const AudioObjectPropertyAddress& address) const override;
    OSStatus WriteProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                           UInt32 qualifierDataSize, const void* qualifierData, UInt32 size, const void* data) override;

private:
    // The device that owns this control, kept so that a change can also be announced on the
    // device's own volume property.
    const AudioObjectID device_;
    const VolumeControlParameters params_;
    // The scalar is the only stored form; decibels are computed from it on each read, so the two
    // can't drift apart. Relaxed order is enough because no other data is published through it.
    std::atomic<Float32> scalar_;
};

struct MuteControlParameters {
    AudioObjectPropertyScope Scope = kAudioObjectPropertyScopeOutput;
    AudioObjectPropertyElement Element = kAudioObjectPropertyElementMain;
};

class MuteControl : public Object {
public:
    MuteControl(std::shared_ptr<Context> context, AudioObjectID deviceID, MuteControlParameters params = {});

    AudioObjectPropertyScope GetScope() const { return params_.Scope; }
    AudioObjectPropertyElement GetElement() const { return params_.Element; }

    bool GetMuted() const { return muted_.load(std::memory_order_relaxed); }
    void SetMuted(bool muted);

protected:
    OSStatus ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                          const void* qualifierData, PropertyReply& reply) const override;
    bool IsSettable(const AudioObjectPropertyAddress& address) const override;
    OSStatus WriteProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                           UInt32 qualifierDataSize, const void* qualifierData, UInt32 size, const void* data) override;

private:
    const AudioObjectID device_;
    const MuteControlParameters params_;
    // Starts unmuted; independent of the volume, which keeps its value while muted.
    std::atomic<bool> muted_{false};
};

}  // namespace aspl
