#pragma once
// Faults injected into the calls of the hardware interface: "the Nth matching call fails with
// this status", "the next two Starts fail", "this property never reads". A rule matches a call
// kind and, optionally, an object and a property selector and scope. A failed call has no
// effect; the caller only sees the status.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/coreaudio/Selectors.h"
#include "platform/coreaudio/Status.h"

namespace audioserver {

enum class Call {
    GetPropertyDataSize,
    GetPropertyData,
    SetPropertyData,
    HasProperty,          // a fault makes it answer false
    IsPropertySettable,
    AddPropertyListener,
    RemovePropertyListener,
    CreateIOProcID,
    DestroyIOProcID,
    StartIO,
    StopIO,
};

struct FaultRule {
    static constexpr UInt32 kForever = 0xFFFFFFFF;

    Call call = Call::GetPropertyData;
    AudioObjectID object = kAudioObjectUnknown;                          // any object
    AudioObjectPropertySelector selector = kAudioObjectPropertySelectorWildcard;
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeWildcard;
    OSStatus status = kAudioHardwareUnspecifiedError;
    UInt32 skip = 0;   // matching calls that pass before the first failure (the Nth call: skip N-1)
    UInt32 times = 1;  // failures, then the rule is spent; kForever never ends
};

class FaultInjector {
public:
    // Returns an id for remove().
    int add(const FaultRule& rule);
    void remove(int id);
    void clear();

    // The status this call must fail with, if a rule says so. Counts the call against every rule
    // it matches.
    std::optional<OSStatus> check(Call call, AudioObjectID object, const AudioObjectPropertyAddress* address);

    // Calls that failed because of a rule (all rules, ever).
    UInt32 injected() const;

private:
    struct Active {
        int id;
        FaultRule rule;
        UInt32 seen = 0;
        UInt32 failed = 0;
    };

    mutable std::mutex mutex_;
    std::vector<Active> rules_;
    int nextId_ = 1;
    UInt32 injected_ = 0;
};

}  // namespace audioserver
