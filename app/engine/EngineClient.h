#pragma once
// The application's whole engine client: the flat QuorraToneRT function family, the device
// queries and the switch requests. Everything here is called on the main thread.

#include "app/engine/DeviceQueries.h"
#include "app/engine/EngineRequests.h"
#include "app/engine/OutputSwitch.h"
#include "app/engine/SettingsApi.h"
#include "app/engine/SpectrumBands.h"
#include "app/engine/StatsReaders.h"
#include "app/engine/StatsSnapshot.h"
#include "app/engine/VirtualBufferPrimer.h"
