#pragma once
// File-tree operations of the driver helper, all relative to open directory descriptors and none
// following a symbolic link: a path component is opened with O_NOFOLLOW and its type checked on
// the descriptor, so a link swapped in between two calls is refused rather than followed.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace driverhelper {

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_ = -1;
};

// Bounds on a bundle tree, so a hostile source cannot make the helper run for ever.
struct TreeLimits {
    int maxDepth = 16;
    std::size_t maxEntries = 10000;
    std::uint64_t maxBytes = 512ull << 20;
};

// Opens the directory `name` inside `dirFd` (or the path `name` when dirFd is AT_FDCWD), never
// through a link in its last component. Invalid with errno set otherwise (ENOTDIR for a link).
Fd openDirectoryNoFollow(int dirFd, const std::string& name);

// Checks that the tree below `dir` holds only directories and regular files (no links,
// devices, sockets or pipes) within `limits`. False with `error` naming the first offender.
bool checkTree(int dir, const TreeLimits& limits, std::string& error);

// The value of "CFBundleIdentifier" in `bundle`/Contents/Info.plist, read without following a
// link; empty when it cannot be read.
std::string bundleIdentifier(int bundle);

// Copies the tree below `from` into the empty directory `to`: each file written, flushed to disk
// (fsync) and given mode 0755 or 0644 after its owner's execute bit; each directory 0755 and
// flushed after its entries. Every entry is checked again as it is opened.
bool copyTree(int from, int to, const TreeLimits& limits, std::string& error);

enum class Removal { Removed, Absent, Failed };
// Removes the entry `name` of `dirFd` and, when it is a directory, everything below it. A link
// is removed as a link: what it points to is never touched.
Removal removeEntry(int dirFd, const std::string& name, std::string& error);

}  // namespace driverhelper
