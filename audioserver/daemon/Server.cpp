/*
 * Listens on a Unix socket and gives each accepted connection of the same user a ClientSession.
 * start() prepares the path and starts the accept thread, acceptLoop() refuses or admits clients
 * and drops finished sessions, and stop() wakes that thread, joins it and ends the sessions that
 * are left. The mutex guards only the session list, so sessions are destroyed, which joins their
 * threads, after it is released. listenFd_ doubles as the running flag and is -1 before a start
 * and after a stop.
 */
#include "audioserver/daemon/Server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "audioserver/Log.h"
#include "audioserver/daemon/ClientSession.h"
#include "platform/coreaudio/Status.h"
#include "platform/coreaudio/remote/Socket.h"

namespace audioserver {

Server::Server(coreaudio::Backend& system, std::string socketPath) : system_(system), path_(std::move(socketPath)) {}

Server::~Server() { stop(); }

bool Server::start(std::string& error) {
    sockaddr_un addr{};
    // The size test leaves room for the terminating zero that memcpy copies below: with the 108
    // bytes Linux gives sun_path, a path of 107 characters fits and one of 108 is refused.
    if (path_.empty() || path_.size() >= sizeof addr.sun_path) {
        error = "socket path '" + path_ + "' is empty or too long";
        return false;
    }
    const std::string dir = std::filesystem::path(path_).parent_path().string();
    if (!coreaudio::wire::ensurePrivateDirectory(dir.empty() ? "." : dir, error)) return false;
    struct stat st{};
    // lstat does not follow a symbolic link, so a link at the path counts as something other than
    // a socket and is left alone.
    if (lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path_ + " exists and is not a socket";
            return false;
        }
        // A connection that succeeds means a live server owns the path. Only a socket nobody
        // answers on is unlinked, since bind fails while the name exists.
        if (const int probe = coreaudio::wire::connectTo(path_); probe >= 0) {
            close(probe);
            error = "another server is already running on " + path_;
            return false;
        }
        unlink(path_.c_str());  // left behind by a server that did not stop cleanly
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path_.c_str(), 0600) != 0 || listen(listenFd_, 16) != 0) {
        error = "cannot listen on " + path_ + ": " + std::strerror(errno);
        if (listenFd_ >= 0) close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void Server::stop() {
    if (listenFd_ < 0) return;
    const std::uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) shutdown(listenFd_, SHUT_RDWR);
    // The acceptor must be gone before the list is taken, or it could add a session after the swap
    // that nobody would end.
    acceptor_.join();
    std::list<std::unique_ptr<ClientSession>> sessions;
    {
        std::lock_guard lock(mutex_);
        sessions.swap(sessions_);
    }
    sessions.clear();  // each disconnects, removes its registrations and joins
    close(listenFd_);
    close(stopFd_);
    listenFd_ = stopFd_ = -1;
    unlink(path_.c_str());
}

std::size_t Server::clientCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& s : sessions_) n += s->finished() ? 0 : 1;
    return n;
}

std::size_t Server::reapFinished() {
    // Declared before the lock, so it is destroyed after the unlock: joining the finished sessions
    // does not hold up clientCount().
    std::list<std::unique_ptr<ClientSession>> done;
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if ((*it)->finished()) done.splice(done.end(), sessions_, it++);
        else ++it;
    }
    return sessions_.size();
}

void Server::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // The one-second timeout lets finished sessions be reaped while no client connects. An
        // interrupted poll leaves revents at zero and goes round again.
        const int n = poll(fds, 2, 1000);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        reapFinished();
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
            logLine("refused a client of user %u (pid %d): only user %u is served", static_cast<unsigned>(peer.uid),
                    static_cast<int>(peer.pid), static_cast<unsigned>(getuid()));
            close(fd);
            continue;
        }
        if (reapFinished() >= kMaxClients) {
            logLine("refused a client (pid %d): %zu clients are connected already", static_cast<int>(peer.pid),
                    kMaxClients);
            // Answered before its hello is read; a fresh socket takes the frame without blocking.
            std::vector<unsigned char> refusal(sizeof(std::int32_t));
            const std::int32_t status = kAudioHardwareNotReadyError;
            std::memcpy(refusal.data(), &status, sizeof status);
            coreaudio::wire::sendFrame(fd, {0, coreaudio::wire::kVersion, coreaudio::wire::Type::Reply, 0}, refusal);
            close(fd);
            continue;
        }
        auto session = std::make_unique<ClientSession>(system_, fd, peer.pid);
        session->start();
        std::lock_guard lock(mutex_);
        sessions_.push_back(std::move(session));
    }
}

}  // namespace audioserver
