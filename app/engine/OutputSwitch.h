#pragma once
// Requests that the plug-in play to another real output device. They only write the request; the
// plug-in takes it up on its control pass and echoes it in outputObservedRequestId and the
// output device fields, which the routing policy reads back. Each call logs one line.

#include "platform/coreaudio/CoreAudioTypes.h"

// The device must be listed, have output channels and a UID; its name goes with the request.
bool QuorraToneRTSetOutputDeviceID(AudioObjectID device);
// The first listed device with exactly this UID and output channels.
bool QuorraToneRTSetOutputDeviceUID(const char* uid);
