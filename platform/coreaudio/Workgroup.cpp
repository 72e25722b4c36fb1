/*
 * Tracks which threads belong to a workgroup. A join sets the thread's own `joined` pointer,
 * raises the member count and writes a token; the matching leave checks that token against the
 * group, the thread and `joined` before undoing all three. Object lifetime is counted separately
 * in `refs`, and cancelling stops later joins but leaves present members in place.
 */
#include "platform/coreaudio/Workgroup.h"

#include <atomic>
#include <string>

#include "platform/coreaudio/InjectedResult.h"

struct os_workgroup_s {
    static constexpr std::uint64_t kMagic = 0x776f726b67727570ull;  // "workgrup"
    std::uint64_t magic = kMagic;
    std::string name;
    std::atomic<long> refs{1};
    std::atomic<int> members{0};
    std::atomic<bool> cancelled{false};
};

namespace {

constexpr std::uint64_t kTokenMagic = 0x6a6f696e746f6b6eull;  // "jointokn"

thread_local os_workgroup_t joined = nullptr;
std::atomic<std::uint64_t> misuse{0};

coreaudio::InjectedResult& joinFaults() {
    static coreaudio::InjectedResult r;
    return r;
}

// The address of a thread_local differs between living threads, so it marks the thread without a
// system call.
std::uint64_t threadTag() { return reinterpret_cast<std::uintptr_t>(&joined); }

}  // namespace

extern "C" {

int os_workgroup_join(os_workgroup_t wg, os_workgroup_join_token_t token) {
    if (!wg || !token) return OS_WORKGROUP_EINVAL;
    int injected = 0;
    if (joinFaults().take(injected)) return injected;
    if (wg->cancelled.load(std::memory_order_acquire)) return OS_WORKGROUP_EINVAL;
    // One membership per thread, even for the same workgroup; the token stays untouched, so it
    // gives no right to leave.
    if (joined) return OS_WORKGROUP_EALREADY;
    joined = wg;
    // Membership takes no reference on the group, so the caller must hold one until the leave,
    // which still touches the member count.
    wg->members.fetch_add(1, std::memory_order_relaxed);
    token->opaque[0] = kTokenMagic;
    token->opaque[1] = reinterpret_cast<std::uintptr_t>(wg);
    token->opaque[2] = threadTag();
    token->opaque[3] = 0;
    return 0;
}

void os_workgroup_leave(os_workgroup_t wg, os_workgroup_join_token_t token) {
    const bool names = wg && token && token->opaque[0] == kTokenMagic &&
                       token->opaque[1] == reinterpret_cast<std::uintptr_t>(wg) && token->opaque[2] == threadTag() &&
                       joined == wg;
    if (!names) {
        misuse.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    joined = nullptr;
    // Spends the token: a second leave with it fails the check and counts as misuse.
    token->opaque[0] = 0;
    wg->members.fetch_sub(1, std::memory_order_relaxed);
}

void* os_retain(void* object) {
    auto* wg = static_cast<os_workgroup_t>(object);
    if (wg && wg->magic == os_workgroup_s::kMagic) wg->refs.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void os_release(void* object) {
    auto* wg = static_cast<os_workgroup_t>(object);
    if (!wg || wg->magic != os_workgroup_s::kMagic) return;
    if (wg->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        wg->magic = 0;
        delete wg;
    }
}

void os_workgroup_cancel(os_workgroup_t wg) {
    if (wg) wg->cancelled.store(true, std::memory_order_release);
}

// Null reads as cancelled, in line with join, which refuses both with the same result.
bool os_workgroup_testcancel(os_workgroup_t wg) { return !wg || wg->cancelled.load(std::memory_order_acquire); }

}  // extern "C"

namespace coreaudio {

os_workgroup_t createWorkgroup(const char* name) {
    auto* wg = new os_workgroup_s;
    wg->name = name ? name : "";
    return wg;
}

int workgroupMemberCount(os_workgroup_t wg) { return wg ? wg->members.load(std::memory_order_relaxed) : 0; }
long workgroupRetainCount(os_workgroup_t wg) { return wg ? wg->refs.load(std::memory_order_relaxed) : 0; }
std::uint64_t workgroupMisuseCount() { return misuse.load(std::memory_order_relaxed); }
void injectWorkgroupJoinResult(int result, std::uint32_t times) { joinFaults().arm(result, times); }
os_workgroup_t currentThreadWorkgroup() { return joined; }

}  // namespace coreaudio
