/*
 * Moves length-prefixed frames, with optional file descriptors, over Unix stream sockets, and
 * works out the paths the audio server uses. Sending and receiving both loop, because a stream
 * socket may transfer any part of a frame at a time. A false or non-Ok result can leave the stream
 * in the middle of a frame, so the connection cannot carry further frames. The path functions read
 * the environment on each call and keep no state.
 */
#include "platform/coreaudio/remote/Socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace coreaudio::wire {

namespace {

// Characters outside letters, digits, '.', '_' and '-' become '_', so the prefix cannot add a path
// component: "a/b" gives "a_b". Unset gives an empty prefix.
std::string sharedNamePrefix() {
    const char* raw = std::getenv("QUORRATONE_IPC_PREFIX");
    std::string out;
    for (const char* p = raw ? raw : ""; *p; ++p) {
        const char c = *p;
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        out.push_back(safe ? c : '_');
    }
    return out;
}

// Reads exactly n bytes, or returns false on end of stream, error or timeout. Free slots in
// passedFds must hold -1 on entry. Descriptors stored before a failure stay there and are the
// caller's to close.
bool readAll(int fd, void* buf, std::size_t n, std::span<int> passedFds) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        iovec iov{p, n};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
        // Built anew for each recvmsg, which overwrites msg_controllen with the length it
        // received.
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Close-on-exec is set as the descriptors arrive, leaving no moment in which another
        // thread's fork and exec could inherit them.
        const ssize_t got = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            // cmsg_len counts its own header, so that is taken off first: two descriptors leave 8
            // bytes, hence 2.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
                const auto slot = std::find(passedFds.begin(), passedFds.end(), -1);
                // The kernel has already installed the descriptor in this process, so one without
                // a slot would leak unless closed. With an empty span that happens to each of
                // them.
                if (slot != passedFds.end()) *slot = received;
                else close(received);
            }
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::string defaultSocketPath() {
    // A variable that is set but empty counts as unset, here and in the lookups below.
    if (const char* env = std::getenv("QUORRA_AUDIOD_SOCKET"); env && *env) return env;
    std::string dir;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) dir = std::string(xdg) + "/quorratone";
    else dir = "/tmp/quorratone-" + std::to_string(getuid());
    return dir + "/" + sharedNamePrefix() + "audiod.sock";
}

std::string defaultPluginFolder() {
    if (const char* env = std::getenv("QUORRA_AUDIOD_PLUGINS"); env && *env) return env;
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) data = std::string(home) + "/.local/share";
    else data = "/tmp/.local/share";
    return data + "/quorratone/Library/Audio/Plug-Ins/HAL";
}

bool ensurePrivateDirectory(const std::string& dir, std::string& error) {
    std::error_code ec;
    const std::filesystem::path path(dir);
    // The error code is not examined: if a parent is still missing, the mkdir below fails and
    // reports it.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // An existing directory is accepted here and has to pass the same checks as a new one.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // lstat does not follow a symbolic link, so a link in place of the directory is refused even
    // if it points to one.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a directory";
        return false;
    }
    if (st.st_uid != getuid()) {
        error = dir + " belongs to another user";
        return false;
    }
    // Only write bits matter: mode 0755 passes, 0775 is refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = dir + " is writable by other users";
        return false;
    }
    return true;
}

bool sendFrame(int fd, const Header& header, const std::vector<unsigned char>& payload, std::span<const int> passFds) {
    unsigned char head[kHeaderSize];
    Header h = header;
    // The length always comes from the payload; whatever the caller put in header.length is
    // ignored.
    h.length = static_cast<std::uint32_t>(payload.size());
    encodeHeader(h, head);
    iovec iov[2] = {{head, kHeaderSize}, {const_cast<unsigned char*>(payload.data()), payload.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payload.empty() ? 1 : 2;
    // Checked before anything is sent, since control has room for kMaxPassedFds descriptors only.
    if (passFds.size() > kMaxPassedFds) return false;
    if (!passFds.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * passFds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * passFds.size());
        std::memcpy(CMSG_DATA(c), passFds.data(), sizeof(int) * passFds.size());
    }
    std::size_t total = kHeaderSize + payload.size();
    std::size_t sent = 0;
    while (sent < total) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // by default end the process.
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
        if (sent >= total) break;
        // A short write: send the rest without the descriptor, which went with the first byte.
        msg.msg_control = nullptr;
        msg.msg_controllen = 0;
        std::size_t skip = static_cast<std::size_t>(n);
        // Drops the entries that went out whole and trims the one cut short. With entries of 20
        // and 100 bytes and 50 sent, the first goes and the second starts 30 bytes in, with 70
        // left.
        while (skip > 0 && msg.msg_iovlen > 0) {
            if (skip >= msg.msg_iov[0].iov_len) {
                skip -= msg.msg_iov[0].iov_len;
                ++msg.msg_iov;
                --msg.msg_iovlen;
            } else {
                msg.msg_iov[0].iov_base = static_cast<unsigned char*>(msg.msg_iov[0].iov_base) + skip;
                msg.msg_iov[0].iov_len -= skip;
                skip = 0;
            }
        }
    }
    return true;
}

ReadResult readFrame(int fd, Header& header, std::vector<unsigned char>& payload, std::span<int> passedFds) {
    // Marks each slot as free for readAll, which looks for -1.
    std::fill(passedFds.begin(), passedFds.end(), -1);
    unsigned char head[kHeaderSize];
    if (!readAll(fd, head, kHeaderSize, passedFds)) return ReadResult::Closed;
    header = decodeHeader(head);
    // Runs before the resize, so a refused length never causes an allocation. The header is
    // already filled in for the caller, but the payload stays unread in the socket.
    switch (checkHeader(header)) {
        case HeaderCheck::BadVersion: return ReadResult::BadVersion;
        case HeaderCheck::Oversized: return ReadResult::Oversized;
        case HeaderCheck::Ok: break;
    }
    payload.resize(header.length);
    if (header.length > 0 && !readAll(fd, payload.data(), header.length, passedFds)) return ReadResult::Closed;
    return ReadResult::Ok;
}

int connectTo(const std::string& path) {
    sockaddr_un addr{};
    // Leaves room for the terminating null: with the 108-byte sun_path of Linux, 107 characters
    // fit and 108 are refused.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close may change errno, and callers are to see why connect failed.
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace coreaudio::wire
