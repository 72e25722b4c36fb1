#pragma once
// Property listeners, keyed by (object, address, proc, client data), and their delivery.
//
// deliver() runs on whichever thread the scheduler delivers notices on, never inside the call
// that caused the change. Each listener's call is bracketed by an in-flight count taken under
// the registry's mutex; remove() marks the listener gone under the same mutex and then waits
// (bounded by the callback's own length) until its count is zero, so once remove returns the
// listener is never called again and its owner may be destroyed. A listener removing itself from
// inside its own callback does not wait for itself.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "audioserver/model/Address.h"

namespace audioserver {

class ListenerRegistry {
public:
    // false when the same listener is already registered (it is not added twice).
    bool add(AudioObjectID object, const Address& address, AudioObjectPropertyListenerProc proc, void* clientData);
    // false when no such listener is registered.
    bool remove(AudioObjectID object, const Address& address, AudioObjectPropertyListenerProc proc, void* clientData);

    // Calls every listener of `object` whose address matches one of `changed`, once each, with the
    // changed addresses it matches.
    void deliver(AudioObjectID object, const std::vector<Address>& changed);

    std::size_t size() const;

private:
    struct Entry {
        AudioObjectID object;
        Address address;
        AudioObjectPropertyListenerProc proc;
        void* clientData;
        bool removed = false;
        int inFlight = 0;
    };

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace audioserver
