// The plug-in's status: the numeric version comparison, the status from the four strings, the
// manager reading real bundles (missing copies, missing keys, a garbled Info.plist), and the
// reading of the helper's report.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/driver/DriverManager.h"
#include "app/driver/HelperProcess.h"
#include "tests/support/ScratchDir.h"

namespace fs = std::filesystem;
using namespace driver_install;

namespace {

// Checks the plug-in's status from the bottom up: the version comparison, the decision built on
// it, the manager that reads the strings from disk, and the parser of the helper's report. The
// plain functions get tables of inputs. The manager tests lay out a HAL folder and an application
// bundle in a scratch folder, write the Info.plist files by hand, and call updateDriverStatus()
// after each change and before they look at the status or versions.
TEST(CompareVersionStrings, DigitRunsCompareAsNumbers) {
    struct Case {
        const char *a, *b;
        int sign;
    };
    // "1.2.0" sorts below "1.10.0" because 2 is less than 10 as a number, although the character
    // '2' is greater than '1'. Leading zeros carry no weight, so "007" equals "7", while an empty
    // string sorts below "0".
    const Case cases[] = {
        {"1.2.0", "1.10.0", -1}, {"1.10.0", "1.2.0", 1}, {"9", "10", -1},     {"2.0", "2.0", 0},
        {"2.0", "2.0.1", -1},    {"007", "7", 0},        {"1.0a", "1.0b", -1}, {"", "0", -1},
        {"99999999999999999999999", "99999999999999999999998", 1},  // longer than any integer type
    };
    for (const auto& c : cases) {
        const int r = compareVersionStrings(c.a, c.b);
        // Reduces the result to -1, 0 or 1, so the comparison is free to return any negative or
        // positive value: -5 becomes 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(DriverStatusFor, TheVersionTable) {
    struct Case {
        const char* what;
        std::optional<std::string> installedVersion, installedBuild;
        std::string bundledVersion, bundledBuild;
        DriverStatus expected;
    };
    // The build counts only when the versions are equal: 1.10.0 build 1 is current against 1.9.9
    // build 99. A missing installed version wins over everything else, even over a bundled copy
    // that is "Unknown".
    const Case cases[] = {
        {"1.2 is older than 1.10", "1.2.0", "45", "1.10.0", "3", kDriverUpdateAvailable},
        {"build 9 is older than 10", "2.0", "9", "2.0", "10", kDriverUpdateAvailable},
        {"build 10 is newer than 9", "2.0", "10", "2.0", "9", kDriverCurrent},
        {"identical strings", "3.1.4", "27", "3.1.4", "27", kDriverCurrent},
        {"installed newer", "1.10.0", "1", "1.9.9", "99", kDriverCurrent},
        {"missing resource copy", "1.0.0", "1", "Unknown", "Unknown", kDriverCurrent},
        {"unreadable installed bundle", "0.0.0", "0", "0.0.1", "1", kDriverUpdateAvailable},
        {"not installed", std::nullopt, std::nullopt, "1.0", "1", kDriverNotInstalled},
        {"not installed, no copy", std::nullopt, std::nullopt, "Unknown", "Unknown", kDriverNotInstalled},
    };
    for (const auto& c : cases) {
        // The initialiser relies on the member order installed version, installed build, bundled
        // version, bundled build. Swapping two members of the same type would still compile.
        DriverVersions v{c.installedVersion, c.installedBuild, c.bundledVersion, c.bundledBuild};
        EXPECT_EQ(statusFor(v), c.expected) << c.what;
    }
}

// An application bundle and a plug-in folder on a temporary folder.
class DriverManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "HAL");
        fs::create_directories(root_ / "QuorraTone.app" / "Contents" / "Resources");
    }

    // Overwrites an earlier Info.plist. The temporary stream closes at the end of its statement,
    // so the text is on disk before a manager reads it.
    static void writePlist(const fs::path& bundle, const std::string& body) {
        fs::create_directories(bundle / "Contents");
        std::ofstream(bundle / "Contents" / "Info.plist") << body;
    }
    // An empty argument leaves the key out altogether instead of writing an empty value, so
    // plist("", "") is a well-formed list with an empty dictionary.
    static std::string plist(const std::string& version, const std::string& build) {
        std::string keys;
        if (!version.empty()) keys += "<key>CFBundleShortVersionString</key><string>" + version + "</string>";
        if (!build.empty()) keys += "<key>CFBundleVersion</key><string>" + build + "</string>";
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + keys + "</dict></plist>";
    }
    fs::path installed() const { return root_ / "HAL" / "QuorraToneRT.driver"; }
    fs::path resourceCopy() const { return root_ / "QuorraTone.app" / "Contents" / "Resources" / "QuorraToneRT.driver"; }
    DriverManager manager() const { return DriverManager((root_ / "HAL").string(), (root_ / "QuorraTone.app").string()); }

    // Must stay above root_: members are initialised in declaration order, and root_ takes its
    // path from this one.
    testsupport::ScratchDir scratch_{"quorra-driver-status"};
    fs::path root_ = scratch_.path();
};

