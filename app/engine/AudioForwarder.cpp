#include "app/engine/AudioForwarder.h"

#include "app/engine/EngineEnvironment.h"
#include "protocol/RTDirectStats.h"

// Never destroyed: the attachment lives until the process exits; nothing detaches it at
// termination.
AudioForwarder& AudioForwarder::shared() {
    static AudioForwarder* const instance = new AudioForwarder;
    return *instance;
}

bool AudioForwarder::AttachStatsSharedMemory(const char* name) {
    if (stats_) return true;
    if (name == nullptr) return false;
    auto mapping = std::make_unique<posix::SharedMapping>(engine::ipc());
    const posix::SharedMapping::Options options{.wholeObject = true, .requireOwner = true};
    if (mapping->map(name, kRTDirectStatsSize, posix::SharedMapping::Access::ReadOnly, options) == nullptr)
        return false;
    stats_ = std::move(mapping);
    return true;
}

void AudioForwarder::DetachStatsSharedMemory() { stats_.reset(); }
