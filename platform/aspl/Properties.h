#pragma once
// The classes, selectors and value types the kit's objects answer beyond those a client of the
// hardware interface uses (platform/coreaudio/Selectors.h), plus the small helpers every
// property handler uses to check and fill the caller's buffer.

#include <cstring>
#include <string>
#include <type_traits>

#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/coreaudio/FourCC.h"
#include "platform/coreaudio/Selectors.h"
#include "platform/coreaudio/Status.h"
#include "platform/coreaudio/cf/CFString.h"
#include "platform/coreaudio/cf/CFURL.h"

namespace aspl {

// Classes
inline constexpr AudioClassID kClassControl = coreaudio::fourCC("actl");
inline constexpr AudioClassID kClassLevelControl = coreaudio::fourCC("levl");
inline constexpr AudioClassID kClassVolumeControl = coreaudio::fourCC("vlme");
inline constexpr AudioClassID kClassBooleanControl = coreaudio::fourCC("togl");
inline constexpr AudioClassID kClassMuteControl = coreaudio::fourCC("mute");

// Every object
inline constexpr AudioObjectPropertySelector kPropertyBaseClass = coreaudio::fourCC("bcls");
inline constexpr AudioObjectPropertySelector kPropertyOwnedObjects = coreaudio::fourCC("ownd");  // AudioObjectID[]

// The plug-in object
inline constexpr AudioObjectPropertySelector kPropertyTranslateUIDToDevice = coreaudio::fourCC("uidd");  // CFStringRef qualifier
inline constexpr AudioObjectPropertySelector kPropertyResourceBundle = coreaudio::fourCC("rsrc");        // CFStringRef, +1

// Devices
inline constexpr AudioObjectPropertySelector kPropertyModelUID = coreaudio::fourCC("muid");              // CFStringRef, +1
inline constexpr AudioObjectPropertySelector kPropertyCanBeDefaultDevice = coreaudio::fourCC("dflt");    // UInt32
inline constexpr AudioObjectPropertySelector kPropertyCanBeDefaultSystemDevice = coreaudio::fourCC("sflt");  // UInt32
inline constexpr AudioObjectPropertySelector kPropertyControlList = coreaudio::fourCC("ctrl");           // AudioObjectID[]
inline constexpr AudioObjectPropertySelector kPropertyZeroTimeStampPeriod = coreaudio::fourCC("ring");   // UInt32 frames
inline constexpr AudioObjectPropertySelector kPropertyPreferredChannelsForStereo = coreaudio::fourCC("dch2");  // UInt32[2]

// Streams
inline constexpr AudioObjectPropertySelector kPropertyStreamIsActive = coreaudio::fourCC("sact");        // UInt32
inline constexpr AudioObjectPropertySelector kPropertyStreamTerminalType = coreaudio::fourCC("term");    // UInt32
inline constexpr AudioObjectPropertySelector kPropertyAvailableVirtualFormats = coreaudio::fourCC("sfma");   // ranged[]
inline constexpr AudioObjectPropertySelector kPropertyAvailablePhysicalFormats = coreaudio::fourCC("pfta");  // ranged[]

// Controls
inline constexpr AudioObjectPropertySelector kPropertyControlScope = coreaudio::fourCC("cesc");          // scope
inline constexpr AudioObjectPropertySelector kPropertyControlElement = coreaudio::fourCC("celm");        // element
inline constexpr AudioObjectPropertySelector kPropertyLevelScalar = coreaudio::fourCC("lcsv");           // Float32 0..1
inline constexpr AudioObjectPropertySelector kPropertyLevelDecibels = coreaudio::fourCC("lcdv");         // Float32 dB
inline constexpr AudioObjectPropertySelector kPropertyLevelDecibelRange = coreaudio::fourCC("lcdr");     // AudioValueRange
inline constexpr AudioObjectPropertySelector kPropertyBooleanValue = coreaudio::fourCC("bcvl");          // UInt32

inline constexpr UInt32 kTransportTypeVirtual = coreaudio::fourCC("virt");

// A stream format and the range of rates it is offered at.
struct AudioStreamRangedDescription {
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
};

enum class Direction : UInt32 { Output = 0, Input = 1 };

// True when `scope` takes in streams of `direction` (the global and wildcard scopes take all).
inline bool scopeIncludes(AudioObjectPropertyScope scope, Direction direction) {
    if (scope == kAudioObjectPropertyScopeGlobal || scope == kAudioObjectPropertyScopeWildcard) return true;
    return scope == (direction == Direction::Output ? kAudioObjectPropertyScopeOutput : kAudioObjectPropertyScopeInput);
}

// Where a property read goes: either only its size is wanted (a size query), or its value, into
// a caller's buffer of `capacity` bytes. Handlers describe each value once through this, so the
// size query and the read can never disagree. Strings and URLs are created (+1 for the caller)
// only for a read.
class PropertyReply {
public:
    static PropertyReply measure(UInt32* outSize) { return PropertyReply(outSize, 0, nullptr, true); }
    static PropertyReply write(UInt32 capacity, UInt32* outSize, void* out) {
        return PropertyReply(outSize, capacity, out, false);
    }

