#pragma once
// Every text the application shows, looked up by key in the bundle's tables, in the language the
// user chose ("ManualLanguage": System, en or ja) or else the system's.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app/SafeFormat.h"
#include "platform/app/StringTable.h"
#include "platform/app/UserDefaults.h"

namespace shell {

inline constexpr const char* kLanguageSystem = "System";
inline constexpr const char* kDevelopmentLanguage = "en";

class Localizer {
public:
    Localizer(platform::app::UserDefaults& defaults, std::string bundlePath, std::string systemLanguage);

    // The stored choice, read as "System" unless it is one the menu offers.
    std::string manualLanguage() const;
    // The text of `key` in the current language; the key itself when no table has it.
    std::string localized(std::string_view key) const;
    // `localized(key)` filled with `args`. A translation whose placeholders do not fit the
    // arguments falls back to the English text, then to `english`, then to the key.
    std::string localizedWithFormat(std::string_view key, std::initializer_list<platform::app::FormatArg> args,
                                    std::string_view english = {}) const;

private:
    const platform::app::StringTable* table(const std::string& language) const;
    std::string mainBundleText(std::string_view key) const;

    platform::app::UserDefaults& defaults_;
    std::string bundlePath_;
    std::string systemLanguage_;
    // Loaded once each; nullopt remembers a language the bundle does not have.
    mutable std::map<std::string, std::optional<platform::app::StringTable>> tables_;
};

// "QuorraTone_" + name: the stored form of a user-defaults key.
std::string defaultsKey(std::string_view name);

}  // namespace shell
