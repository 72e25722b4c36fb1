#pragma once
// One language's texts: a bundle's "Contents/Resources/<lang>.lproj/Localizable.json", an object
// of key to text. A missing or unreadable table is empty.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::app {

class StringTable {
public:
    static StringTable load(const std::string& file);
    // A table's text: an object of key to text; anything else gives an empty table.
    static StringTable parse(std::string_view text);
    // The table of `language` in the bundle, or nullopt when its ".lproj" folder does not exist.
    static std::optional<StringTable> forLanguage(const std::string& bundlePath, const std::string& language);

    const std::string* find(std::string_view key) const;
    const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

private:
    std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace platform::app
