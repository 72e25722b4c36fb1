#pragma once
// Shared by every object of one driver: the tracer, the object-ID dispatcher, and the host
// interface, which arrives only when the server initialises the driver. Storage and
// notifications reach the host through a HostLease; before the host is set, and once it has
// been detached, they do nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/aspl/PluginInterface.h"

namespace aspl {

class Object;

// Receives the kit's own diagnostics; the default writes nothing.
class Tracer {
public:
    virtual ~Tracer() = default;
    virtual void Message(const char* /*text*/) {}
};

// Hands out object IDs and finds objects by ID. IDs start at 2 (1 is the plug-in object).
class Dispatcher {
public:
    std::uint32_t RegisterObject(Object& object);
    void RegisterObjectWithID(Object& object, std::uint32_t id);
    void UnregisterObject(std::uint32_t id);
    Object* FindObject(std::uint32_t id) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, Object*> objects_;
    std::uint32_t nextId_ = 2;
};

struct Context {
    std::shared_ptr<Tracer> tracer = std::make_shared<Tracer>();
    std::shared_ptr<Dispatcher> dispatcher = std::make_shared<Dispatcher>();
    std::atomic<const HostInterface*> host{nullptr};
    // Calls into the host in progress (see HostLease).
    mutable std::atomic<int> hostCalls{0};

    // Stops every further call into the host and waits, up to `bound`, for those in progress, so
    // the host may go away afterwards. False when calls were still running at the bound.
    bool DetachHost(std::chrono::milliseconds bound = std::chrono::milliseconds(2000));
};

// The host for the duration of one call into it; null when there is none. Counted in before the
// host pointer is read (both seq_cst), so DetachHost either sees the call or the call sees no
// host.
class HostLease {
public:
    explicit HostLease(const Context& context) : context_(context) {
        context_.hostCalls.fetch_add(1, std::memory_order_seq_cst);
        host_ = context_.host.load(std::memory_order_seq_cst);
    }
    ~HostLease() { context_.hostCalls.fetch_sub(1, std::memory_order_release); }
    HostLease(const HostLease&) = delete;
    HostLease& operator=(const HostLease&) = delete;

    const HostInterface* get() const { return host_; }

private:
    const Context& context_;
    const HostInterface* host_;
};

}  // namespace aspl
