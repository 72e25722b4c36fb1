#pragma once
// The process on whose behalf the model serves a call (hog mode is owned by a process). In
// process that is this process; a connection serving another process sets it for its calls.

#include "platform/coreaudio/CoreAudioTypes.h"

namespace audioserver {

SInt32 callerPid();

class ScopedCaller {
public:
    explicit ScopedCaller(SInt32 pid);
    ~ScopedCaller();
    ScopedCaller(const ScopedCaller&) = delete;
    ScopedCaller& operator=(const ScopedCaller&) = delete;

private:
    SInt32 previous_;
};

}  // namespace audioserver
