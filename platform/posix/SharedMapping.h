#pragma once
// Maps an existing shared-memory object that someone else created. The object is checked with
// fstat first: one shorter than the mapping needs is refused, since touching its missing tail
// would raise a bus error.

#include <cstddef>
#include <string>

#include "platform/posix/Ipc.h"

namespace posix {

class SharedMapping {
public:
    enum class Access { ReadOnly, ReadWrite };

    explicit SharedMapping(Ipc& ipc = Ipc::real()) : ipc_(ipc) {}
    ~SharedMapping() { unmap(); }
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Never creates the object. Returns the mapping or nullptr; `error()` tells why
    // (errno of the failed call, or EOVERFLOW when the object is too short).
    void* map(const std::string& name, std::size_t size, Access access);
    void unmap();

    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    int error() const { return error_; }

private:
    Ipc& ipc_;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    int error_ = 0;
};

}  // namespace posix
