/*
 * Keeps the device list, the default output and the plug-in ids behind one mutex and answers
 * property reads from them. Adding, removing, writing and setting by hand meet in setDefaultLocked
 * when the default moves, so its change notice comes from one place. Methods ending in Locked
 * expect the caller to hold mutex_, which is not recursive, so they must not call the public
 * methods that lock it.
 */
#include "audioserver/model/SystemObject.h"

#include <algorithm>
#include <cstring>

namespace audioserver {
namespace {

constexpr AudioObject::Property kSystemProperties[] = {
    {kAudioObjectPropertyName, kGlobal, false},
    {kAudioHardwarePropertyDevices, kGlobal, false},
    {kAudioHardwarePropertyDefaultOutputDevice, kGlobal, true},
    {kAudioHardwarePropertyPlugInList, kGlobal, false},
};

}  // namespace

SystemObject::SystemObject(ObjectContext& context) : AudioObject(kAudioSystemObjectClassID, context) {}

std::span<const AudioObject::Property> SystemObject::properties() const { return kSystemProperties; }

void SystemObject::addDevice(std::shared_ptr<Device> device) {
    std::lock_guard lock(mutex_);
    // Read before the move on the next line leaves the pointer empty; for the same reason the id
    // below comes from devices_.back().
    const bool output = device->hasOutput();
    devices_.push_back(std::move(device));
    changed(kAudioHardwarePropertyDevices);
    if (defaultOutput_ == kAudioObjectUnknown && output) setDefaultLocked(devices_.back()->id());
}

void SystemObject::removeDevice(AudioObjectID device) {
    std::lock_guard lock(mutex_);
    const auto before = devices_.size();
    std::erase_if(devices_, [&](const auto& d) { return d->id() == device; });
    // An id that is not in the list changes nothing and raises no notice.
    if (devices_.size() == before) return;
    changed(kAudioHardwarePropertyDevices);
    // Runs after the erase, so the search for a successor cannot pick the device being removed.
    if (defaultOutput_ == device) setDefaultLocked(firstOutputLocked());
}

void SystemObject::setDefaultOutputByHand(AudioObjectID device) {
    std::lock_guard lock(mutex_);
    setDefaultLocked(device);
}

AudioObjectID SystemObject::defaultOutput() const {
    std::lock_guard lock(mutex_);
    return defaultOutput_;
}

std::vector<std::shared_ptr<Device>> SystemObject::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

void SystemObject::addPlugIn(AudioObjectID plugIn) {
    std::lock_guard lock(mutex_);
    plugIns_.push_back(plugIn);
    changed(kAudioHardwarePropertyPlugInList);
}

void SystemObject::removePlugIn(AudioObjectID plugIn) {
    std::lock_guard lock(mutex_);
    if (std::erase(plugIns_, plugIn)) changed(kAudioHardwarePropertyPlugInList);
}

void SystemObject::setDefaultLocked(AudioObjectID device) {
    // Setting the current default again raises no notice.
    if (device == defaultOutput_) return;
    defaultOutput_ = device;
    changed(kAudioHardwarePropertyDefaultOutputDevice);
}

// Takes the first match in list order, so the device added earliest wins. With no living output
// device it returns kAudioObjectUnknown, which lets the next addDevice of an output device fill
// the default.
AudioObjectID SystemObject::firstOutputLocked() const {
    for (const auto& d : devices_)
        if (d->alive() && d->hasOutput()) return d->id();
    return kAudioObjectUnknown;
}

OSStatus SystemObject::read(const Address& address, UInt32, PropertyValue& out) const {
    std::lock_guard lock(mutex_);
    switch (address.mSelector) {
        case kAudioObjectPropertyName:
            out = PropertyValue::string("Audio System");
            return kAudioHardwareNoError;
        case kAudioHardwarePropertyDevices: {
            std::vector<AudioObjectID> ids;
            for (const auto& d : devices_) ids.push_back(d->id());
            out = PropertyValue::list(ids);
            return kAudioHardwareNoError;
        }
        case kAudioHardwarePropertyDefaultOutputDevice:
            out = PropertyValue::scalar(defaultOutput_);
            return kAudioHardwareNoError;
        case kAudioHardwarePropertyPlugInList:
            out = PropertyValue::list(plugIns_);
            return kAudioHardwareNoError;
        default:
            return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus SystemObject::write(const Address& address, UInt32 size, const void* data) {
    if (address.mSelector != kAudioHardwarePropertyDefaultOutputDevice) return kAudioHardwareIllegalOperationError;
    // The size is checked before the copy so that memcpy reads exactly one id. Copying, rather
    // than casting the pointer, also works when data is not aligned for an AudioObjectID.
    if (size != sizeof(AudioObjectID)) return kAudioHardwareBadPropertySizeError;
    AudioObjectID target;
    std::memcpy(&target, data, sizeof target);
    std::lock_guard lock(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->id() == target; });
    if (it == devices_.end()) return kAudioHardwareBadDeviceError;
    // A listed device can still be refused: one that is no longer alive, or that has inputs but no
    // output, leaves the default as it was.
    if (!(*it)->alive() || !(*it)->hasOutput()) return kAudioHardwareIllegalOperationError;
    setDefaultLocked(target);
    return kAudioHardwareNoError;
}

}  // namespace audioserver
