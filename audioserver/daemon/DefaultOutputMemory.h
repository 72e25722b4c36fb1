#pragma once
// The daemon keeps the default output device across its restarts, as an audio server keeps the
// user's choice: the device's UID is written to a file in its storage folder whenever the
// default output changes, and a server that starts again (a restart, a new run on the same
// storage) makes that device the default again once its plug-ins have loaded, if it exists.

#include <string>

#include "platform/coreaudio/AudioHardware.h"

namespace audioserver {

class DefaultOutputMemory {
public:
    // `file`: where the UID is kept. Restores the stored default, then follows every change.
    explicit DefaultOutputMemory(std::string file);
    ~DefaultOutputMemory();
    DefaultOutputMemory(const DefaultOutputMemory&) = delete;
    DefaultOutputMemory& operator=(const DefaultOutputMemory&) = delete;

    // True when a stored device was found and made the default.
    bool restored() const { return restored_; }

private:
    static OSStatus changed(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* self);
    void store() const;

    std::string file_;
    bool restored_ = false;
    bool listening_ = false;
};

}  // namespace audioserver
