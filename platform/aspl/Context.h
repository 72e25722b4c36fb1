#pragma once
// Shared by every object of one driver: the tracer, the object-ID dispatcher, and the host
// interface, which arrives only when the server initialises the driver. Storage and
// notifications test the host pointer first; before it is set they do nothing.

#include <atomic>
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
};

}  // namespace aspl
