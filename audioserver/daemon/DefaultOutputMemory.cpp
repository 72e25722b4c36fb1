/*
 * Keeps the default output device across runs by storing its UID in a small text file.
 * Construction sets the stored device as the default if it is present, then listens for changes;
 * the listener and the constructor both end in store(), which writes the current default's UID.
 * The UID is stored because a device's object id need not be the same in the next run.
 */
#include "audioserver/daemon/DefaultOutputMemory.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/coreaudio/PropertyReaders.h"

namespace audioserver {
namespace {

const AudioObjectPropertyAddress kDefaultOutput =
    coreaudio::propertyAddress(kAudioHardwarePropertyDefaultOutputDevice);

// Searches the devices present now; kAudioObjectUnknown means that none has this UID.
AudioObjectID deviceWithUID(const std::string& uid) {
    for (AudioObjectID id : coreaudio::readIDListProperty(kAudioObjectSystemObject, kAudioHardwarePropertyDevices))
        if (coreaudio::readStringProperty(id, kAudioDevicePropertyDeviceUID) == uid) return id;
    return kAudioObjectUnknown;
}

}  // namespace

DefaultOutputMemory::DefaultOutputMemory(std::string file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::string uid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!uid.empty() && (uid.back() == '\n' || uid.back() == '\r')) uid.pop_back();
    // A missing or empty file leaves uid empty, and text over 512 bytes is not taken for a UID;
    // both skip the restore.
    if (!uid.empty() && uid.size() <= 512) {
        AudioObjectID device = deviceWithUID(uid);
        if (device != kAudioObjectUnknown)
            restored_ = AudioObjectSetPropertyData(kAudioObjectSystemObject, &kDefaultOutput, 0, nullptr,
                                                   sizeof device, &device) == kAudioHardwareNoError;
    }
    listening_ = AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDefaultOutput, &changed, this) ==
                 kAudioHardwareNoError;
    // Comes after the listener is added: an earlier change is read here, a later one is reported
    // by the listener.
    store();
}

DefaultOutputMemory::~DefaultOutputMemory() {
    // The listener holds a pointer to this object, so it must not outlive it.
    if (listening_) AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDefaultOutput, &changed, this);
}

OSStatus DefaultOutputMemory::changed(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* self) {
    static_cast<const DefaultOutputMemory*>(self)->store();
    return kAudioHardwareNoError;
}

// Written aside and renamed over the file, so a crash mid-write leaves the last choice whole.
void DefaultOutputMemory::store() const {
    AudioObjectID device = kAudioObjectUnknown;
    if (!coreaudio::readScalarProperty(kAudioObjectSystemObject, kDefaultOutput, &device) ||
        device == kAudioObjectUnknown)
        return;
    const std::string uid = coreaudio::readStringProperty(device, kAudioDevicePropertyDeviceUID);
    // Without a readable UID the file keeps the last known choice.
    if (uid.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file_).parent_path(), ec);
    const std::string aside = file_ + ".new";
    {
        // The inner scope closes the stream, and so flushes it, before the rename.
        std::ofstream out(aside, std::ios::trunc);
        out << uid << '\n';
        if (!out) return;
    }
    std::filesystem::rename(aside, file_, ec);
}

}  // namespace audioserver
