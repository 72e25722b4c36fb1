/*
 * Answers the generic property calls from the tables that subclasses supply. Has, settable, size,
 * get and set go through lookup(), which checks selector, scope, element and availability before a
 * virtual read() or write() runs. Listener registration uses the looser canListen(), which accepts
 * wildcards. Change notices travel the other way, from a subclass through changed() or changedAt()
 * to the context.
 */
#include "audioserver/model/AudioObject.h"

#include <cstring>

namespace audioserver {
namespace {

// The range test comes first because shifting a 32-bit value by 32 or more is undefined. With
// elements = 5 (bits 0 and 2), element 2 is listed and element 1 is not.
bool elementListed(unsigned elements, AudioObjectPropertyElement element) {
    return element < 32 && (elements & (1u << element)) != 0;
}

// Answered by every object.
constexpr AudioObject::Property kCommon[] = {
    {kAudioObjectPropertyClass, kAllScopes, false},
    {kAudioObjectPropertyOwner, kAllScopes, false},
};

}  // namespace

// Compares the selector alone; scope and element are left to the callers. The common table is
// searched first, so a subclass entry for class or owner would be shadowed. The result points into
// a table, so the storage behind properties() must outlive the call.
const AudioObject::Property* AudioObject::find(const Address& address) const {
    for (const auto& table : {std::span<const Property>(kCommon), properties()})
        for (const auto& p : table)
            if (p.selector == address.mSelector) return &p;
    return nullptr;
}

OSStatus AudioObject::lookup(const Address& address, const Property*& out) const {
    const Property* p = find(address);
    if (!p || !(p->scopes & scopeBit(address.mScope)) || !elementListed(elementsOf(p->selector), address.mElement))
        return kAudioHardwareUnknownPropertyError;
    // Class and owner skip the availability check, so they can still be read from a device that
    // died. Comparing addresses works because find() returns pointers into kCommon itself.
    if (p != &kCommon[0] && p != &kCommon[1])
        if (const OSStatus s = availability(address.mSelector); s != kAudioHardwareNoError) return s;
    out = p;
    return kAudioHardwareNoError;
}

bool AudioObject::hasProperty(const Address& address) const {
    const Property* p = nullptr;
    return lookup(address, p) == kAudioHardwareNoError;
}

OSStatus AudioObject::isSettable(const Address& address, bool& out) const {
    const Property* p = nullptr;
    if (const OSStatus s = lookup(address, p); s != kAudioHardwareNoError) return s;
    out = p->settable;
    return kAudioHardwareNoError;
}

OSStatus AudioObject::getSize(const Address& address, UInt32& out) const {
    const Property* p = nullptr;
    if (const OSStatus s = lookup(address, p); s != kAudioHardwareNoError) return s;
    // For a translation this is the size of the caller's struct, not of the translated value, and
    // no read is needed.
    if (p->translation) {
        out = sizeof(AudioValueTranslation);
        return kAudioHardwareNoError;
    }
    PropertyValue v;
    if (p->selector == kAudioObjectPropertyClass || p->selector == kAudioObjectPropertyOwner) {
        out = sizeof(UInt32);
        return kAudioHardwareNoError;
    }
    // The size comes from producing the whole value and measuring it, so an error from read()
    // fails the size query too.
    if (const OSStatus s = read(address, 0, v); s != kAudioHardwareNoError) return s;
    out = v.size();
    return kAudioHardwareNoError;
}

OSStatus AudioObject::get(const Address& address, UInt32& ioSize, void* out) const {
    const Property* p = nullptr;
    if (const OSStatus s = lookup(address, p); s != kAudioHardwareNoError) return s;
    if (p->selector == kAudioObjectPropertyClass) return PropertyValue::scalar(classId_).deliver(ioSize, out);
    if (p->selector == kAudioObjectPropertyOwner) return PropertyValue::scalar(owner_).deliver(ioSize, out);
    if (!p->translation) {
        PropertyValue v;
        if (const OSStatus s = read(address, 0, v); s != kAudioHardwareNoError) return s;
        return v.deliver(ioSize, out);
    }
    // The struct carries the input as well as the result, so its size must match exactly before it
    // is copied in.
    if (ioSize != sizeof(AudioValueTranslation)) return kAudioHardwareBadPropertySizeError;
    AudioValueTranslation t;
    std::memcpy(&t, out, sizeof t);
    if (!t.mInputData || t.mInputDataSize != sizeof(UInt32) || !t.mOutputData)
        return kAudioHardwareBadPropertySizeError;
    UInt32 input = 0;
    std::memcpy(&input, t.mInputData, sizeof input);
    PropertyValue v;
    if (const OSStatus s = read(address, input, v); s != kAudioHardwareNoError) return s;
    UInt32 room = t.mOutputDataSize;
    if (const OSStatus s = v.deliver(room, t.mOutputData); s != kAudioHardwareNoError) return s;
    // Written back only after delivery succeeds; on an earlier error the caller's struct keeps its
    // old mOutputDataSize.
    t.mOutputDataSize = room;
    std::memcpy(out, &t, sizeof t);
    return kAudioHardwareNoError;
}

// Neither size nor data is checked here, so write() has to validate both.
OSStatus AudioObject::set(const Address& address, UInt32 size, const void* data) {
    const Property* p = nullptr;
    if (const OSStatus s = lookup(address, p); s != kAudioHardwareNoError) return s;
    if (!p->settable) return kAudioHardwareIllegalOperationError;
    return write(address, size, data);
}

// Availability is not asked, so a listener can be registered even while the object cannot answer
// the property.
OSStatus AudioObject::canListen(const Address& address) const {
    if (address.mSelector == kAudioObjectPropertySelectorWildcard) return kAudioHardwareNoError;
    const Property* p = find(address);
    if (!p) return kAudioHardwareUnknownPropertyError;
    if (address.mScope != kAudioObjectPropertyScopeWildcard && !(p->scopes & scopeBit(address.mScope)))
        return kAudioHardwareUnknownPropertyError;
    if (address.mElement != kAudioObjectPropertyElementWildcard && !elementListed(elementsOf(p->selector), address.mElement))
        return kAudioHardwareUnknownPropertyError;
    return kAudioHardwareNoError;
}

// Reached when a table marks a property settable but the subclass has no write() of its own.
OSStatus AudioObject::write(const Address&, UInt32, const void*) { return kAudioHardwareIllegalOperationError; }

// Announces the main element in each scope of the table entry, or in the global scope alone when
// the selector is in no table.
void AudioObject::changed(AudioObjectPropertySelector selector) const {
    const Property* p = find({selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain});
    changed(id_, selector, p ? p->scopes : kGlobal);
}

void AudioObject::changed(AudioObjectID object, AudioObjectPropertySelector selector, unsigned scopes) const {
    context_.propertiesChanged(object, addressesOf(selector, scopes));
}

void AudioObject::changedAt(AudioObjectPropertySelector selector, AudioObjectPropertyScope scope,
                            AudioObjectPropertyElement element) const {
    context_.propertiesChanged(id_, {Address{selector, scope, element}});
}

}  // namespace audioserver
