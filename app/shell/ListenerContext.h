#pragma once
// Client data of a hardware-interface listener that can never dangle: the listener is handed a
// number, and the callback looks the number up. Once the owner is gone the lookup finds nothing,
// so a notice still in flight on another thread does nothing.

#include <cstdint>
#include <functional>

namespace shell {

class ListenerContext {
public:
    // `onNotice` runs on the notifying thread; it should only hop to the main thread.
    explicit ListenerContext(std::function<void()> onNotice);
    ~ListenerContext();
    ListenerContext(const ListenerContext&) = delete;
    ListenerContext& operator=(const ListenerContext&) = delete;

    void* clientData() const;
    // Runs the notice of the context `clientData` names, when it still exists.
    static void deliver(void* clientData);

private:
    std::uintptr_t token_;
};

}  // namespace shell
