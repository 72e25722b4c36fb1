#pragma once
// Everything a client of the audio hardware interface includes.

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/CoreFoundation.h"
#include "platform/coreaudio/HostTime.h"
#include "platform/coreaudio/ThreadPolicy.h"
#include "platform/coreaudio/Workgroup.h"
