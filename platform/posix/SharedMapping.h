#pragma once
// Maps an existing shared-memory object that someone else created. The object is checked with
// fstat first: one shorter than the mapping needs is refused, since touching its missing tail
// would raise a bus error.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/posix/Ipc.h"

namespace posix {

class SharedMapping {
public:
    enum class Access { ReadOnly, ReadWrite };

    struct Options {
        // Map the object's whole size (which must still be at least `size`) instead of `size`.
        bool wholeObject = false;
        // Refuse an object that belongs to another user (error EPERM).
        bool requireOwner = false;
    };

    // The step at which the last map() stopped.
    enum class Failure { None, Open, Stat, TooShort, ForeignOwner, Map };

    explicit SharedMapping(Ipc& ipc = Ipc::real()) : ipc_(ipc) {}
    ~SharedMapping() { unmap(); }
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Never creates the object. Returns the mapping or nullptr; `error()` tells why
    // (errno of the failed call, or EOVERFLOW when the object is too short).
    void* map(const std::string& name, std::size_t size, Access access);
    void* map(const std::string& name, std::size_t size, Access access, Options options);
    void unmap();

    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    int error() const { return error_; }
    Failure failure() const { return failure_; }
    // What the last fstat of map() saw (0 when it did not get that far): the object's size and
    // its identity, which tells a replaced object from the one still mapped.
    long long objectSize() const { return objectSize_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

private:
    void* fail(Failure failure, int error);

    Ipc& ipc_;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    int error_ = 0;
    Failure failure_ = Failure::None;
    long long objectSize_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace posix
