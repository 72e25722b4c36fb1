/*
 * Keeps a mutex-guarded table of raw object pointers by ID, and detaches the host by clearing its
 * pointer and then waiting for counted calls to end.
 */
#include "platform/aspl/Context.h"

#include <thread>

namespace aspl {

std::uint32_t Dispatcher::RegisterObject(Object& object) {
    // The loop skips IDs already in the table, and 0 and 1 should the counter wrap.
    std::lock_guard lock(mutex_);
    while (objects_.count(nextId_) != 0 || nextId_ < 2) ++nextId_;
    const std::uint32_t id = nextId_++;
    objects_[id] = &object;
    return id;
}

void Dispatcher::RegisterObjectWithID(Object& object, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    objects_[id] = &object;
}

void Dispatcher::UnregisterObject(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    objects_.erase(id);
}

Object* Dispatcher::FindObject(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second;
}

bool Context::DetachHost(std::chrono::milliseconds bound) {
    // Cleared before the count is read, so a lease counted later finds no host.
    host.store(nullptr, std::memory_order_seq_cst);
    // Bounded by a count of short sleeps (no clock read: a manual clock may stand still).
    for (long long i = 0; hostCalls.load(std::memory_order_seq_cst) != 0; ++i) {
        if (i >= bound.count()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace aspl
