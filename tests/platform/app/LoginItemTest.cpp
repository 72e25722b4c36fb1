// The login item as an XDG autostart entry in a folder of the test's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/app/LoginItem.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// One row of the quoting table. When writable is false the argument must be refused, and quoted is
// not compared, so the refusal rows leave it empty.
struct ExecCase {
    const char* label;
    std::string argument;
    bool writable;
    std::string quoted;
};
// GoogleTest finds this overload through the type's namespace and prints the short label in
// failure messages in place of the struct's contents.
void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.label; }

class ExecArgumentTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecArgumentTest, QuotesByTheDesktopEntryRules) {
    // The starting value matches no expected text, so a call that returned true without filling in
    // its result would still fail the comparison.
    std::string quoted = "untouched";
    EXPECT_EQ(platform::app::desktopEntryExecArgument(GetParam().argument, quoted), GetParam().writable);
    if (GetParam().writable) {
        EXPECT_EQ(quoted, GetParam().quoted);
    }
}

// In the file: a literal backslash takes four, a quote, backquote or dollar a doubled backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecArgumentTest,
    ::testing::Values(ExecCase{"Plain", "/opt/q/quorratone", true, R"("/opt/q/quorratone")"},
                      ExecCase{"Spaces", "/home/a b/My Apps/quorratone", true, R"("/home/a b/My Apps/quorratone")"},
                      ExecCase{"DoubleQuote", R"(/x/"q"/run)", true, R"("/x/\\"q\\"/run")"},
                      ExecCase{"SingleQuote", "/x/it's/run", true, R"("/x/it's/run")"},
                      ExecCase{"Backslash", R"(/x/a\b)", true, R"("/x/a\\\\b")"},
                      ExecCase{"DollarAndBackquote", "/x/$HOME/`id`", true, R"("/x/\\$HOME/\\`id\\`")"},
                      ExecCase{"PercentIsNotAFieldCode", "/x/100%u", true, R"("/x/100%%u")"},
                      ExecCase{"NewlineCannotBeWritten", "/x/a\nExec=/bin/evil", false, ""},
                      ExecCase{"TabCannotBeWritten", "/x/a\tb", false, ""}),
    [](const auto& param) { return std::string(param.param.label); });

class AutostartTest : public ::testing::Test {
protected:
    // A file that cannot be opened reads as an empty string, so a missing entry shows up as a
    // failed text check and not as an exception.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    testsupport::ScratchDir scratch_{"qt-autostart"};
    // Must stay below scratch_, since members are initialized in declaration order and this path
    // is built from it. The folder itself is not created here, so enabling has to make both it and
    // the autostart folder beneath it.
    fs::path root_ = scratch_ / "config";
};

TEST_F(AutostartTest, EntryAppearsAndGoesWithTheSwitch) {
    // The space and the double quotes in the path make the Exec line need both the surrounding
    // quotes and the escapes.
    const std::string app = "/home/a user/Apps/QuorraTone \"beta\".app/Contents/Linux/quorratone";
    platform::app::XdgAutostartItem item((root_ / "autostart").string(), app);
    std::string error;
    EXPECT_FALSE(item.isEnabled());

    ASSERT_TRUE(item.enable(error)) << error;
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.entryPath(), (root_ / "autostart" / "com.quorratone.menubar.desktop").string());
    const std::string text = read(item.entryPath());
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: the group header has to be the first line.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // After C++ unescaping, the file is expected to hold two backslashes before each inner quote.
    // Reading the entry's string value halves them to one, and that one then escapes the quote
    // inside the quoted argument.
    EXPECT_NE(text.find("\nExec=\"/home/a user/Apps/QuorraTone \\\\\"beta\\\\\".app/Contents/Linux/quorratone\"\n"),
              std::string::npos)
        << text;
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "autostart"), fs::directory_iterator{}), 1);

    ASSERT_TRUE(item.enable(error)) << "enabling twice is no failure";
    ASSERT_TRUE(item.disable(error)) << error;
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(fs::exists(item.entryPath()));
    EXPECT_TRUE(item.disable(error)) << "an entry already gone is no failure";
}

TEST_F(AutostartTest, RefusedWritesReportTheirReasonAndChangeNothing) {
    // A file where the folder should be: the entry cannot be written.
    fs::create_directories(root_);
    // The temporary stream is closed at the end of this statement, so the blocking file is
    // complete before the item tries to use the same path as a folder.
    std::ofstream(root_ / "autostart") << "not a folder";
    platform::app::XdgAutostartItem blocked((root_ / "autostart").string(), "/opt/q/quorratone");
    std::string error;
    EXPECT_FALSE(blocked.enable(error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(blocked.isEnabled());

    // A relative path, an empty path and a path with a newline are each refused although the
    // target folder could be created. The error is cleared in each round, so a message left from
    // the round before cannot satisfy the check.
    for (const char* unwritable : {"relative/quorratone", "", "/opt/q/a\nb"}) {
        platform::app::XdgAutostartItem item((root_ / "ok").string(), unwritable);
        error.clear();
        EXPECT_FALSE(item.enable(error)) << unwritable;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(item.isEnabled());
    }
}

}  // namespace
