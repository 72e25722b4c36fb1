/*
 * Builds string and ID-list reads on the generic scalar and list templates, so size checks and
 * failure handling stay in the header.
 */
#include "platform/coreaudio/PropertyReaders.h"

#include "platform/coreaudio/cf/CFString.h"

namespace coreaudio {

std::string readStringProperty(AudioObjectID object, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope) {
    CFStringRef value = nullptr;
    if (!readScalarProperty(object, propertyAddress(selector, scope), &value) || value == nullptr) return {};
    std::string text = cf::utf8String(value).value_or(std::string());
    // The read handed over one reference; the text is already copied out, so it ends here.
    CFRelease(value);
    return text;
}

std::vector<AudioObjectID> readIDListProperty(AudioObjectID object, AudioObjectPropertySelector selector,
                                              AudioObjectPropertyScope scope, bool* readable) {
    return readListProperty<AudioObjectID>(object, propertyAddress(selector, scope), readable);
}

}  // namespace coreaudio
