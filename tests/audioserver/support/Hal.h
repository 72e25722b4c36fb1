/*
 * Wraps the size-then-data protocol of the Core Audio property calls so that a test can read or
 * write a property in one expression. Fixed-size values go through one call with the size of T,
 * while arrays and buffer lists first ask for their byte count. Strings are fetched as a CFString
 * reference and then converted. Failures come back as a status, a fallback or an empty result, and
 * nothing here asserts.
 */
#pragma once
// Small readers over the client calls, for tests: they return the status and the value.

#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudio.h"

// Kept in the global namespace, where AudioValueRange lives, so argument-dependent lookup finds it
// from inside std and gtest templates.
inline bool operator==(const AudioValueRange& a, const AudioValueRange& b) {
    return a.mMinimum == b.mMinimum && a.mMaximum == b.mMaximum;
}

namespace testsupport {

inline AudioObjectPropertyAddress addr(AudioObjectPropertySelector selector,
                                       AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                       AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) {
    return {selector, scope, element};
}

template <class T>
OSStatus get(AudioObjectID object, const AudioObjectPropertyAddress& a, T& out) {
    UInt32 size = sizeof(T);
    return AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, &out);
}

// Drops the status, so a failed read looks the same as a property that really holds `fallback`.
template <class T>
T value(AudioObjectID object, const AudioObjectPropertyAddress& a, T fallback = T{}) {
    T v{};
    return get(object, a, v) == kAudioHardwareNoError ? v : fallback;
}

// T decides the byte count sent: a sample rate must be passed as 48000.0, since a plain 48000
// would send a 4-byte int instead of a Float64.
template <class T>
OSStatus set(AudioObjectID object, const AudioObjectPropertyAddress& a, const T& v) {
    return AudioObjectSetPropertyData(object, &a, 0, nullptr, sizeof(T), &v);
}

template <class T>
std::vector<T> list(AudioObjectID object, const AudioObjectPropertyAddress& a, OSStatus* status = nullptr) {
    UInt32 size = 0;
    OSStatus s = AudioObjectGetPropertyDataSize(object, &a, 0, nullptr, &size);
    std::vector<T> out(size / sizeof(T));
    if (s == kAudioHardwareNoError && size) {
        s = AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, out.data());
        // The second call rewrites `size` with the bytes delivered: 12 bytes announced but 8
        // delivered leaves two 4-byte IDs, not three.
        out.resize(size / sizeof(T));
    }
    if (status) *status = s;
    if (s != kAudioHardwareNoError) out.clear();
    return out;
}

inline std::string utf8(CFStringRef s) {
    if (!s) return {};
    // The maximum size leaves out the terminating NUL, hence the extra byte; the worst-case buffer
    // is cut to the real length below.
    std::string out(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1, '\0');
    if (!CFStringGetCString(s, out.data(), static_cast<CFIndex>(out.size()), kCFStringEncodingUTF8)) return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// A string property as UTF-8 (the reference is released); status in *status.
inline std::string text(AudioObjectID object, const AudioObjectPropertyAddress& a, OSStatus* status = nullptr) {
    CFStringRef s = nullptr;
    const OSStatus st = get(object, a, s);
    if (status) *status = st;
    if (st != kAudioHardwareNoError) return {};
    std::string out = utf8(s);
    CFRelease(s);
    return out;
}

// Channels per buffer of a stream configuration.
inline std::vector<UInt32> layout(AudioObjectID device, AudioObjectPropertyScope scope, OSStatus* status = nullptr) {
    const AudioObjectPropertyAddress a = addr(kAudioDevicePropertyStreamConfiguration, scope);
    UInt32 size = 0;
    OSStatus s = AudioObjectGetPropertyDataSize(device, &a, 0, nullptr, &size);
    // AudioBufferList is variable in length, so it needs raw bytes: one stereo buffer yields {2},
    // two mono buffers {1, 1}.
    std::vector<unsigned char> bytes(size);
    if (s == kAudioHardwareNoError) s = AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, bytes.data());
    if (status) *status = s;
    std::vector<UInt32> channels;
    if (s != kAudioHardwareNoError) return channels;
    const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.data());
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) channels.push_back(list->mBuffers[i].mNumberChannels);
    return channels;
}

}  // namespace testsupport
