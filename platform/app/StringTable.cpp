/*
 * Turns a language code into a map of texts: `forLanguage` checks the code and finds the folder,
 * `load` reads the file and `parse` keeps the string entries, so a failure after the folder check
 * gives an empty table, not nullopt.
 */
#include "platform/app/StringTable.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/app/AtomicFile.h"

namespace platform::app {

StringTable StringTable::load(const std::string& file) {
    std::string text;
    if (!readWholeFile(file, text)) return {};
    return parse(text);
}

StringTable StringTable::parse(std::string_view text) {
    StringTable table;
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends in
    // the empty table.
    const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return table;
    for (const auto& [key, value] : doc.items())
        if (value.is_string()) table.entries_.emplace(key, value.get<std::string>());
    return table;
}

std::optional<StringTable> StringTable::forLanguage(const std::string& bundlePath, const std::string& language) {
    // Only plain language codes name a folder, so a stored value cannot reach outside the bundle.
    if (language.empty() || language.size() > 16) return std::nullopt;
    for (char c : language)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return std::nullopt;
    const std::filesystem::path folder =
        std::filesystem::path(bundlePath) / "Contents" / "Resources" / (language + ".lproj");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return load((folder / "Localizable.json").string());
}

// Null means the key is missing; an empty text still gives a pointer. It points into the table and
// must not outlive it.
const std::string* StringTable::find(std::string_view key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace platform::app
