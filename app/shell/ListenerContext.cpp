/*
 * Keeps a process-wide table from numbers to notice functions, guarded by one mutex. A context
 * adds its entry when built and removes it when destroyed. Delivery looks the number up under the
 * lock and runs the function after releasing it.
 */
#include "app/shell/ListenerContext.h"

#include <map>
#include <memory>
#include <mutex>

namespace shell {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<std::function<void()>>> notices;
    // Starts at 1, so null client data finds no entry.
    std::uintptr_t next = 1;
};

Registry& registry() {
    static auto* r = new Registry;  // never destroyed: a notice may arrive during exit
    return *r;
}

}  // namespace

ListenerContext::ListenerContext(std::function<void()> onNotice) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    token_ = r.next++;
    r.notices.emplace(token_, std::make_shared<std::function<void()>>(std::move(onNotice)));
}

ListenerContext::~ListenerContext() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.notices.erase(token_);
}

void* ListenerContext::clientData() const { return reinterpret_cast<void*>(token_); }

void ListenerContext::deliver(void* clientData) {
    std::shared_ptr<std::function<void()>> notice;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        const auto it = r.notices.find(reinterpret_cast<std::uintptr_t>(clientData));
        if (it == r.notices.end()) return;
        // The copy keeps the function alive, and running it unlocked lets it create or destroy
        // contexts without deadlock.
        notice = it->second;
    }
    (*notice)();
}

}  // namespace shell
