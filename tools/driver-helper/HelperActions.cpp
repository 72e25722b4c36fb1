#include "tools/driver-helper/HelperActions.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/coreaudio/remote/ServerPeer.h"
#include "platform/coreaudio/remote/Socket.h"

namespace driverhelper {

const char* outcomeName(Outcome o) {
    switch (o) {
    case Outcome::Ok: return "ok";
    case Outcome::Failed: return "failed";
    case Outcome::Skipped: return "skipped";
    case Outcome::Absent: return "absent";
    }
    return "failed";
}

void Report::add(std::string name, Outcome outcome, std::string detail) {
    steps.push_back({std::move(name), outcome, std::move(detail)});
}

bool Report::anyFailed() const {
    for (const auto& s : steps)
        if (s.outcome == Outcome::Failed) return true;
    return false;
}

namespace {

std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes the missing folders of the absolute path `path` (each created 0755, owned by whoever
// runs the helper). Existing components are left as they are: they are checked when opened.
void createMissingFolders(const std::string& path) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string prefix = at == std::string::npos ? path : path.substr(0, at);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return;
        if (at == std::string::npos) return;
    }
}

// A name inside the plug-in folder no other run of the helper uses at the same time.
std::string privateName(const char* what) {
    return std::string(".") + kBundleName + "." + what + "-" + std::to_string(::getpid());
}

// Puts the folder `staging` in place of the installed bundle, in one rename when there is none
// and in one exchange when there is one (a bundle, or anything planted under its name), so the
// plug-in folder never lacks a working copy. What was there ends up under `staging` and is
// removed afterwards.
bool replaceInstalled(int folder, const std::string& staging, std::string& error, bool& hadOld) {
    struct stat st {};
    hadOld = ::fstatat(folder, kBundleName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!hadOld) {
        if (::renameat2(folder, staging.c_str(), folder, kBundleName, RENAME_NOREPLACE) == 0) return true;
        if (errno != EINVAL && errno != ENOSYS) {
            error = why("cannot move the new copy in place");
            return false;
        }
        if (::renameat(folder, staging.c_str(), folder, kBundleName) == 0) return true;
        error = why("cannot move the new copy in place");
        return false;
    }
    if (::renameat2(folder, staging.c_str(), folder, kBundleName, RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
        error = why("cannot exchange the new copy with the installed one");
        return false;
    }
    // A file system without the exchange: the old copy steps aside first, then the new one moves in.
    const std::string aside = privateName("old");
    if (::renameat(folder, kBundleName, folder, aside.c_str()) != 0) {
        error = why("cannot move the installed copy aside");
        return false;
    }
    if (::renameat(folder, staging.c_str(), folder, kBundleName) != 0) {
        error = why("cannot move the new copy in place");
        ::renameat(folder, aside.c_str(), folder, kBundleName);
        return false;
    }
    if (::renameat(folder, aside.c_str(), folder, staging.c_str()) != 0) {
        std::string ignored;
        removeEntry(folder, aside, ignored);
    }
    return true;
}

void removePluginStep(const Settings& s, Report& report, bool create) {
    std::string error;
    const Fd folder = openPluginFolder(s, create, error);
    if (!folder.valid()) {
        if (errno == ENOENT) report.add("plugin-folder", Outcome::Absent, s.pluginFolder);
        else report.add("plugin-folder", Outcome::Failed, error);
        return;
    }
    report.add("plugin-folder", Outcome::Ok, s.pluginFolder);
    switch (removeEntry(folder.get(), kBundleName, error)) {
    case Removal::Removed:
        ::fsync(folder.get());
        report.add("remove-plugin", Outcome::Ok);
        break;
    case Removal::Absent: report.add("remove-plugin", Outcome::Absent); break;
    case Removal::Failed: report.add("remove-plugin", Outcome::Failed, error); break;
    }
}

// Removes each entry from its parent folder (the parent may be reached through links, the entry
// never is); a missing parent or entry is absent, not failed.
void removeEntries(const std::vector<OwnFiles::Entry>& entries, Report& report) {
    for (const auto& e : entries) {
        std::string error;
        const Fd parent = openDirectoryNoFollow(AT_FDCWD, e.parent);
        const Removal r = parent.valid() ? removeEntry(parent.get(), e.name, error) : Removal::Absent;
        report.add(e.step, r == Removal::Failed ? Outcome::Failed : r == Removal::Absent ? Outcome::Absent : Outcome::Ok,
                   r == Removal::Failed ? error : e.parent + "/" + e.name);
    }
}

}  // namespace

Fd openPluginFolder(const Settings& s, bool create, std::string& error) {
    // As root, a folder is only ever used as it is: no link anywhere on its path, made by nobody
    // but root, never created.
    if (s.privileged) {
        char resolved[PATH_MAX];
        if (::realpath(s.pluginFolder.c_str(), resolved) == nullptr || s.pluginFolder != resolved) {
            const int e = errno;
            error = s.pluginFolder + " is missing or reached through a link";
            errno = e == ENOENT ? ENOENT : ENOTDIR;
            return Fd();
        }
    } else if (create) {
        createMissingFolders(s.pluginFolder);
    }
    Fd folder = openDirectoryNoFollow(AT_FDCWD, s.pluginFolder);
    if (!folder.valid()) {
        const int e = errno;
        error = e == ENOTDIR ? s.pluginFolder + " is not a real folder (a link or a file)" : why(s.pluginFolder);
        errno = e;
        return folder;
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = s.pluginFolder + " is not a folder";
        errno = ENOTDIR;
        return Fd();
    }
    if (s.privileged && st.st_uid != 0) {
        error = s.pluginFolder + " belongs to user " + std::to_string(st.st_uid) + ": no root needed to change it";
        errno = EPERM;
        return Fd();
    }
    if (st.st_uid != 0 && st.st_uid != s.user) {
        error = s.pluginFolder + " belongs to user " + std::to_string(st.st_uid) + ", neither root nor the user";
        errno = EPERM;
        return Fd();
    }
    return folder;
}

Report install(const Settings& s, const std::string& source) {
    Report report;
    std::string error;
    const Fd bundle = openDirectoryNoFollow(AT_FDCWD, source);
    if (!bundle.valid()) {
        report.add("check-source", Outcome::Failed, source + " is not a real folder");
        return report;
    }
    if (!checkTree(bundle.get(), s.limits, error)) {
        report.add("check-source", Outcome::Failed, error);
        return report;
    }
    if (const std::string id = bundleIdentifier(bundle.get()); id != kBundleIdentifier) {
        report.add("check-source", Outcome::Failed,
                   id.empty() ? "no readable Contents/Info.plist with a CFBundleIdentifier"
                              : "CFBundleIdentifier is \"" + id + "\", not \"" + kBundleIdentifier + "\"");
        return report;
    }
    report.add("check-source", Outcome::Ok);

    const Fd folder = openPluginFolder(s, true, error);
    if (!folder.valid()) {
        report.add("plugin-folder", Outcome::Failed, error);
        return report;
    }
    report.add("plugin-folder", Outcome::Ok, s.pluginFolder);

    // A staging folder of this run; one left by an earlier run that died goes first.
    const std::string staging = privateName("staging");
    if (removeEntry(folder.get(), staging, error) == Removal::Failed ||
        ::mkdirat(folder.get(), staging.c_str(), 0700) != 0) {
        if (error.empty()) error = why("cannot create " + staging);
        report.add("copy", Outcome::Failed, error);
        return report;
    }
    error.clear();
    {
        const Fd target = openDirectoryNoFollow(folder.get(), staging);
        const bool copied = target.valid() && copyTree(bundle.get(), target.get(), s.limits, error);
        // The source may have changed since it was checked: what goes in place is the staged copy.
        if (copied && bundleIdentifier(target.get()) != kBundleIdentifier)
            error = "the copy's CFBundleIdentifier changed while it was copied";
        if (!copied || !error.empty()) {
            if (error.empty()) error = why("cannot open " + staging);
            std::string ignored;
            removeEntry(folder.get(), staging, ignored);
            report.add("copy", Outcome::Failed, error);
            return report;
        }
    }
    report.add("copy", Outcome::Ok);

    bool hadOld = false;
    if (!replaceInstalled(folder.get(), staging, error, hadOld)) {
        std::string ignored;
        removeEntry(folder.get(), staging, ignored);
        report.add("replace", Outcome::Failed, error);
        return report;
    }
    ::fsync(folder.get());
    report.add("replace", Outcome::Ok, hadOld ? "replaced the installed copy" : "installed");
    if (hadOld) {
        // The new copy is in place: a failure here leaves an unused folder, not a broken plug-in.
        if (removeEntry(folder.get(), staging, error) == Removal::Failed)
            report.add("remove-old", Outcome::Failed, error);
        else
            report.add("remove-old", Outcome::Ok);
        ::fsync(folder.get());
    }
    report.steps.push_back(restartAudioServer(s));
    return report;
}

Report uninstall(const Settings& s) {
    Report report;
    removePluginStep(s, report, false);
    if (report.anyFailed()) return report;
    report.steps.push_back(restartAudioServer(s));
    return report;
}

Report fullUninstall(const Settings& s, const OwnFiles& files) {
    Report report;
    if (!s.userFilesOnly) removePluginStep(s, report, false);
    if (s.privileged) {
        report.add("user-files", Outcome::Skipped, "the user's files are removed by the user's own run");
    } else {
        removeEntries(files.userEntries, report);
        // Input-monitoring trust is not a thing of this system on Linux: nothing to reset.
        report.add("reset-accessibility", Outcome::Skipped, "no accessibility trust to reset on Linux");
        std::fprintf(stderr, "quorra-driver-helper: accessibility reset skipped: no counterpart on Linux\n");
    }
    if (s.userFilesOnly) return report;
    if (files.programEntries.empty()) {
        report.add("remove-program", Outcome::Skipped, files.programSkipReason);
    } else {
        removeEntries(files.programEntries, report);
    }
    report.steps.push_back(restartAudioServer(s));
    return report;
}

Step restartAudioServer(const Settings& s) {
    const std::string name = "restart";
    if (s.socketPath.empty()) return {name, Outcome::Skipped, "no audio server socket given"};
    // A connection held across the signal: its end says the old server has stopped serving.
    const int fd = coreaudio::wire::connectTo(s.socketPath);
    if (fd < 0) return {name, Outcome::Absent, "no audio server answers on " + s.socketPath};
    const Fd held(fd);
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid <= 0)
        return {name, Outcome::Failed, why("cannot identify the audio server")};
    if (peer.uid != s.user)
        return {name, Outcome::Failed,
                "the server on " + s.socketPath + " runs as user " + std::to_string(peer.uid) + ", not as the user"};
    if (::kill(peer.pid, SIGHUP) != 0) return {name, Outcome::Failed, why("cannot signal the audio server")};

    const auto until = std::chrono::steady_clock::now() + s.restartLimit;
    auto left = [&until] {
        return std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    };
    for (bool closed = false; !closed;) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long>(left(), 1000)));
        if (n > 0) {
            char byte;
            const ssize_t r = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            closed = r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR);
        }
        if (!closed && left() == 0) return {name, Outcome::Failed, "the audio server did not stop"};
    }
    for (;;) {
        if (const auto back = coreaudio::wire::audioServerPeer(s.socketPath); back && back->uid == s.user)
            return {name, Outcome::Ok, "the audio server answers again (pid " + std::to_string(back->pid) + ")"};
        if (left() == 0) return {name, Outcome::Failed, "the audio server did not come back"};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace driverhelper
