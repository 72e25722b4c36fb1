/*
 * Answers questions about audio devices for the router: which exist, which can play, which one is
 * our own virtual device, and what clock they use. Failed reads turn into empty strings, 0 or
 * false, so callers need no error codes. The find and pick functions walk the device list and
 * build on the same small checks; nothing is cached, so each call asks the system again and
 * answers can change between calls.
 */
#include "driver/router/output/OutputDeviceQueries.h"

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/CoreFoundation.h"
#include "platform/coreaudio/PropertyReaders.h"
#include "protocol/Names.h"

namespace driver::router {
namespace {

using coreaudio::propertyAddress;
using coreaudio::readScalarProperty;

std::string toUtf8(CFStringRef s) { return coreaudio::cf::utf8String(s).value_or(std::string()); }

std::string readString(AudioObjectID device, AudioObjectPropertySelector selector) {
    // A dead device gives an empty string, the same as a failed read.
    if (device == kAudioObjectUnknown || !isDeviceAlive(device)) return {};
    return coreaudio::readStringProperty(device, selector);
}

}  // namespace

std::vector<AudioObjectID> getAudioDeviceIDs() {
    return coreaudio::readIDListProperty(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
}

bool isDeviceAlive(AudioObjectID device) {
    UInt32 alive = 0;
    // A property that can't be read counts as not alive.
    return device != kAudioObjectUnknown && readScalarProperty(device, propertyAddress(kAudioDevicePropertyDeviceIsAlive), &alive) && alive != 0;
}

std::string getDeviceUID(AudioObjectID device) { return readString(device, kAudioDevicePropertyDeviceUID); }
std::string getDeviceName(AudioObjectID device) { return readString(device, kAudioObjectPropertyName); }

std::uint32_t getOutputChannels(AudioObjectID device) {
    if (device == kAudioObjectUnknown) return 0;
    const auto a = propertyAddress(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(device, &a, 0, nullptr, &size) != kAudioHardwareNoError ||
        size < AudioBufferListSize(0))
        return 0;
    // Rounded up to whole 8-byte words: 25 bytes take 4 words.
    std::vector<std::uint64_t> storage((size + 7) / 8);  // aligned for the list's pointers
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    if (AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, list) != kAudioHardwareNoError) return 0;
    // The second call may return less than was asked for, so the buffers that really fit are
    // worked out from the new size. With an 8-byte header and 16-byte entries, 40 bytes hold 2.
    const UInt32 fits = size < AudioBufferListSize(0)
                            ? 0
                            : static_cast<UInt32>((size - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer));
    std::uint32_t channels = 0;
    // Bounded by both counts, so a list that claims more buffers than it delivered isn't read past
    // its end.
    for (UInt32 i = 0; i < list->mNumberBuffers && i < fits; ++i) channels += list->mBuffers[i].mNumberChannels;
    return channels;
}

// A substring match: any device whose name contains ours is treated as our own.
bool nameMarksOwnDevice(const std::string& name) { return name.find(rt::kVirtualDeviceName) != std::string::npos; }

bool isUsableOutputDevice(AudioObjectID device) {
    if (device == kAudioObjectUnknown || !isDeviceAlive(device) || getOutputChannels(device) == 0) return false;
    const std::string name = getDeviceName(device);
    return !name.empty() && !nameMarksOwnDevice(name);
}

AudioObjectID findOutputDeviceByUID(const std::string& uid) {
    // Dead devices report an empty UID, so an empty search would otherwise match one of them.
    if (uid.empty()) return 0;
    for (AudioObjectID d : getAudioDeviceIDs())
        if (getDeviceUID(d) == uid && !nameMarksOwnDevice(getDeviceName(d))) return d;
    return 0;
}

AudioObjectID findOutputDeviceByName(const std::string& name) {
    // An empty text is found in every name, so without this the first foreign device would be
    // returned.
    if (name.empty()) return 0;
    AudioObjectID firstPartial = 0;
    for (AudioObjectID d : getAudioDeviceIDs()) {
        const std::string n = getDeviceName(d);
        if (n.empty() || nameMarksOwnDevice(n)) continue;
        // An exact name wins even after a partial match: searching "USB" in "USB Audio", "USB"
        // returns the second. Among partial matches the first listed wins.
        if (n == name) return d;
        if (firstPartial == 0 && n.find(name) != std::string::npos) firstPartial = d;
    }
    return firstPartial;
}

AudioObjectID getDefaultOutputDevice() {
    AudioObjectID device = 0;
    return readScalarProperty(kAudioObjectSystemObject, propertyAddress(kAudioHardwarePropertyDefaultOutputDevice), &device) ? device : 0;
}

AudioObjectID pickOutputDevice() {
    const AudioObjectID def = getDefaultOutputDevice();
    // The system default may be our own virtual device, which would feed the output back into
    // itself; it is refused here and the first usable device is taken.
    if (isUsableOutputDevice(def)) return def;
    for (AudioObjectID d : getAudioDeviceIDs())
        if (isUsableOutputDevice(d)) return d;
    return 0;
}

bool isDefaultOutputOwnVirtualDevice() {
    const AudioObjectID def = getDefaultOutputDevice();
    if (def == kAudioObjectUnknown) return false;
    // The UID settles it when it matches; the name is the fallback for a device whose UID differs
    // or can't be read.
    if (getDeviceUID(def) == rt::kVirtualDeviceUID) return true;
    const std::string name = getDeviceName(def);
    return !name.empty() && nameMarksOwnDevice(name);
}

AudioObjectID findVirtualDevice() {
    // One snapshot serves both passes. The UID pass runs over the whole list first, so a name
    // match early in the list can't hide the real UID further on.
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
    if (isDeviceAlive(device) && readScalarProperty(device, propertyAddress(kAudioDevicePropertyClockSource), &id)) {
        result.id = id;
        CFStringRef name = nullptr;
        // The ID goes in and the result comes back through the second pointer, so id and name must
        // outlive the call.
        AudioValueTranslation nameQuery{&id, sizeof id, &name, sizeof name};
        UInt32 size = sizeof nameQuery;
        const auto nameAddress = propertyAddress(kAudioDevicePropertyClockSourceNameForIDCFString);
        if (AudioObjectGetPropertyData(device, &nameAddress, 0, nullptr, &size, &nameQuery) == kAudioHardwareNoError &&
            name != nullptr) {
            const std::string text = toUtf8(name);
            // The string is handed over with a reference the caller owns. Its text was copied just
            // before, so it can go now.
            CFRelease(name);
            // A name too long for the block's field leaves the caller's name as it was.
            if (text.size() > 63 && out != nullptr) result.name = out->name;
            else if (!text.empty()) result.name = text;
        }
        // Asked separately from the name: either query may fail and leave its own default while
        // the other still counts.
        UInt32 kind = 0;
        AudioValueTranslation kindQuery{&id, sizeof id, &kind, sizeof kind};
        size = sizeof kindQuery;
        const auto kindAddress = propertyAddress(kAudioDevicePropertyClockSourceKindForID);
        if (AudioObjectGetPropertyData(device, &kindAddress, 0, nullptr, &size, &kindQuery) == kAudioHardwareNoError)
            result.kind = kind;
    }
    // Written at the end in one go, as the long-name case above still reads the caller's old name
    // from it.
    if (out) *out = result;
    return true;
}

}  // namespace driver::router