TEST_F(DriverManagerTest, ReadsBothBundles) {
    writePlist(resourceCopy(), plist("1.10.0", "3"));
    writePlist(installed(), plist("1.2.0", "45"));
    auto m = manager();
    m.updateDriverStatus();
    // The second number settles it, 2 against 10, so the higher installed build, 45 against 3, has
    // no say.
    EXPECT_EQ(m.driverStatus(), kDriverUpdateAvailable);
    EXPECT_EQ(m.installedDriverVersion(), "1.2.0");
    EXPECT_EQ(m.installedDriverBuild(), "45");
    EXPECT_EQ(m.bundledDriverVersion(), "1.10.0");
    EXPECT_EQ(m.bundledDriverBuild(), "3");
}

TEST_F(DriverManagerTest, MissingResourceCopyIsUnknownAndCountsAsCurrent) {
    writePlist(installed(), plist("1.2.0", "45"));
    auto m = manager();
    m.updateDriverStatus();
    EXPECT_EQ(m.bundledDriverVersion(), "Unknown");
    EXPECT_EQ(m.bundledDriverBuild(), "Unknown");
    EXPECT_EQ(m.driverStatus(), kDriverCurrent);
}

TEST_F(DriverManagerTest, InstalledBundleWithoutKeysOrPlistReadsAsOldest) {
    writePlist(resourceCopy(), plist("0.0.1", ""));  // a copy without a build: "Unknown"
    // Three ways to have no readable version: a valid list without the keys, text that is no list,
    // and, for the empty string, a bundle folder with no Info.plist.
    for (const std::string& body : {plist("", ""), std::string("not a property list"), std::string()}) {
        // Clears the previous round's Info.plist, which would otherwise still be there in the last
        // round, where only the folder is created.
        fs::remove_all(installed());
        if (body.empty()) fs::create_directories(installed());  // no Info.plist at all
        else writePlist(installed(), body);
        auto m = manager();
        m.updateDriverStatus();
        EXPECT_EQ(m.installedDriverVersion(), "0.0.0") << body;
        EXPECT_EQ(m.installedDriverBuild(), "0") << body;
        EXPECT_EQ(m.bundledDriverBuild(), "Unknown");
        // 0.0.0 is below 0.0.1, so the version alone decides and the bundled build "Unknown" is
        // not compared.
        EXPECT_EQ(m.driverStatus(), kDriverUpdateAvailable) << body;
    }
}

TEST_F(DriverManagerTest, FollowsInstallAndRemoval) {
    writePlist(resourceCopy(), plist("2.0", "10"));
    // One manager serves the whole test, because the last part depends on values it remembers from
    // an earlier update.
    auto m = manager();
    m.updateDriverStatus();
    EXPECT_EQ(m.driverStatus(), kDriverNotInstalled);
    // No installed bundle gives empty optionals, which keeps it apart from an unreadable one,
    // reported as "0.0.0" and "0".
    EXPECT_FALSE(m.installedDriverVersion());
    EXPECT_FALSE(m.installedDriverBuild());

    writePlist(installed(), plist("2.0", "10"));
    m.updateDriverStatus();
    EXPECT_EQ(m.driverStatus(), kDriverCurrent);

    // A copy that stops reading keeps the values it had; the installed one is gone again.
    fs::remove(resourceCopy() / "Contents" / "Info.plist");
    fs::remove_all(installed());
    m.updateDriverStatus();
    EXPECT_EQ(m.bundledDriverVersion(), "2.0");
    EXPECT_EQ(m.driverStatus(), kDriverNotInstalled);
    EXPECT_FALSE(m.installedDriverVersion());
}

TEST(ParseHelperOutput, TakesOnlyWellFormedStepLines) {
    // Four of the seven lines survive. Dropped are the line that does not start with "step", the
    // one whose outcome is "maybe", and the one with an empty name.
    const auto steps = parseHelperOutput(
        "step\tcopy\tok\t\n"
        "step\treplace\tfailed\tcannot move: Permission denied\n"
        "noise from somewhere\n"
        "step\trestart\tmaybe\tunknown outcome\n"
        "step\t\tok\tno name\n"
        "step\trestart\tabsent\tno server\twith a tab\n"
        "step\tlast\tskipped\tno newline at the end");
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].name, "copy");
    EXPECT_EQ(steps[0].detail, "");
    EXPECT_EQ(steps[1].outcome, "failed");
    EXPECT_EQ(steps[1].detail, "cannot move: Permission denied");
    // Only the first three tabs separate fields; later ones belong to the detail. Index 2 is the
    // sixth input line, as the three before it were dropped.
    EXPECT_EQ(steps[2].detail, "no server\twith a tab");
    EXPECT_EQ(steps[3].name, "last");
}

}  // namespace
