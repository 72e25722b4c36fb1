/*
 * Keeps settings in an ordered map and, in the file-backed class, mirrors that map to JSON.
 * Setting or removing a value edits the map and then calls a virtual hook, which the file-backed
 * class answers by rewriting the whole file. The file is read once, at construction. The encoding
 * and decoding helpers must agree on the shape of each kind, or a value comes back as another kind
 * or is lost.
 */
#include "platform/app/MapDefaults.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/app/AtomicFile.h"

namespace platform::app {

std::optional<DefaultsValue> MemoryDefaults::object(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryDefaults::set(std::string_view key, DefaultsValue value) {
    // The hook runs even when the new value equals the old one, so with a file behind the map
    // every set costs a full write.
    values_.insert_or_assign(std::string(key), std::move(value));
    changed();
}

void MemoryDefaults::remove(std::string_view key) {
    const auto it = values_.find(key);
    // A key that is not there changes nothing, so the hook is skipped and no file is written.
    if (it == values_.end()) return;
    values_.erase(it);
    changed();
}

namespace {

using nlohmann::json;

json encodeValue(const DefaultsValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    // JSON has no NaN or infinity; such a value is stored as 0 rather than failing the write.
    if (const auto* d = std::get_if<double>(&v)) return std::isfinite(*d) ? *d : 0.0;
    // Wrapped in an object because a bare 0.5 would be read back as a double.
    if (const auto* f = std::get_if<float>(&v)) return json{{"float", std::isfinite(*f) ? *f : 0.0f}};
    // std::get throws for anything but a string here, so a kind added to the variant needs its own
    // branch above.
    return std::get<std::string>(v);
}

std::optional<DefaultsValue> decodeValue(const json& j) {
    if (j.is_boolean()) return DefaultsValue(j.get<bool>());
    if (j.is_number_integer()) {
        // The parser holds non-negative integers as unsigned. 9223372036854775808 is one past
        // INT64_MAX and would turn negative in the conversion, so it is refused.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return DefaultsValue(j.get<std::int64_t>());
    }
    if (j.is_number_float()) return DefaultsValue(j.get<double>());
    if (j.is_string()) return DefaultsValue(j.get<std::string>());
    if (j.is_object() && j.size() == 1 && j.contains("float") && j["float"].is_number()) {
        // A double beyond the float range would turn into an infinity, which the file cannot hold.
        const double d = j["float"].get<double>();
        if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
        return DefaultsValue(static_cast<float>(d));
    }
    return std::nullopt;
}

}  // namespace

JsonFileDefaults::JsonFileDefaults(std::string path, Log log) : path_(std::move(path)), log_(std::move(log)) {
    load();
}

bool JsonFileDefaults::decode(std::string_view text, Values& values) {
    // With exceptions off, bad text yields a discarded value, which fails the object test just as
    // a top-level array or number does.
    const json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return false;
    for (const auto& [key, value] : doc.items()) {
        // An entry that cannot be decoded is skipped on its own; the others still load.
        if (auto decoded = decodeValue(value)) values.insert_or_assign(key, std::move(*decoded));
    }
    return true;
}

std::string JsonFileDefaults::encode(const Values& values) {
    json doc = json::object();
    for (const auto& [key, value] : values) doc[key] = encodeValue(value);
    // Device names come from outside: bytes that are not UTF-8 are replaced rather than failing.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void JsonFileDefaults::load() {
    std::string text;
    if (!readWholeFile(path_, text)) return;  // a first run has no file
    Values loaded;
    if (!decode(text, loaded)) {
        std::error_code ec;
        // Done before any later change writes to the same path. The error_code form keeps a failed
        // rename from throwing out of the constructor.
        std::filesystem::rename(path_, path_ + ".garbled", ec);
        if (log_) log_("[QuorraTone] User defaults unreadable, starting empty: " + path_);
        return;
    }
    // Assigned directly rather than through `set`, so loading does not rewrite the file it has
    // just read.
    values_ = std::move(loaded);
}

bool JsonFileDefaults::synchronize() {
    const bool ok = writeFileAtomically(path_, encode(values_));
    // After a failed write the map still holds the new values, and the next change tries the whole
    // map again.
    if (!ok && log_) log_("[QuorraTone] User defaults could not be written: " + path_);
    return ok;
}

}  // namespace platform::app
