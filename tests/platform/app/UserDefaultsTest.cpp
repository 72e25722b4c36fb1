/*
 * Checks the settings store: how a stored value converts when read as another kind, and how the
 * JSON file version keeps values between runs. The conversion tests use the in-memory store and
 * touch no file. The file tests write through one store and read through a second one on the same
 * path, so they see what reached the disk and not what the first store remembers. A last test
 * covers the whole-file reader that the garbled-file test also relies on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/app/AtomicFile.h"
#include "platform/app/MapDefaults.h"
#include "tests/support/ScratchDir.h"

namespace platform::app {
namespace {

// One stored value with the result expected from each typed getter. A null string means the text
// form is not checked.
struct ConversionCase {
    const char* name;
    DefaultsValue stored;
    std::int64_t integer;
    bool boolean;
    double real;
    const char* string;
};

TEST(UserDefaultsConversions, EachKindReadsAsEveryOther) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The getters convert independently of each other: 0.5f is true although its integer is 0, and
    // "YES" is true with integer 1 although its real value is 0.0. Fractions are cut, so 2.75
    // gives 2, and 1e30 stops at the largest 64-bit integer.
    const ConversionCase cases[] = {
        {"int", std::int64_t{42}, 42, true, 42.0, "42"},
        {"negative int", std::int64_t{-7}, -7, true, -7.0, "-7"},
        {"bool yes", true, 1, true, 1.0, "1"},
        {"bool no", false, 0, false, 0.0, "0"},
        {"double", 2.75, 2, true, 2.75, "2.75"},
        {"huge double saturates", 1e30, std::numeric_limits<std::int64_t>::max(), true, 1e30, "1e+30"},
        {"nan reads as zero", nan, 0, false, nan, nullptr},
        {"float", 0.5f, 0, true, 0.5, "0.5"},
        {"numeric string", std::string("512"), 512, true, 512.0, "512"},
        {"YES string", std::string("YES"), 1, true, 0.0, "YES"},
        {"word string", std::string("en"), 0, false, 0.0, "en"},
        {"hex is not a number", std::string("0x5"), 0, false, 0.0, "0x5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDefaults d;
        d.set("k", c.stored);
        EXPECT_EQ(d.integer("k"), c.integer);
        EXPECT_EQ(d.boolean("k"), c.boolean);
        // NaN compares unequal even to itself, so this row needs its own check.
        if (std::isnan(c.real)) {
            EXPECT_TRUE(std::isnan(d.real("k")));
        } else {
            EXPECT_EQ(d.real("k"), c.real);
        }
        if (c.string) {
            EXPECT_EQ(d.string("k"), std::string(c.string));
        }
    }
}

TEST(UserDefaultsConversions, AbsentKeysReadAsNothing) {
    MemoryDefaults d;
    EXPECT_FALSE(d.exists("k"));
    EXPECT_EQ(d.integer("k"), 0);
    EXPECT_FALSE(d.boolean("k"));
    EXPECT_EQ(d.real("k"), 0.0);
    EXPECT_EQ(d.string("k"), std::nullopt);
    d.setInteger("k", 3);
    d.remove("k");
    EXPECT_FALSE(d.exists("k"));
}

// The nested folder does not exist at first, so a store has to create it before it can save. The
// log callback collects lines in the fixture, letting a test prove that nothing was reported.
struct JsonDefaults : ::testing::Test {
    testsupport::ScratchDir scratch{"defaults"};
    std::filesystem::path folder = scratch.path();
    std::string file = (folder / "nested" / "com.quorratone.menubar.json").string();
    std::vector<std::string> logged;
    JsonFileDefaults::Log log = [this](const std::string& line) { logged.push_back(line); };
};

TEST_F(JsonDefaults, EveryKindSurvivesARestartWithItsKindAndOwnerOnlyMode) {
    {
        // The inner scope destroys the first store before the second opens the file, which stands
        // for a restart.
        JsonFileDefaults d(file, log);
        d.setInteger("QuorraTone_SelectedOutputDevice", 77);
        d.setBool("QuorraTone_PinnedWindow", true);
        d.setDouble("QuorraTone_RT_PllStrengthMultiplier", 1.25);
        d.setFloat("QuorraTone_OPTIMIZER_EqGain_0", -3.5f);
        d.setString("SelectedDeviceName", "スピーカー");
        d.setString("QuorraTone_Removed", "x");
        d.remove("QuorraTone_Removed");
    }
    JsonFileDefaults again(file, log);
    // Six keys were set and one was removed again, which leaves five.
    EXPECT_EQ(again.values().size(), 5u);
    // Comparing the stored object and not a converted reading shows that the kind survives too:
    // the float must come back as a float, not as a double.
    EXPECT_EQ(again.object("QuorraTone_SelectedOutputDevice"), DefaultsValue(std::int64_t{77}));
    EXPECT_EQ(again.object("QuorraTone_PinnedWindow"), DefaultsValue(true));
    EXPECT_EQ(again.object("QuorraTone_RT_PllStrengthMultiplier"), DefaultsValue(1.25));
    EXPECT_EQ(again.object("QuorraTone_OPTIMIZER_EqGain_0"), DefaultsValue(-3.5f));
    EXPECT_EQ(again.string("SelectedDeviceName"), std::string("スピーカー"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(logged.empty());
}

TEST_F(JsonDefaults, AGarbledFileStartsEmptyIsKeptAsideAndLoggedOnce) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The text stops in the middle of a value, like a write that was cut off.
    std::ofstream(file) << "{\"QuorraTone_PinnedWindow\": tru";
    JsonFileDefaults d(file, log);
    EXPECT_TRUE(d.values().empty());
    EXPECT_EQ(logged.size(), 1u);
    std::string kept;
    // The unreadable text is kept under a second name, so later saves to the main file cannot
    // destroy it.
    ASSERT_TRUE(readWholeFile(file + ".garbled", kept));
    EXPECT_EQ(kept, "{\"QuorraTone_PinnedWindow\": tru");
    d.setBool("QuorraTone_PinnedWindow", true);
    // The first store is still alive here, so the value must already have been saved by the set
    // call and not wait for the destructor.
    EXPECT_TRUE(JsonFileDefaults(file, log).boolean("QuorraTone_PinnedWindow"));
}

TEST_F(JsonDefaults, ValuesJsonCannotHoldAreStoredInAFormThatCannotFail) {
    JsonFileDefaults d(file, log);
    // The length of 4 takes in the lone byte C3, which starts a UTF-8 sequence that never
    // continues. It comes back as the three bytes EF BF BD, the replacement character U+FFFD.
    d.setString("SelectedDeviceName", std::string("bad\xC3", 4));
    // JSON has no number for infinity. The save must still succeed without a log line, and the
    // value reads back as 0.0.
    d.setDouble("QuorraTone_X", std::numeric_limits<double>::infinity());
    JsonFileDefaults again(file, log);
    EXPECT_EQ(again.string("SelectedDeviceName"), std::string("bad\xEF\xBF\xBD"));
    EXPECT_EQ(again.real("QuorraTone_X"), 0.0);
    EXPECT_TRUE(logged.empty());
}

TEST_F(JsonDefaults, EntriesOfAnUnknownShapeAreSkipped) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // A float beyond the float range would load as an infinity that the file cannot hold again.
    std::ofstream(file) << R"({"a": [1, 2], "b": null, "c": {"float": "x"}, "d": 18446744073709551615, "e": 5,
                               "f": {"float": 1e308}, "g": {"float": -3.4e38}})";
    // Only e and g remain. The array, the null and the float given as text have no matching kind,
    // d is 2^64 - 1 and exceeds a signed 64-bit integer, and f exceeds the float maximum of about
    // 3.4e38, which g stays just within.
    JsonFileDefaults d(file, log);
    EXPECT_EQ(d.values().size(), 2u);
    EXPECT_EQ(d.integer("e"), 5);
    EXPECT_EQ(d.object("g"), DefaultsValue(-3.4e38f));
}

TEST(AtomicFile, RefusesWhatIsNotARegularFile) {
    std::string text;
    EXPECT_FALSE(readWholeFile("/nonexistent/file", text));
    // A directory exists and can often be opened, so this needs refusing separately from a missing
    // path.
    EXPECT_FALSE(readWholeFile("/tmp", text));
}

}  // namespace
}  // namespace platform::app
