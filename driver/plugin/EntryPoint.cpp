#include "driver/plugin/EntryPoint.h"

#include <strings.h>

#include <cstdlib>
#include <mutex>

#include "driver/plugin/CreateDriverOnly.h"

namespace driver::plugin {

namespace {

std::mutex g_mutex;
std::shared_ptr<aspl::Driver> g_driver;
bool g_releaseRegistered = false;
// A driver that could not be shut down in time stays here: never destroyed under a running call.
std::shared_ptr<aspl::Driver> g_kept;

bool isPluginType(const char* typeUUID) {
    return typeUUID != nullptr && strcasecmp(typeUUID, aspl::kAudioServerPlugInTypeUUID) == 0;
}

void releaseAtExit() { ReleaseDriver(); }

}  // namespace

aspl::DriverInterface* EntryPoint(const char* typeUUID) {
    return EntryPoint(typeUUID, [] { return CreateDriverOnly().driver; });
}

aspl::DriverInterface* EntryPoint(const char* typeUUID, const DriverBuilder& build) {
    if (!isPluginType(typeUUID)) return nullptr;
    std::lock_guard lock(g_mutex);
    if (!g_driver) {
        g_driver = build();  // an exception leaves g_driver empty for the next call
        if (!g_driver) return nullptr;
        if (!g_releaseRegistered) g_releaseRegistered = std::atexit(&releaseAtExit) == 0;
    }
    return g_driver->GetReference();
}

bool HasDriver() {
    std::lock_guard lock(g_mutex);
    return g_driver != nullptr;
}

void ReleaseDriver() {
    std::shared_ptr<aspl::Driver> driver;
    {
        std::lock_guard lock(g_mutex);
        driver = std::move(g_driver);
    }
    if (!driver) return;
    if (!driver->Shutdown()) {
        std::lock_guard lock(g_mutex);
        g_kept = std::move(driver);
    }
}

}  // namespace driver::plugin
