/*
 * Keeps two process-wide overrides, one for the IPC calls and one for the poll sleep; while an
 * override is null or empty, the real calls or a real thread sleep serve instead.
 */
#include "app/engine/EngineEnvironment.h"

#include <thread>
#include <utility>

namespace engine {
namespace {

posix::Ipc* installedIpc = nullptr;
PollSleep installedSleep;

}  // namespace

posix::Ipc& ipc() { return installedIpc != nullptr ? *installedIpc : posix::Ipc::real(); }

void setIpc(posix::Ipc* replacement) { installedIpc = replacement; }

void pollSleep(std::chrono::milliseconds duration) {
    if (installedSleep)
        installedSleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

void setPollSleep(PollSleep sleep) { installedSleep = std::move(sleep); }

}  // namespace engine
