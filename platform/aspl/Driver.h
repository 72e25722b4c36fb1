#pragma once
// The driver: the C function table the server calls (GetReference), forwarding each entry to the
// plug-in object, a device or the object the call names.
//
// Lifetime: the table the server holds lives in static storage of the kit and outlives every
// driver. Each entry counts itself in and checks that its driver is still there; Shutdown
// detaches the driver from the table, waits (bounded) for the calls already inside, ends IO on
// every device and drops the host. A call that arrives later fails with 'stop' and touches
// nothing, so a host thread still running at process exit cannot reach a destroyed object.

#include <chrono>
#include <memory>

#include "platform/aspl/Context.h"
#include "platform/aspl/Plugin.h"
#include "platform/aspl/PluginInterface.h"
#include "platform/aspl/Storage.h"

namespace aspl {

struct DriverGate;

class Driver {
public:
    Driver(std::shared_ptr<Context> context, std::shared_ptr<Plugin> plugin, std::shared_ptr<Storage> storage = {});
    // Shuts down first (see Shutdown).
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The interface reference the factory returns. The same one for the driver's whole life.
    DriverInterface* GetReference() const;

    // Detaches the table, waits up to `bound` for calls in progress, stops IO and drops the host.
    // Returns false when calls were still running at the bound: the driver must then be kept
    // (leaked) rather than destroyed. Idempotent.
    bool Shutdown(std::chrono::milliseconds bound = std::chrono::milliseconds(2000));

    const std::shared_ptr<Context>& GetContext() const { return context_; }
    const std::shared_ptr<Plugin>& GetPlugin() const { return plugin_; }
    const std::shared_ptr<Storage>& GetStorage() const { return storage_; }

private:
    friend struct DriverEntries;

    std::shared_ptr<Context> context_;
    std::shared_ptr<Plugin> plugin_;
    std::shared_ptr<Storage> storage_;
    DriverGate* gate_;
    bool drained_ = false;
};

}  // namespace aspl
