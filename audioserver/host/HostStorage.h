#pragma once
// The host's per-plug-in storage: integers and UTF-8 strings by key, kept in one JSON file that
// is written atomically (temporary file, fsync, rename) after every change, and loaded at start.
// A file that cannot be read or parsed starts empty and is replaced on the next write.
// Keys and strings come from the plug-in and may be any bytes: each byte that is not part of a
// well-formed UTF-8 character is kept as U+FFFD, in memory as in the file, so a read gives the
// same before and after a restart. Valid UTF-8 is kept exactly. Nothing here throws on content.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace audioserver {

class HostStorage {
public:
    using Value = std::variant<std::int64_t, std::string>;

    // Empty path: memory only.
    explicit HostStorage(std::string path = {});

    std::optional<std::int64_t> readInt(const std::string& key) const;
    std::optional<std::string> readString(const std::string& key) const;
    bool writeInt(const std::string& key, std::int64_t value);
    bool writeString(const std::string& key, const std::string& value);
    bool erase(const std::string& key);

    std::size_t size() const;
    const std::string& path() const { return path_; }
    // The error of the last failed save, empty when the last save worked.
    std::string lastError() const;

    // `text` with every byte outside a well-formed UTF-8 character replaced by U+FFFD.
    static std::string validUtf8(std::string_view text);

private:
    bool saveLocked();

    std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
    std::string lastError_;
};

}  // namespace audioserver
