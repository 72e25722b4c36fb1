/*
 * Carries out one change of the statistics block: it maps the block for this call alone, hands it
 * to the action, unmaps it and posts two semaphores. A mapping that fails is logged by its cause
 * and ends the call before the action or the posts.
 */
#include "app/engine/WriteTransaction.h"

#include <string>

#include "app/engine/EngineEnvironment.h"
#include "app/engine/EngineLog.h"
#include "platform/posix/NamedSemaphore.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/Names.h"

bool MutateRTDirectStats(const RTStatsWriteAction& action) {
    // Calling an empty std::function would throw, so it is turned away before anything is mapped.
    if (!action) return false;

    using posix::SharedMapping;
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    {
        SharedMapping block(engine::ipc());
        const SharedMapping::Options options{.wholeObject = false, .requireOwner = true};
        if (block.map(name, kRTDirectStatsSize, SharedMapping::Access::ReadWrite, options) == nullptr) {
            // errno-style codes are logged only for the open and mmap cases; a size mismatch logs
            // the found and expected sizes instead.
            switch (block.failure()) {
                case SharedMapping::Failure::Open:
                    QUORRA_LOG("[QuorraTone] RT stats mutate failed: shm_open(%s) err=%d", name.c_str(), block.error());
                    break;
                case SharedMapping::Failure::Stat:
                case SharedMapping::Failure::TooShort:
                    QUORRA_LOG("[QuorraTone] RT stats mutate skipped: incompatible shm size=%lld expected=%zu",
                           block.objectSize(), static_cast<std::size_t>(kRTDirectStatsSize));
                    break;
                case SharedMapping::Failure::ForeignOwner:
                    QUORRA_LOG("[QuorraTone] RT stats mutate skipped: shm belongs to another user");
                    break;
                case SharedMapping::Failure::Map:
                case SharedMapping::Failure::None:
                    QUORRA_LOG("[QuorraTone] RT stats mutate failed: mmap err=%d", block.error());
                    break;
            }
            return false;
        }
        // The pointer is valid only during this call, so the action must not keep it.
        action(static_cast<RTDirectStats*>(block.data()));
    }  // unmapped here, before the wake-ups

    // Posted after the stores, so that a woken reader finds the new values. The results of both
    // posts are ignored.
    posix::postByName(engine::ipc(), rt::ipcName(rt::kControlWakeSemName));
    posix::postByName(engine::ipc(), rt::ipcName(rt::kDeviceConfigWakeSemName));
    return true;
}
