#pragma once
// The test services an application delegate needs for the driver actions, on a stepped run loop
// of their own clock.

#include <string>

#include "platform/app/MapDefaults.h"
#include "platform/app/SteppedRunLoop.h"
#include "platform/app/TestServices.h"

namespace driverinstalltest {

struct DelegateServices {
    platform::app::Services services(const std::string& bundle) {
        return {loop, defaults, sleepWake, statusItem, screens, eventTap, alerts, bundle, "en"};
    }

    platform::ManualClock clock;
    platform::app::SteppedRunLoop loop{clock};
    platform::app::MemoryDefaults defaults;
    platform::app::InjectedSleepWake sleepWake;
    platform::app::StatusItemModel statusItem;
    platform::app::ScreenList screens;
    platform::app::InjectedEventTap eventTap;
    platform::app::ScriptedAlerts alerts;
};

}  // namespace driverinstalltest
