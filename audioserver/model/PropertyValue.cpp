/*
 * Turns a held value into the bytes a property read hands back. `size()` tells how much room is
 * needed, and `deliver()` copies bytes or creates the reference at that moment. A reference
 * written to `out` belongs to the caller, who must release it.
 */
#include "audioserver/model/PropertyValue.h"

#include "platform/coreaudio/CoreFoundation.h"
#include "platform/coreaudio/Status.h"

namespace audioserver {

UInt32 PropertyValue::size() const {
    switch (kind_) {
        case Kind::Bytes:
        case Kind::List:
            return static_cast<UInt32>(bytes_.size());
        case Kind::String:
        case Kind::Url:
        case Kind::Workgroup:
            return sizeof(void*);
    }
    return 0;
}

OSStatus PropertyValue::deliver(UInt32& ioSize, void* out) const {
    if (kind_ == Kind::List) {
        // Rounds down to whole elements: with 4-byte elements, three held and room for 10 bytes,
        // two are copied and `ioSize` becomes 8.
        const UInt32 fit = std::min<UInt32>(ioSize / elementSize_, static_cast<UInt32>(bytes_.size() / elementSize_));
        if (fit) std::memcpy(out, bytes_.data(), fit * elementSize_);
        ioSize = fit * elementSize_;
        return kAudioHardwareNoError;
    }
    // Checked before anything is created, so a short buffer costs no reference.
    if (ioSize < size()) return kAudioHardwareBadPropertySizeError;
    switch (kind_) {
        case Kind::Bytes:
            if (!bytes_.empty()) std::memcpy(out, bytes_.data(), bytes_.size());
            break;
        case Kind::String: {
            CFStringRef s = CFStringCreateWithCString(nullptr, text_.c_str(), kCFStringEncodingUTF8);
            if (!s) return kAudioHardwareUnspecifiedError;
            std::memcpy(out, &s, sizeof s);
            break;
        }
        case Kind::Url: {
            CFStringRef path = CFStringCreateWithCString(nullptr, text_.c_str(), kCFStringEncodingUTF8);
            CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
            // The URL keeps what it needs from the path, so our reference ends here.
            CFRelease(path);
            if (!u) return kAudioHardwareUnspecifiedError;
            std::memcpy(out, &u, sizeof u);
            break;
        }
        case Kind::Workgroup: {
            // The extra retain is the caller's; the device keeps its own.
            os_workgroup_t wg = static_cast<os_workgroup_t>(os_retain(workgroup_));
            std::memcpy(out, &wg, sizeof wg);
            break;
        }
        case Kind::List:
            break;
    }
    ioSize = size();
    return kAudioHardwareNoError;
}

}  // namespace audioserver
