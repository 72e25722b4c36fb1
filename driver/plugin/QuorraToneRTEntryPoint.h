#pragma once
// The factory the bundle's shared object exports (aspl::FactoryFunction): the driver for the
// audio server plug-in type, null for any other type.

#include "platform/aspl/PluginInterface.h"

extern "C" __attribute__((visibility("default"))) aspl::DriverInterface* QuorraToneRTEntryPoint(const char* typeUUID);
