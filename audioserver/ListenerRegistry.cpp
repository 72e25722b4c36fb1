/*
 * Entries are held by shared pointer, so deliver() can pick the matching ones under the lock and
 * call them without it. It raises an entry's in-flight count around the callback, and remove()
 * flags the entry and waits on the condition variable for that count to reach zero. A thread-local
 * pointer to the entry being called tells remove() that it runs inside that very callback.
 */
#include "audioserver/ListenerRegistry.h"

#include <algorithm>

namespace audioserver {
namespace {
thread_local const void* deliveringEntry = nullptr;
}

bool ListenerRegistry::add(AudioObjectID object, const Address& address, AudioObjectPropertyListenerProc proc,
                           void* clientData) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e->object == object && e->address == address && e->proc == proc && e->clientData == clientData) return false;
    entries_.push_back(std::make_shared<Entry>(Entry{object, address, proc, clientData}));
    return true;
}

bool ListenerRegistry::remove(AudioObjectID object, const Address& address, AudioObjectPropertyListenerProc proc,
                              void* clientData) {
    std::unique_lock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
        return e->object == object && e->address == address && e->proc == proc && e->clientData == clientData;
    });
    if (it == entries_.end()) return false;
    // Keeps the entry alive through the wait below, once the list has let go of it.
    std::shared_ptr<Entry> entry = *it;
    entries_.erase(it);
    entry->removed = true;
    // Inside its own callback the count can't fall to zero until that callback returns, so waiting
    // there would never end.
    if (deliveringEntry != entry.get()) idle_.wait(lock, [&] { return entry->inFlight == 0; });
    return true;
}

void ListenerRegistry::deliver(AudioObjectID object, const std::vector<Address>& changed) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e->object == object &&
                std::any_of(changed.begin(), changed.end(), [&](const Address& a) { return matches(e->address, a); }))
                targets.push_back(e);
    }
    std::vector<Address> heard;
    for (const auto& e : targets) {
        {
            std::lock_guard lock(mutex_);
            // Flag and count are handled under one lock, so remove() either stops the call here or
            // sees the count and waits.
            if (e->removed) continue;
            ++e->inFlight;
        }
        heard.clear();
        for (const Address& a : changed)
            if (matches(e->address, a)) heard.push_back(a);
        deliveringEntry = e.get();
        e->proc(object, static_cast<UInt32>(heard.size()), heard.data(), e->clientData);
        deliveringEntry = nullptr;
        {
            std::lock_guard lock(mutex_);
            --e->inFlight;
        }
        idle_.notify_all();
    }
}

std::size_t ListenerRegistry::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace audioserver
