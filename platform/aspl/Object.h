#pragma once
// The base of every object a driver publishes: its ID (from the context's dispatcher), class,
// owner, and the five property handlers the driver forwards the server's property calls to.
//
// The public handlers check the caller's pointers ('!obj' for a missing address or output,
// '!siz' for a short buffer, 'who?' for an unknown property) and then call ReadProperty /
// WriteProperty, which derived classes extend and whose unknown selectors end here. A size query
// and a read go through the same ReadProperty, so they never disagree.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/aspl/Context.h"
#include "platform/aspl/Properties.h"

namespace aspl {

// Tells the host that properties of object `objectID` changed; nothing without a host.
void NotifyHost(const Context& context, AudioObjectID objectID, const std::vector<AudioObjectPropertySelector>& selectors,
                AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                AudioObjectPropertyElement element = kAudioObjectPropertyElementMain);

class Object {
public:
    Object(std::shared_ptr<Context> context, AudioClassID classID, AudioClassID baseClassID,
           AudioObjectID ownerID = kAudioObjectUnknown, AudioObjectID fixedID = kAudioObjectUnknown);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    AudioObjectID GetID() const { return id_; }
    AudioClassID GetClass() const { return class_; }
    AudioClassID GetBaseClass() const { return baseClass_; }
    AudioObjectID GetOwnerID() const { return owner_; }
    const std::shared_ptr<Context>& GetContext() const { return context_; }

    // Tells the host that these properties of this object changed. Nothing happens before the
    // host has initialised the driver.
    void NotifyPropertiesChanged(const std::vector<AudioObjectPropertySelector>& selectors,
                                 AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                 AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) const;

    // `objectID` is the object the server addressed (a device also answers for its streams).
    virtual bool HasProperty(AudioObjectID objectID, std::int32_t clientPID,
                             const AudioObjectPropertyAddress* address) const;
    virtual OSStatus IsPropertySettable(AudioObjectID objectID, std::int32_t clientPID,
                                        const AudioObjectPropertyAddress* address, bool* outSettable) const;
    virtual OSStatus GetPropertyDataSize(AudioObjectID objectID, std::int32_t clientPID,
                                         const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                         const void* qualifierData, UInt32* outDataSize) const;
    virtual OSStatus GetPropertyData(AudioObjectID objectID, std::int32_t clientPID,
                                     const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                     const void* qualifierData, UInt32 inDataSize, UInt32* outDataSize,
                                     void* outData) const;
    virtual OSStatus SetPropertyData(AudioObjectID objectID, std::int32_t clientPID,
                                     const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                     const void* qualifierData, UInt32 inDataSize, const void* inData);

protected:
    // Size query or read of one property; 'who?' for a selector this class does not know.
    virtual OSStatus ReadProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                  UInt32 qualifierDataSize, const void* qualifierData, PropertyReply& reply) const;
    virtual bool IsSettable(const AudioObjectPropertyAddress& address) const;
    // Only called for a settable property, with a non-null `data`.
    virtual OSStatus WriteProperty(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 size, const void* data);
    // The objects this one owns ('ownd').
    virtual std::vector<AudioObjectID> GetOwnedObjectIDs() const { return {}; }

private:
    std::shared_ptr<Context> context_;
    AudioClassID class_;
    AudioClassID baseClass_;
    AudioObjectID owner_;
    AudioObjectID id_;
};

}  // namespace aspl
