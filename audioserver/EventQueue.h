#pragma once
// The model's timeline: actions due at a host time (a rate change taking effect, a scenario
// event) and property notices waiting for delivery. Items run in (due time, order of posting)
// order, always outside the queue's lock and outside the call that posted them.

#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <vector>

#include "audioserver/model/Address.h"

namespace audioserver {

class EventQueue {
public:
    struct Notice {
        AudioObjectID object;
        std::vector<Address> addresses;
    };

    void post(UInt64 dueHostTicks, std::function<void()> action);
    void postNotice(UInt64 dueHostTicks, Notice notice);

    std::optional<UInt64> nextDue() const;

    // Takes the earliest item due at or before `now`. The caller runs it: an action by calling it,
    // a notice by delivering it. False when nothing is due.
    struct Item {
        UInt64 due = 0;
        std::function<void()> action;
        std::optional<Notice> notice;
    };
    bool takeDue(UInt64 now, Item& out);

    void clear();

private:
    struct Key {
        UInt64 due;
        UInt64 sequence;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : sequence < o.sequence; }
    };

    mutable std::mutex mutex_;
    UInt64 sequence_ = 0;
    std::map<Key, Item> items_;
};

}  // namespace audioserver
