/*
 * Checks, copies and deletes directory trees by recursing from open directory descriptors, looking
 * up one name at a time. Checking and copying share a single walk: copyLevel visits the entries
 * and copyFile handles the regular files, and a target descriptor of -1 makes both stop short of
 * writing. A Walk passed by reference carries the limits, the running totals and the caller's
 * error string through the recursion. Removal is a separate recursion that empties a folder before
 * unlinking it and applies no limits.
 */
#include "tools/driver-helper/TreeOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/coreaudio/cf/InfoPlist.h"

namespace driverhelper {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// The self-assignment test matters: without it the descriptor would be closed and then stored
// again as if still open.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

namespace {

std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// The names in `dir` except "." and "..", read through a duplicate so `dir` stays usable.
bool listEntries(int dir, std::vector<std::string>& names, std::string& error) {
    // Opening "." creates a new open file description with its own read position, which dup would
    // share. The same folder can therefore be listed again from the start, as when a bundle is
    // checked and then copied.
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) {
        error = why("cannot read a folder");
        return false;
    }
    // On success the stream owns the descriptor and closedir closes it; only a failed fdopendir
    // leaves it to be closed by hand.
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        ::close(copy);
        error = why("cannot read a folder");
        return false;
    }
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return true;
}

// Opens the regular file `name` of `dir` for reading; invalid when it is anything else.
Fd openRegularNoFollow(int dir, const std::string& name, struct stat& st) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; the fstat below then
    // rejects it.
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fd;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Fd();
    }
    return fd;
}

// One instance serves a whole walk, so the limits bound the entire tree and not each folder
// separately.
struct Walk {
    const TreeLimits& limits;
    std::size_t entries = 0;
    std::uint64_t bytes = 0;
    std::string& error;
};

// Reaching a limit is allowed, passing it is not: with maxEntries 10000, entry 10001 fails.
// Folders count as entries but add no bytes, and the root of the walk is not counted.
bool count(Walk& w, const std::string& where, const struct stat& st) {
    if (++w.entries > w.limits.maxEntries) {
        w.error = "more than " + std::to_string(w.limits.maxEntries) + " entries (at " + where + ")";
        return false;
    }
    if (S_ISREG(st.st_mode)) w.bytes += static_cast<std::uint64_t>(st.st_size);
    if (w.bytes > w.limits.maxBytes) {
        w.error = "more than " + std::to_string(w.limits.maxBytes) + " bytes (at " + where + ")";
        return false;
    }
    return true;
}

const char* kindOf(mode_t m) {
    return S_ISLNK(m) ? "a symbolic link" : S_ISSOCK(m) ? "a socket" : S_ISFIFO(m) ? "a pipe"
         : S_ISCHR(m) || S_ISBLK(m) ? "a device" : "not a regular file or folder";
}

bool copyFile(int from, int to, const std::string& name, const std::string& path, Walk& w) {
    struct stat st {};
    const Fd in = openRegularNoFollow(from, name, st);
    if (!in.valid()) {
        w.error = path + " is not a regular file";
        return false;
    }
    // The size comes from the descriptor that will be read, not from the earlier lookup by name.
    if (!count(w, path, st)) return false;
    if (to < 0) return true;  // checking only
    // Only the owner's execute bit survives: 0700 becomes 0755, 0640 becomes 0644, and set-user-ID
    // bits are dropped.
    const mode_t mode = (st.st_mode & S_IXUSR) ? 0755 : 0644;
    // O_EXCL refuses a name that already exists. The file stays private at 0600 until its content
    // is complete.
    const Fd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        w.error = why("cannot create " + path);
        return false;
    }
    char buffer[64 * 1024];
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            w.error = why("cannot read " + path);
            return false;
        }
        if (n == 0) break;
        copied += static_cast<std::uint64_t>(n);
        // Only st_size bytes were added to the total, so copying more would get round maxBytes.
        if (copied > static_cast<std::uint64_t>(st.st_size)) {  // grew while copied
            w.error = path + " changed while it was copied";
            return false;
        }
        // A write may take fewer bytes than asked, so the rest is sent from where it stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t m = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (m < 0 && errno == EINTR) continue;
            if (m < 0) {
                w.error = why("cannot write " + path);
                return false;
            }
            done += m;
        }
    }
    // The final mode is set with fchmod because, unlike a mode given at creation, it is not
    // reduced by the umask.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) {
        w.error = why("cannot finish " + path);
        return false;
    }
    return true;
}

