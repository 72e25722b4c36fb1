#pragma once
// The plug-in's factory, behind the exported QuorraToneRTEntryPoint.
//
// The driver is built once per process, on the first call that asks for the plug-in type; a
// build that throws leaves the next call to try again. Every accepted call returns the same
// reference. The driver is released when the process exits (or the bundle is unloaded): the
// table is closed first, so a host thread still calling in gets an error instead of a destroyed
// object.

#include <functional>
#include <memory>

#include "platform/aspl/Driver.h"

namespace driver::plugin {

using DriverBuilder = std::function<std::shared_ptr<aspl::Driver>()>;

// Null for a null or any other type UUID (compared without regard to case).
aspl::DriverInterface* EntryPoint(const char* typeUUID);
aspl::DriverInterface* EntryPoint(const char* typeUUID, const DriverBuilder& build);

// Whether the process's driver has been built (and not yet released).
bool HasDriver();

// Shuts the driver down and destroys it; one whose calls do not drain in time is kept instead.
void ReleaseDriver();

}  // namespace driver::plugin
