#pragma once
// The host's per-plug-in storage. Until the host initialises the driver there is nothing to read
// and writes are lost; every call tests for the host first.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/aspl/Context.h"

namespace aspl {

class Storage {
public:
    explicit Storage(std::shared_ptr<Context> context) : context_(std::move(context)) {}

    const std::shared_ptr<Context>& GetContext() const { return context_; }

    // {value, true} when the key holds an integer.
    std::pair<std::int64_t, bool> ReadInt(const std::string& key) const;
    bool WriteInt(const std::string& key, std::int64_t value);
    // {value, true} when the key holds a string.
    std::pair<std::string, bool> ReadString(const std::string& key) const;
    bool WriteString(const std::string& key, const std::string& value);
    bool Delete(const std::string& key);

private:
    std::shared_ptr<Context> context_;
};

}  // namespace aspl
