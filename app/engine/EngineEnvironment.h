#pragma once
// What the engine client needs from its surroundings, replaceable by tests: the shared-memory
// and semaphore calls (so a test can fail any one of them) and the sleep between the polls of an
// acknowledged request (so a test can step a manual clock instead of waiting).
// Install before use, on the main thread, like every other call of the client.

#include <chrono>
#include <functional>

#include "platform/posix/Ipc.h"

namespace engine {

posix::Ipc& ipc();
// nullptr restores the real calls. The caller keeps `ipc` alive until it is replaced.
void setIpc(posix::Ipc* ipc);

using PollSleep = std::function<void(std::chrono::milliseconds)>;
void pollSleep(std::chrono::milliseconds duration);
// An empty function restores the real sleep.
void setPollSleep(PollSleep sleep);

}  // namespace engine
