/*
 * Posted actions and notices sit in one mutex-guarded map ordered by due time, then posting
 * number; takeDue moves the first entry out, and the caller runs it after the lock is released.
 */
#include "audioserver/EventQueue.h"

namespace audioserver {

void EventQueue::post(UInt64 dueHostTicks, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    Item item;
    item.due = dueHostTicks;
    item.action = std::move(action);
    // The sequence number keeps keys unique, so two items due at 100 both stay and come out in
    // posting order.
    items_.emplace(Key{dueHostTicks, sequence_++}, std::move(item));
}

void EventQueue::postNotice(UInt64 dueHostTicks, Notice notice) {
    std::lock_guard lock(mutex_);
    Item item;
    item.due = dueHostTicks;
    item.notice = std::move(notice);
    items_.emplace(Key{dueHostTicks, sequence_++}, std::move(item));
}

std::optional<UInt64> EventQueue::nextDue() const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return items_.begin()->first.due;
}

bool EventQueue::takeDue(UInt64 now, Item& out) {
    std::lock_guard lock(mutex_);
    if (items_.empty() || items_.begin()->first.due > now) return false;
    out = std::move(items_.begin()->second);
    items_.erase(items_.begin());
    return true;
}

void EventQueue::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

}  // namespace audioserver
