#include "driver/router/output/OutputDeviceQueries.h"

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/CoreFoundation.h"
#include "protocol/Names.h"

namespace DriverDirectOutputRouterInternal {
namespace {

constexpr AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
                                             AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    return {selector, scope, kAudioObjectPropertyElementMain};
}

template <class T>
bool read(AudioObjectID object, const AudioObjectPropertyAddress& a, T* out) {
    UInt32 size = sizeof(T);
    T value{};
    if (AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, &value) != kAudioHardwareNoError || size != sizeof(T))
        return false;
    *out = value;
    return true;
}

std::string toUtf8(CFStringRef s) { return coreaudio::cf::utf8String(s).value_or(std::string()); }

std::string readString(AudioObjectID device, AudioObjectPropertySelector selector) {
    if (device == kAudioObjectUnknown || !isDeviceAlive(device)) return {};
    CFStringRef s = nullptr;
    if (!read(device, address(selector), &s)) return {};
    std::string out = toUtf8(s);
    CFRelease(s);
    return out;
}

}  // namespace

std::vector<AudioObjectID> getAudioDeviceIDs() {
    const auto a = address(kAudioHardwarePropertyDevices);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &size) != kAudioHardwareNoError)
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    if (ids.empty()) return {};
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, ids.data()) != kAudioHardwareNoError)
        return {};
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

bool isDeviceAlive(AudioObjectID device) {
    UInt32 alive = 0;
    return device != kAudioObjectUnknown && read(device, address(kAudioDevicePropertyDeviceIsAlive), &alive) && alive != 0;
}

std::string getDeviceUID(AudioObjectID device) { return readString(device, kAudioDevicePropertyDeviceUID); }
std::string getDeviceName(AudioObjectID device) { return readString(device, kAudioObjectPropertyName); }

std::uint32_t getOutputChannels(AudioObjectID device) {
    if (device == kAudioObjectUnknown) return 0;
    const auto a = address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(device, &a, 0, nullptr, &size) != kAudioHardwareNoError ||
        size < AudioBufferListSize(0))
        return 0;
    std::vector<std::uint64_t> storage((size + 7) / 8);  // aligned for the list's pointers
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    if (AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, list) != kAudioHardwareNoError) return 0;
    const UInt32 fits = size < AudioBufferListSize(0)
                            ? 0
                            : static_cast<UInt32>((size - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer));
    std::uint32_t channels = 0;
    for (UInt32 i = 0; i < list->mNumberBuffers && i < fits; ++i) channels += list->mBuffers[i].mNumberChannels;
    return channels;
}

bool nameMarksOwnDevice(const std::string& name) { return name.find(rt::kVirtualDeviceName) != std::string::npos; }

bool isUsableOutputDevice(AudioObjectID device) {
    if (device == kAudioObjectUnknown || !isDeviceAlive(device) || getOutputChannels(device) == 0) return false;
    const std::string name = getDeviceName(device);
    return !name.empty() && !nameMarksOwnDevice(name);
}

AudioObjectID findOutputDeviceByUID(const std::string& uid) {
    if (uid.empty()) return 0;
    for (AudioObjectID d : getAudioDeviceIDs())
        if (getDeviceUID(d) == uid && !nameMarksOwnDevice(getDeviceName(d))) return d;
    return 0;
}

AudioObjectID findOutputDeviceByName(const std::string& name) {
    if (name.empty()) return 0;
    AudioObjectID firstPartial = 0;
    for (AudioObjectID d : getAudioDeviceIDs()) {
        const std::string n = getDeviceName(d);
        if (n.empty() || nameMarksOwnDevice(n)) continue;
        if (n == name) return d;
        if (firstPartial == 0 && n.find(name) != std::string::npos) firstPartial = d;
    }
    return firstPartial;
}

AudioObjectID getDefaultOutputDevice() {
    AudioObjectID device = 0;
    return read(kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultOutputDevice), &device) ? device : 0;
}

AudioObjectID pickOutputDevice() {
    const AudioObjectID def = getDefaultOutputDevice();
    if (isUsableOutputDevice(def)) return def;
    for (AudioObjectID d : getAudioDeviceIDs())
        if (isUsableOutputDevice(d)) return d;
    return 0;
}

bool isDefaultOutputOwnVirtualDevice() {
    const AudioObjectID def = getDefaultOutputDevice();
    if (def == kAudioObjectUnknown) return false;
    if (getDeviceUID(def) == rt::kVirtualDeviceUID) return true;
    const std::string name = getDeviceName(def);
    return !name.empty() && nameMarksOwnDevice(name);
}

AudioObjectID findVirtualDevice() {
    const auto devices = getAudioDeviceIDs();
    for (AudioObjectID d : devices)
        if (getDeviceUID(d) == rt::kVirtualDeviceUID) return d;
    for (AudioObjectID d : devices)
        if (nameMarksOwnDevice(getDeviceName(d))) return d;
    return 0;
}

bool getDeviceClockSource(AudioObjectID device, ClockSource* out) {
    if (device == kAudioObjectUnknown) return false;
    ClockSource result;  // the internal clock, for a dead device or an unreadable source
    UInt32 id = 0;
    if (isDeviceAlive(device) && read(device, address(kAudioDevicePropertyClockSource), &id)) {
        result.id = id;
        CFStringRef name = nullptr;
        AudioValueTranslation nameQuery{&id, sizeof id, &name, sizeof name};
        UInt32 size = sizeof nameQuery;
        const auto nameAddress = address(kAudioDevicePropertyClockSourceNameForIDCFString);
        if (AudioObjectGetPropertyData(device, &nameAddress, 0, nullptr, &size, &nameQuery) == kAudioHardwareNoError &&
            name != nullptr) {
            const std::string text = toUtf8(name);
            CFRelease(name);
            // A name too long for the block's field leaves the caller's name as it was.
            if (text.size() > 63 && out != nullptr) result.name = out->name;
            else if (!text.empty()) result.name = text;
        }
        UInt32 kind = 0;
        AudioValueTranslation kindQuery{&id, sizeof id, &kind, sizeof kind};
        size = sizeof kindQuery;
        const auto kindAddress = address(kAudioDevicePropertyClockSourceKindForID);
        if (AudioObjectGetPropertyData(device, &kindAddress, 0, nullptr, &size, &kindQuery) == kAudioHardwareNoError)
            result.kind = kind;
    }
    if (out) *out = result;
    return true;
}

}  // namespace DriverDirectOutputRouterInternal
