#pragma once
// What an object of the model needs from the system that holds it: the time, a way to say which
// of its properties changed (delivered later to listeners, never inside the caller's call), and a
// way to run something at a later host time.

#include <functional>
#include <vector>

#include "audioserver/model/Address.h"

namespace audioserver {

class ObjectContext {
public:
    virtual ~ObjectContext() = default;
    virtual UInt64 nowHostTicks() const = 0;
    virtual UInt64 nanosToTicks(UInt64 nanos) const = 0;
    virtual void propertiesChanged(AudioObjectID object, std::vector<Address> addresses) = 0;
    virtual void runAt(UInt64 hostTicks, std::function<void()> action) = 0;
    // An object's IO state changed (a device started or stopped): the scheduler looks again.
    virtual void ioStateChanged() = 0;
};

}  // namespace audioserver