    bool measuring() const { return measuring_; }
    UInt32 capacity() const { return capacity_; }
    void* buffer() const { return out_; }

    // A fixed-size value: the buffer must hold all of it.
    template <class T>
    OSStatus value(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (measuring_) return done(sizeof(T));
        if (capacity_ < sizeof(T)) return kAudioHardwareBadPropertySizeError;
        std::memcpy(out_, &v, sizeof(T));
        return done(sizeof(T));
    }

    // A variable-length record that must arrive whole.
    OSStatus bytes(const void* data, UInt32 size) {
        if (measuring_) return done(size);
        if (capacity_ < size) return kAudioHardwareBadPropertySizeError;
        std::memcpy(out_, data, size);
        return done(size);
    }

    // A list: as many whole elements as fit (the size query answers the whole list).
    template <class T>
    OSStatus list(const T* items, std::size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (measuring_) return done(static_cast<UInt32>(count * sizeof(T)));
        const std::size_t fit = capacity_ / sizeof(T) < count ? capacity_ / sizeof(T) : count;
        if (fit > 0) std::memcpy(out_, items, fit * sizeof(T));
        return done(static_cast<UInt32>(fit * sizeof(T)));
    }

    // A new string object the caller releases.
    OSStatus string(const std::string& text) {
        if (measuring_) return done(sizeof(CFStringRef));
        if (capacity_ < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
        CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
        if (s == nullptr) return kAudioHardwareUnspecifiedError;
        std::memcpy(out_, &s, sizeof s);
        return done(sizeof(CFStringRef));
    }

    // A file URL the caller releases.
    OSStatus fileURL(const std::string& path) {
        if (measuring_) return done(sizeof(CFURLRef));
        if (capacity_ < sizeof(CFURLRef)) return kAudioHardwareBadPropertySizeError;
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false);
        if (url == nullptr) return kAudioHardwareUnspecifiedError;
        std::memcpy(out_, &url, sizeof url);
        return done(sizeof(CFURLRef));
    }

private:
    PropertyReply(UInt32* outSize, UInt32 capacity, void* out, bool measuring)
        : outSize_(outSize), capacity_(capacity), out_(out), measuring_(measuring) {}
    OSStatus done(UInt32 size) {
        *outSize_ = size;
        return kAudioHardwareNoError;
    }

    UInt32* outSize_;
    UInt32 capacity_;
    void* out_;
    bool measuring_;
};

// The value a property write carries, checked for its exact size (`data` is never null here:
// the object's SetPropertyData refuses a null pointer first).
template <class T>
bool readExact(UInt32 size, const void* data, T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (size != sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

}  // namespace aspl
