/*
 * Checks how the application finds its bundle folder, loads a language table from it, picks a
 * language from the environment and obtains its runtime folder. The bundle tests share a fixture
 * that builds a small bundle on disk for each test, so one test may delete parts of it without
 * disturbing another. The language test instead sets process-wide environment variables, and the
 * runtime folder test uses the real one of the user running it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/app/Paths.h"
#include "platform/app/StringTable.h"
#include "tests/support/ScratchDir.h"

namespace platform::app {
namespace {

namespace fs = std::filesystem;

struct BundleFolder : ::testing::Test {
    testsupport::ScratchDir root{"bundle"};
    fs::path bundle = root / "QuorraTone.app";

    void SetUp() override {
        fs::create_directories(bundle / "Contents" / "Linux");
        fs::create_directories(bundle / "Contents" / "Resources" / "ja.lproj");
        std::ofstream(bundle / "Contents" / "Info.plist") << "<plist/>";
        // BAD holds a number on purpose: the table must still load, with only that entry reading
        // as absent.
        std::ofstream(bundle / "Contents" / "Resources" / "ja.lproj" / "Localizable.json")
            << R"({"BUTTON_OK": "OK です", "BAD": 3})";
    }
};

TEST_F(BundleFolder, TheBundleIsFoundOnlyAroundAnExecutableInsideIt) {
    EXPECT_EQ(bundlePathForExecutable((bundle / "Contents" / "Linux" / "quorratone").string()), bundle.string());
    EXPECT_EQ(bundlePathForExecutable((bundle / "Contents" / "quorratone").string()), std::nullopt);
    // With the same executable path as in the first check, the missing Info.plist alone must turn
    // the answer into none, so the folder layout is not enough.
    fs::remove(bundle / "Contents" / "Info.plist");
    EXPECT_EQ(bundlePathForExecutable((bundle / "Contents" / "Linux" / "quorratone").string()), std::nullopt);
}

TEST_F(BundleFolder, ALanguageTableIsReadOnlyFromItsOwnFolder) {
    const auto ja = StringTable::forLanguage(bundle.string(), "ja");
    ASSERT_TRUE(ja.has_value());
    ASSERT_NE(ja->find("BUTTON_OK"), nullptr);
    EXPECT_EQ(*ja->find("BUTTON_OK"), "OK です");
    EXPECT_EQ(ja->find("BAD"), nullptr);  // not a text
    EXPECT_EQ(ja->find("MISSING"), nullptr);
    // Apart from the language without a folder, these are names that would leave or bend the path.
    // "../ja" and "ja/../ja" must fail as names, whatever folder they would resolve to.
    for (const char* lang : {"de", "", "../ja", "ja/../ja", "/etc"}) {
        SCOPED_TRACE(lang);
        EXPECT_FALSE(StringTable::forLanguage(bundle.string(), lang).has_value());
    }
}

TEST(PreferredLanguage, FollowsTheEnvironmentInItsOrder) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        const char* expected;
    };
    // LANGUAGE wins over LANG, and "en_GB:ja" gives its first entry cut to "en". LC_ALL set to "C"
    // also wins over LANG, but names no language, so the result is empty and does not fall through
    // to "ja".
    const Case cases[] = {
        {nullptr, nullptr, "ja_JP.UTF-8", "ja"},
        {"en_GB:ja", nullptr, "ja_JP.UTF-8", "en"},
        {nullptr, "C", "ja_JP.UTF-8", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // A null value means the variable is unset, which also clears what the previous row or the
        // caller's shell had put there.
        for (auto [name, value] : {std::pair{"LANGUAGE", c.language}, {"LC_ALL", c.lcAll}, {"LANG", c.lang}}) {
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
        ::unsetenv("LC_MESSAGES");
        EXPECT_EQ(preferredLanguageFromEnvironment(), c.expected);
    }
}

TEST(RuntimeFolder, IsPrivateToThisUser) {
    const auto dir = runtimeDir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(fs::status(*dir).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

}  // namespace
}  // namespace platform::app
