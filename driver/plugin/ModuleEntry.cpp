// The one symbol the bundle's shared object exports.

#include "driver/plugin/QuorraToneRTEntryPoint.h"

#include <exception>

#include "driver/log/DriverLog.h"
#include "driver/plugin/EntryPoint.h"

aspl::DriverInterface* QuorraToneRTEntryPoint(const char* typeUUID) {
    // Nothing may unwind into the server.
    try {
        return driver::plugin::EntryPoint(typeUUID);
    } catch (const std::exception& e) {
        RT_LOG_WARNING("QuorraToneRT: driver creation failed (%s)", e.what());
    } catch (...) {
        RT_LOG_WARNING("QuorraToneRT: driver creation failed");
    }
    return nullptr;
}
