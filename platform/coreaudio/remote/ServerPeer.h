#pragma once
// The process of the audio server, found through what it owns: the credentials the kernel
// attached to its listening socket (SO_PEERCRED), never a process name.

#include <sys/types.h>

#include <optional>
#include <string>

namespace coreaudio::wire {

struct ServerPeer {
    pid_t pid = 0;
    uid_t uid = 0;
};

// The process serving on `socketPath` and its user; nullopt when none answers a hello there
// within `replyMillis` (a server that is stopping still takes connections it never answers).
std::optional<ServerPeer> audioServerPeer(const std::string& socketPath, int replyMillis = 1000);

// The pid of the audio server on `socketPath` when it runs as `expectedUser` (this process's
// user by default); nullopt when no server answers or it belongs to someone else.
std::optional<pid_t> audioServerPid(const std::string& socketPath, std::optional<uid_t> expectedUser = std::nullopt);

}  // namespace coreaudio::wire
