/*
 * Finds out which process and user serve a Unix socket by connecting, reading the peer
 * credentials, then exchanging one hello. The credentials count only once the hello is answered
 * with status 0, and the connection is closed either way. The pid lookup adds a check on the user.
 */
#include "platform/coreaudio/remote/ServerPeer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/coreaudio/remote/Socket.h"

namespace coreaudio::wire {

std::optional<ServerPeer> audioServerPeer(const std::string& socketPath, int replyMillis) {
    const int fd = connectTo(socketPath);
    if (fd < 0) return std::nullopt;
    ucred peer{};
    socklen_t len = sizeof peer;
    // A peer in a pid namespace this process cannot see is reported as pid 0, which is no use to
    // callers.
    bool ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && len == sizeof peer && peer.pid > 0;
    if (ok) {
        // 1500 ms becomes 1 s and 500000 µs. Zero would mean waiting without limit.
        timeval tv{replyMillis / 1000, (replyMillis % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Request hello;
        hello.type = Type::Hello;
        hello.id = static_cast<std::uint64_t>(getpid());
        Header h;
        std::vector<unsigned char> payload;
        std::int32_t status = -1;
        // An expired timeout makes recvmsg fail, which readFrame reports as Closed.
        ok = sendFrame(fd, {0, kVersion, Type::Hello, 0}, encodeRequest(hello)) &&
             readFrame(fd, h, payload) == ReadResult::Ok && h.type == Type::Reply;
        if (ok) {
            Reader r(payload.data(), payload.size());
            ok = r.i32(status) && status == 0;
        }
    }
    close(fd);
    if (!ok) return std::nullopt;
    return ServerPeer{peer.pid, peer.uid};
}

std::optional<pid_t> audioServerPid(const std::string& socketPath, std::optional<uid_t> expectedUser) {
    const auto peer = audioServerPeer(socketPath);
    if (!peer || peer->uid != expectedUser.value_or(getuid())) return std::nullopt;
    return peer->pid;
}

}  // namespace coreaudio::wire
