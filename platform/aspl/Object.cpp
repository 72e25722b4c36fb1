/*
 * Registers an object with the context's dispatcher for its lifetime and answers property calls by
 * selector. Existence, size and value all come from one virtual ReadProperty, run with either a
 * measuring or a writing PropertyReply, so a derived class describes a property once. Existence is
 * tested by a trial size query, which also guards the settable check and the write. Change notices
 * take the opposite path, from the object out to the host's table.
 */
#include "platform/aspl/Object.h"

namespace aspl {

// The context must not be null: it is dereferenced here and again in the destructor.
Object::Object(std::shared_ptr<Context> context, AudioClassID classID, AudioClassID baseClassID,
               AudioObjectID ownerID, AudioObjectID fixedID)
    : context_(std::move(context)), class_(classID), baseClass_(baseClassID), owner_(ownerID) {
    // kAudioObjectUnknown means no fixed ID was asked for, so the dispatcher picks one. The
    // plug-in object passes 1 and is registered under exactly that.
    if (fixedID != kAudioObjectUnknown) {
        id_ = fixedID;
        context_->dispatcher->RegisterObjectWithID(*this, fixedID);
    } else {
        id_ = context_->dispatcher->RegisterObject(*this);
    }
}

Object::~Object() { context_->dispatcher->UnregisterObject(id_); }

void NotifyHost(const Context& context, AudioObjectID objectID, const std::vector<AudioObjectPropertySelector>& selectors,
                AudioObjectPropertyScope scope, AudioObjectPropertyElement element) {
    // The lease is a named local so that it lasts until the host call below has returned.
    const HostLease lease(context);
    const HostInterface* host = lease.get();
    if (host == nullptr || host->PropertiesChanged == nullptr || selectors.empty()) return;
    std::vector<AudioObjectPropertyAddress> addresses;
    addresses.reserve(selectors.size());
    // Every selector gets the same scope and element: two selectors become two addresses and a
    // count of 2.
    for (AudioObjectPropertySelector s : selectors) addresses.push_back({s, scope, element});
    host->PropertiesChanged(host->self, objectID, static_cast<std::uint32_t>(addresses.size()), addresses.data());
}

void Object::NotifyPropertiesChanged(const std::vector<AudioObjectPropertySelector>& selectors,
                                     AudioObjectPropertyScope scope, AudioObjectPropertyElement element) const {
    NotifyHost(*context_, id_, selectors, scope, element);
}

bool Object::HasProperty(AudioObjectID objectID, std::int32_t, const AudioObjectPropertyAddress* address) const {
    if (address == nullptr) return false;
    UInt32 size = 0;
    PropertyReply reply = PropertyReply::measure(&size);
    // Any status except the unknown-property one counts as present, even another error. The trial
    // read passes no qualifier, so a property that needs one must still answer a size query
    // without it.
    return ReadProperty(objectID, *address, 0, nullptr, reply) != kAudioHardwareUnknownPropertyError;
}

OSStatus Object::IsPropertySettable(AudioObjectID objectID, std::int32_t clientPID,
                                    const AudioObjectPropertyAddress* address, bool* outSettable) const {
    if (address == nullptr || outSettable == nullptr) return kAudioHardwareBadObjectError;
    // Asked before IsSettable, which returns a plain bool and could not tell an unknown property
    // from a read-only one.
    if (!HasProperty(objectID, clientPID, address)) return kAudioHardwareUnknownPropertyError;
    *outSettable = IsSettable(*address);
    return kAudioHardwareNoError;
}

OSStatus Object::GetPropertyDataSize(AudioObjectID objectID, std::int32_t, const AudioObjectPropertyAddress* address,
                                     UInt32 qualifierDataSize, const void* qualifierData, UInt32* outDataSize) const {
    if (address == nullptr || outDataSize == nullptr) return kAudioHardwareBadObjectError;
    UInt32 size = 0;
    PropertyReply reply = PropertyReply::measure(&size);
    const OSStatus status = ReadProperty(objectID, *address, qualifierDataSize, qualifierData, reply);
    // The caller's size is written only on success; on failure it keeps its old value.
    if (status == kAudioHardwareNoError) *outDataSize = size;
    return status;
}

OSStatus Object::GetPropertyData(AudioObjectID objectID, std::int32_t, const AudioObjectPropertyAddress* address,
                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 inDataSize,
                                 UInt32* outDataSize, void* outData) const {
    if (address == nullptr || outDataSize == nullptr || outData == nullptr) return kAudioHardwareBadObjectError;
    UInt32 size = 0;
    // inDataSize caps what may be copied. With 10 bytes for three 4-byte IDs, a list writes two
    // and reports 8, while a single value larger than the buffer fails instead.
    PropertyReply reply = PropertyReply::write(inDataSize, &size, outData);
    const OSStatus status = ReadProperty(objectID, *address, qualifierDataSize, qualifierData, reply);
    if (status == kAudioHardwareNoError) *outDataSize = size;
    return status;
}

OSStatus Object::SetPropertyData(AudioObjectID objectID, std::int32_t clientPID,
                                 const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                 const void* qualifierData, UInt32 inDataSize, const void* inData) {
    if (address == nullptr || inData == nullptr) return kAudioHardwareBadObjectError;
    if (!HasProperty(objectID, clientPID, address)) return kAudioHardwareUnknownPropertyError;
    // An unknown property has already been refused, so this status means that it exists but is
    // read-only.
    if (!IsSettable(*address)) return kAudioHardwareUnsupportedOperationError;
    return WriteProperty(objectID, *address, qualifierDataSize, qualifierData, inDataSize, inData);
}

OSStatus Object::ReadProperty(AudioObjectID, const AudioObjectPropertyAddress& address, UInt32, const void*,
                              PropertyReply& reply) const {
    // Only the selector decides here; scope, element and qualifier are ignored.
    switch (address.mSelector) {
        case kAudioObjectPropertyClass:
            return reply.value(class_);
        case kPropertyBaseClass:
            return reply.value(baseClass_);
        case kAudioObjectPropertyOwner:
            return reply.value(owner_);
        case kPropertyOwnedObjects: {
            // A virtual call, so a derived class fills this list by overriding GetOwnedObjectIDs
            // alone. An empty list succeeds with size 0.
            const std::vector<AudioObjectID> owned = GetOwnedObjectIDs();
            return reply.list(owned.data(), owned.size());
        }
        default:
            return kAudioHardwareUnknownPropertyError;
    }
}

// Read-only by default: a derived class must override this as well as WriteProperty, or
// SetPropertyData refuses before the write is reached.
bool Object::IsSettable(const AudioObjectPropertyAddress&) const { return false; }

OSStatus Object::WriteProperty(AudioObjectID, const AudioObjectPropertyAddress&, UInt32, const void*, UInt32,
                               const void*) {
    return kAudioHardwareUnsupportedOperationError;
}

}  // namespace aspl
