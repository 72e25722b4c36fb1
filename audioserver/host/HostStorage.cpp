/*
 * Keeps a map of integers and strings in memory and writes the whole of it to a JSON file after
 * each change. Keys pass through validUtf8() on reads and writes alike, so a malformed key finds
 * the entry it was stored under. The mutex covers the map, the save and the last error together,
 * so saves do not overlap. A failed save returns false, but the change stays in memory and goes
 * out with the next save that works.
 */
#include "audioserver/host/HostStorage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace audioserver {

HostStorage::HostStorage(std::string path) : path_(std::move(path)) {
    if (path_.empty()) return;
    std::ifstream in(path_);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, text that does not parse gives a discarded value, which is not an
    // object, so the map stays empty.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) return;
    for (const auto& [key, value] : json.items()) {
        // Values of other types, such as booleans, fractions or nested objects, are not loaded, so
        // the next save drops them from the file.
        if (value.is_number_integer()) values_[key] = value.get<std::int64_t>();
        else if (value.is_string()) values_[key] = value.get<std::string>();
    }
}

std::string HostStorage::validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        // The length of the character `lead` starts and the range of its second byte (which
        // excludes overlong forms, surrogates and code points above U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // The length test comes first, so a character cut off at the end of the text is not read
        // past. For the bytes E2 82 41 the third fails the range: E2 becomes U+FFFD, then 82,
        // which can start nothing, becomes another, and 41 is kept as A.
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const unsigned char c = byte(i + k);
            whole = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
        }
        if (whole) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::optional<std::int64_t> HostStorage::readInt(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(validUtf8(key));
    // A key that holds a string counts as absent here; nothing is converted.
    if (it == values_.end() || !std::holds_alternative<std::int64_t>(it->second)) return std::nullopt;
    return std::get<std::int64_t>(it->second);
}

std::optional<std::string> HostStorage::readString(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(validUtf8(key));
    if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
}

bool HostStorage::writeInt(const std::string& key, std::int64_t value) {
    std::lock_guard lock(mutex_);
    values_[validUtf8(key)] = value;
    return saveLocked();
}

bool HostStorage::writeString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[validUtf8(key)] = validUtf8(value);
    return saveLocked();
}

bool HostStorage::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(validUtf8(key));
    return saveLocked();
}

std::size_t HostStorage::size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
}

std::string HostStorage::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

// The caller holds mutex_. A storage without a path reports success, as there is nothing to write.
bool HostStorage::saveLocked() {
    if (path_.empty()) return true;
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, value] : values_)
        std::visit([&json, &k = key](const auto& v) { json[k] = v; }, value);
    // Everything held is valid UTF-8 already; replacing rather than throwing keeps it so.
    const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string temporary = path_ + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        lastError_ = std::string("open ") + temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    // write may take only part of the text or be interrupted by a signal, so the loop goes on from
    // what was written.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename replaces the old file; otherwise a crash could
    // leave path_ naming a file without its contents.
    const bool ok = written == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(temporary.c_str(), path_.c_str()) != 0) {
        lastError_ = std::string("write ") + path_ + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    lastError_.clear();
    return true;
}

}  // namespace audioserver
