#pragma once
// The base of every object in the model (the system object, devices, streams). An object
// describes its properties in a table (selector, scopes, settable, kind); the base answers the
// generic questions from it (has, settable, size) and does the argument checks, so a subclass
// only produces and accepts values. Each object guards its own state; none of these calls is
// made while the model holds a lock of another object.

#include <memory>
#include <mutex>
#include <span>

#include "audioserver/model/Address.h"
#include "audioserver/model/ObjectContext.h"
#include "audioserver/model/PropertyValue.h"
#include "platform/coreaudio/Status.h"

namespace audioserver {

class AudioObject : public std::enable_shared_from_this<AudioObject> {
public:
    struct Property {
        AudioObjectPropertySelector selector;
        unsigned scopes;
        bool settable;
        bool translation = false;  // data is an AudioValueTranslation of a UInt32 input
    };

    AudioObject(AudioClassID classId, ObjectContext& context) : classId_(classId), context_(context) {}
    virtual ~AudioObject() = default;
    AudioObject(const AudioObject&) = delete;
    AudioObject& operator=(const AudioObject&) = delete;

    AudioObjectID id() const { return id_; }
    AudioClassID classId() const { return classId_; }
    AudioObjectID owner() const { return owner_; }
    // Set once by the system when it registers the object, before anyone can call it.
    void assignId(AudioObjectID id, AudioObjectID owner) {
        id_ = id;
        owner_ = owner;
    }

    bool hasProperty(const Address& address) const;
    OSStatus isSettable(const Address& address, bool& out) const;
    OSStatus getSize(const Address& address, UInt32& out) const;
    OSStatus get(const Address& address, UInt32& ioSize, void* out) const;
    OSStatus set(const Address& address, UInt32 size, const void* data);

    // For listener registration: the object answers `address` (wildcards accepted).
    OSStatus canListen(const Address& address) const;

protected:
    virtual std::span<const Property> properties() const = 0;
    // The elements at which the object answers `selector`, one bit each (bit 0 the main element).
    virtual unsigned elementsOf(AudioObjectPropertySelector) const { return 1u; }
    // '!dev' or similar when the object cannot answer `selector` now (a device that died).
    virtual OSStatus availability(AudioObjectPropertySelector) const { return kAudioHardwareNoError; }
    // `input` is the translation input for translation properties, else 0.
    virtual OSStatus read(const Address& address, UInt32 input, PropertyValue& out) const = 0;
    virtual OSStatus write(const Address& address, UInt32 size, const void* data);

    void changed(AudioObjectPropertySelector selector) const;
    void changed(AudioObjectID object, AudioObjectPropertySelector selector, unsigned scopes) const;
    // One element of one scope changed.
    void changedAt(AudioObjectPropertySelector selector, AudioObjectPropertyScope scope,
                   AudioObjectPropertyElement element) const;
    ObjectContext& context() const { return context_; }

private:
    const Property* find(const Address& address) const;
    OSStatus lookup(const Address& address, const Property*& out) const;

    AudioClassID classId_;
    ObjectContext& context_;
    AudioObjectID id_ = kAudioObjectUnknown;
    AudioObjectID owner_ = kAudioObjectUnknown;
};

}  // namespace audioserver