// Walks the tree below `from`, checking every entry, and copies it into `to` unless `to` is -1.
bool copyLevel(int from, int to, const std::string& where, int depth, Walk& w) {
    // The root is depth 1, so with maxDepth 16 a folder 15 levels below it is still walked and one
    // 16 levels below is refused. This also bounds the descriptors held open by the recursion.
    if (depth > w.limits.maxDepth) {
        w.error = "folders nested deeper than " + std::to_string(w.limits.maxDepth) + " (at " + where + ")";
        return false;
    }
    std::vector<std::string> names;
    if (!listEntries(from, names, w.error)) return false;
    for (const auto& name : names) {
        const std::string path = where.empty() ? name : where + "/" + name;
        struct stat st {};
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            w.error = why("cannot examine " + path);
            return false;
        }
        // copyFile counts regular files itself, while folders are counted further down, so no
        // entry is counted twice.
        if (S_ISREG(st.st_mode)) {
            if (!copyFile(from, to, name, path, w)) return false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            w.error = path + " is " + kindOf(st.st_mode);
            return false;
        }
        if (!count(w, path, st)) return false;
        const Fd sub = openDirectoryNoFollow(from, name);
        if (!sub.valid()) {
            w.error = path + " is not a folder";
            return false;
        }
        if (to < 0) {
            if (!copyLevel(sub.get(), -1, path, depth + 1, w)) return false;
            continue;
        }
        if (::mkdirat(to, name.c_str(), 0700) != 0) {
            w.error = why("cannot create " + path);
            return false;
        }
        const Fd target = openDirectoryNoFollow(to, name);
        if (!target.valid() || !copyLevel(sub.get(), target.get(), path, depth + 1, w)) {
            // A failed copyLevel has already set the error; an empty one means that opening the
            // new folder failed, and errno still says why.
            if (w.error.empty()) w.error = why("cannot open " + path);
            return false;
        }
        if (::fchmod(target.get(), 0755) != 0 || ::fsync(target.get()) != 0) {
            w.error = why("cannot finish " + path);
            return false;
        }
    }
    return true;
}

}  // namespace

Fd openDirectoryNoFollow(int dirFd, const std::string& name) {
    Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A link and a plain file then give the same errno, which openPluginFolder tests to word its
    // message.
    if (!fd.valid() && errno == ELOOP) errno = ENOTDIR;
    return fd;
}

bool checkTree(int dir, const TreeLimits& limits, std::string& error) {
    Walk w{limits, 0, 0, error};
    return copyLevel(dir, -1, "", 1, w);
}

std::string bundleIdentifier(int bundle) {
    const Fd contents = openDirectoryNoFollow(bundle, "Contents");
    if (!contents.valid()) return {};
    struct stat st {};
    const Fd plist = openRegularNoFollow(contents.get(), "Info.plist", st);
    // The size is checked before the buffer is allocated; exactly 1048576 bytes is still accepted.
    if (!plist.valid() || st.st_size > (1 << 20)) return {};
    std::string xml(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < xml.size()) {
        const ssize_t n = ::read(plist.get(), xml.data() + got, xml.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // If reading ended early, the unread zero bytes are cut off before parsing.
    xml.resize(got);
    const auto keys = coreaudio::cf::readInfoPlistStrings(xml);
    const auto it = keys.find("CFBundleIdentifier");
    return it == keys.end() ? std::string() : it->second;
}

bool copyTree(int from, int to, const TreeLimits& limits, std::string& error) {
    // The totals start again from zero, so the copy enforces the limits itself even after
    // checkTree has passed.
    Walk w{limits, 0, 0, error};
    if (!copyLevel(from, to, "", 1, w)) return false;
    // copyLevel finishes only the folders below its root, so the root gets its mode and flush
    // here, after everything in it.
    if (::fchmod(to, 0755) != 0 || ::fsync(to) != 0) {
        error = why("cannot finish the copy");
        return false;
    }
    return true;
}

Removal removeEntry(int dirFd, const std::string& name, std::string& error) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Removal::Absent;
        error = why("cannot examine " + name);
        return Removal::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        const Fd sub = openDirectoryNoFollow(dirFd, name);
        if (!sub.valid()) {
            error = why("cannot open " + name);
            return Removal::Failed;
        }
        std::vector<std::string> names;
        if (!listEntries(sub.get(), names, error)) return Removal::Failed;
        // The names were all collected beforehand, so deleting does not disturb a listing in
        // progress. A child that has vanished meanwhile counts as removed.
        for (const auto& child : names) {
            if (removeEntry(sub.get(), child, error) == Removal::Failed) {
                error = name + "/" + error;
                return Removal::Failed;
            }
        }
        // This succeeds only on an empty folder, so an entry added after the listing makes the
        // removal fail.
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
            error = why("cannot remove " + name);
            return Removal::Failed;
        }
        return Removal::Removed;
    }
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
        // The entry disappeared after it was examined, which is reported like one that was never
        // there.
        if (errno == ENOENT) return Removal::Absent;
        error = why("cannot remove " + name);
        return Removal::Failed;
    }
    return Removal::Removed;
}

}  // namespace driverhelper
