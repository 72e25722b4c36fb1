/*
 * Checks how the language is chosen and how texts are looked up and formatted, using the
 * application's real string tables. The fixture copies those tables into a scratch bundle, so a
 * test may delete or overwrite a language without touching the originals. Tests store a language
 * in the in-memory settings, change the tables if need be, and only then build a Localizer. A last
 * test needs no bundle and compares the English and Japanese source tables directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/shell/Localization.h"
#include "platform/app/MapDefaults.h"
#include "tests/support/ScratchDir.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// A bundle whose Resources are the application's own tables.
struct ShellBundle : ::testing::Test {
    testsupport::ScratchDir scratch{"QuorraTone-bundle"};
    // Built from scratch, so it must stay declared after it: members are initialized in the order
    // of their declaration.
    fs::path bundle = scratch / "QuorraTone.app";
    platform::app::MemoryDefaults defaults;

    void SetUp() override {
        // The copy below creates only the last folder of its target path, so Contents must exist
        // first.
        fs::create_directories(bundle / "Contents");
        fs::copy(QUORRA_SHELL_RESOURCES, bundle / "Contents" / "Resources", fs::copy_options::recursive);
    }

    // Stores the code unchecked, which lets the cases try values that no menu offers.
    void chooseLanguage(const char* code) { defaults.setString("QuorraTone_ManualLanguage", code); }
};

TEST_F(ShellBundle, TheStoredLanguageWinsAndSystemFollowsThePreferredLanguage) {
    struct Case {
        const char* stored;  // nullptr: nothing stored
        const char* system;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "ja", "システム"},
        {nullptr, "de", "System"},  // a language the bundle lacks: the development one
        {nullptr, "", "System"},
        {"System", "ja", "システム"},
        {"en", "ja", "System"},
        {"ja", "en", "システム"},
        {"de", "ja", "システム"},         // not a menu choice: read as System
        {"../ja.lproj", "en", "System"},  // never used as a path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " / " + c.system);
        // The settings outlive each round, so a case with nothing stored removes the key and does
        // not depend on its place in the table.
        if (c.stored) chooseLanguage(c.stored);
        else defaults.remove("QuorraTone_ManualLanguage");
        const Localizer l(defaults, bundle.string(), c.system);
        // This key's text differs between the two languages, so it tells which table answered.
        EXPECT_EQ(l.localized("MENU_LANG_SYSTEM"), c.expected);
    }
}

TEST_F(ShellBundle, AMissingKeyOrAMissingLanguageFolderGivesTheKeyOrTheMainLookup) {
    chooseLanguage("ja");
    EXPECT_EQ(Localizer(defaults, bundle.string(), "en").localized("NO_SUCH_KEY"), "NO_SUCH_KEY");
    // Japanese is still the stored choice, but its table is gone, so the text has to come from
    // English.
    fs::remove_all(bundle / "Contents" / "Resources" / "ja.lproj");
    EXPECT_EQ(Localizer(defaults, bundle.string(), "en").localized("BUTTON_OK"), "OK");
}

TEST_F(ShellBundle, AFormatThatDoesNotFitItsArgumentsFallsBackToEnglish) {
    // Replaces the whole Japanese table with two entries. The stream is a temporary, closed at the
    // end of the statement, so the file is complete before the Localizer reads it.
    std::ofstream(bundle / "Contents" / "Resources" / "ja.lproj" / "Localizable.json")
        << R"({"ALERT_RESET_ACCESSIBILITY_MSG": "%d を取り消しました", "ONLY_JA": "%@ と %@"})";
    chooseLanguage("ja");
    const Localizer l(defaults, bundle.string(), "ja");
    EXPECT_EQ(l.localizedWithFormat("ALERT_RESET_ACCESSIBILITY_MSG", {"QuorraTone"}),
              "The accessibility permission of QuorraTone was cleared. Fine volume steps are off until you allow it "
              "again.");
    // This text wants two arguments and gets one, and English has no such key. The caller's
    // fallback is formatted instead; without one the key itself comes back, and with two arguments
    // the text is used.
    EXPECT_EQ(l.localizedWithFormat("ONLY_JA", {"a"}, "fallback %@"), "fallback a");
    EXPECT_EQ(l.localizedWithFormat("ONLY_JA", {"a"}), "ONLY_JA");
    EXPECT_EQ(l.localizedWithFormat("ONLY_JA", {"a", "b"}), "a と b");
}

// Every translation takes exactly the arguments its English text takes, and none is missing.
TEST(ShellTables, EveryLanguageHasEveryKeyWithTheSamePlaceholders) {
    const auto en = platform::app::StringTable::load(std::string(QUORRA_SHELL_RESOURCES) + "/en.lproj/Localizable.json");
    const auto ja = platform::app::StringTable::load(std::string(QUORRA_SHELL_RESOURCES) + "/ja.lproj/Localizable.json");
    // Empty tables would pass everything below without a single comparison.
    ASSERT_FALSE(en.entries().empty());
    // Equal sizes, together with every English key being found below, also rule out extra Japanese
    // keys.
    EXPECT_EQ(en.entries().size(), ja.entries().size());
    for (const auto& [key, text] : en.entries()) {
        SCOPED_TRACE(key);
        const std::string* translated = ja.find(key);
        ASSERT_NE(translated, nullptr);
        const auto expected = platform::app::formatSignature(text);
        // Needed before the comparison, since two formats without a valid signature would count as
        // equal.
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(platform::app::formatSignature(*translated), expected);
    }
}

}  // namespace
}  // namespace shell
