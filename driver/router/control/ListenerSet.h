#pragma once
// A remembered set of HAL property listeners (object, address) that share one procedure and
// client: each one added is recorded, so it can be removed again whatever happened in between.

#include <utility>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"

namespace driver::router {

using ListenerEntries = std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>>;

inline bool addListener(ListenerEntries& entries, AudioObjectID object, AudioObjectPropertySelector selector,
                        AudioObjectPropertyScope scope, AudioObjectPropertyListenerProc proc, void* client) {
    const AudioObjectPropertyAddress a{selector, scope, kAudioObjectPropertyElementMain};
    if (AudioObjectAddPropertyListener(object, &a, proc, client) != kAudioHardwareNoError) return false;
    entries.emplace_back(object, a);
    return true;
}

// Removes the listeners recorded on `object` (every recorded one when `object` is 0).
inline void removeListeners(ListenerEntries& entries, AudioObjectID object, AudioObjectPropertyListenerProc proc,
                            void* client) {
    std::erase_if(entries, [&](const auto& entry) {
        if (object != kAudioObjectUnknown && entry.first != object) return false;
        AudioObjectRemovePropertyListener(entry.first, &entry.second, proc, client);
        return true;
    });
}

inline bool hasListenersOn(const ListenerEntries& entries, AudioObjectID object) {
    for (const auto& entry : entries)
        if (entry.first == object) return true;
    return false;
}

}  // namespace driver::router
