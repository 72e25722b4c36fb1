/*
 * Turns a key into display text through the stored language choice, a cache of loaded string
 * tables and a fallback order. Each lookup reads the choice again, so a change in the defaults
 * takes effect at the next call. Formatted text starts from that lookup and tries further
 * templates when the arguments do not fit.
 */
#include "app/shell/Localization.h"

#include <vector>

namespace shell {

std::string defaultsKey(std::string_view name) { return "QuorraTone_" + std::string(name); }

Localizer::Localizer(platform::app::UserDefaults& defaults, std::string bundlePath, std::string systemLanguage)
    : defaults_(defaults), bundlePath_(std::move(bundlePath)), systemLanguage_(std::move(systemLanguage)) {}

std::string Localizer::manualLanguage() const {
    const auto stored = defaults_.string(defaultsKey("ManualLanguage"));
    // Another stored value, such as "fr", reads as the system choice.
    if (stored && (*stored == "en" || *stored == "ja")) return *stored;
    return kLanguageSystem;
}

const platform::app::StringTable* Localizer::table(const std::string& language) const {
    auto it = tables_.find(language);
    // A failed load is stored too and is not tried again. Map nodes do not move, so returned
    // pointers stay valid as later languages are added.
    if (it == tables_.end())
        it = tables_.emplace(language, platform::app::StringTable::forLanguage(bundlePath_, language)).first;
    return it->second ? &*it->second : nullptr;
}

// The main bundle's lookup: the system's language when the bundle has it, else the development one.
std::string Localizer::mainBundleText(std::string_view key) const {
    for (const std::string& language : {systemLanguage_, std::string(kDevelopmentLanguage)}) {
        if (const auto* t = table(language)) {
            // The first table that exists decides: with a Japanese system and table, a key missing
            // there gives the key itself, not the English text.
            const std::string* text = t->find(key);
            return text ? *text : std::string(key);
        }
    }
    return std::string(key);
}

std::string Localizer::localized(std::string_view key) const {
    const std::string language = manualLanguage();
    if (language != kLanguageSystem) {
        if (const auto* t = table(language)) {
            const std::string* text = t->find(key);
            return text ? *text : std::string(key);
        }
    }
    return mainBundleText(key);
}

std::string Localizer::localizedWithFormat(std::string_view key, std::initializer_list<platform::app::FormatArg> args,
                                           std::string_view english) const {
    const std::vector<platform::app::FormatArg> list(args);
    if (auto filled = platform::app::safeFormat(localized(key), list)) return *filled;
    if (const auto* en = table(kDevelopmentLanguage)) {
        if (const std::string* text = en->find(key))
            if (auto filled = platform::app::safeFormat(*text, list)) return *filled;
    }
    if (!english.empty())
        if (auto filled = platform::app::safeFormat(english, list)) return *filled;
    return std::string(key);
}

}  // namespace shell
