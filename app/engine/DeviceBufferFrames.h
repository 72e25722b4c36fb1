#pragma once
// The virtual device's IO buffer size, set on the device itself (the buffer-size setter and the
// buffer primer both do this).

#include "platform/coreaudio/CoreAudio.h"

namespace engine {

// Sets 'fsiz' in the output, input and global scopes; every scope is attempted whatever the
// earlier ones gave. True when any of them took it.
bool setDeviceBufferFrames(AudioObjectID device, UInt32 frames);

}  // namespace engine
