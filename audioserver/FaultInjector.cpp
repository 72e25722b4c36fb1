/*
 * Rules sit in a list with their own counters, and check() runs a call past all of them under one
 * lock, so concurrent calls can't both claim a rule's last failure.
 */
#include "audioserver/FaultInjector.h"

#include <algorithm>

namespace audioserver {

int FaultInjector::add(const FaultRule& rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back({nextId_, rule});
    return nextId_++;
}

void FaultInjector::remove(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(rules_, [&](const Active& a) { return a.id == id; });
}

void FaultInjector::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::optional<OSStatus> FaultInjector::check(Call call, AudioObjectID object, const AudioObjectPropertyAddress* address) {
    std::lock_guard lock(mutex_);
    std::optional<OSStatus> result;
    for (auto& a : rules_) {
        const FaultRule& r = a.rule;
        if (r.call != call) continue;
        if (r.object != kAudioObjectUnknown && r.object != object) continue;
        // A rule that names a selector or scope never matches a call made with a null address.
        if (r.selector != kAudioObjectPropertySelectorWildcard && (!address || address->mSelector != r.selector)) continue;
        if (r.scope != kAudioObjectPropertyScopeWildcard && (!address || address->mScope != r.scope)) continue;
        // With skip 2 and times 1, the first two matches pass, the third fails and the fourth
        // passes.
        const UInt32 n = a.seen++;
        if (n < r.skip) continue;
        if (r.times != FaultRule::kForever && a.failed >= r.times) continue;
        ++a.failed;
        // The earliest added rule gives the status; later matches still use up one of their
        // failures.
        if (!result) result = r.status;
    }
    if (result) ++injected_;
    return result;
}

UInt32 FaultInjector::injected() const {
    std::lock_guard lock(mutex_);
    return injected_;
}

}  // namespace audioserver
