// The tools read numbers from their command lines with one strict parser, and quorra-eq shows
// the gains as the plug-in would apply them, whatever a block holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "tests/support/ScratchDir.h"
#include "tools/common/NumberArg.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(NumberArg, OnlyPlainDecimalTextIsANumber) {
    struct Case {
        const char* text;
        bool decimal;
        double value;
        bool whole;
    } cases[] = {
        {"5", true, 5, true},
        {"0", true, 0, true},
        {"-2.5", true, -2.5, false},
        {"+3", true, 3, false},
        {"12.", true, 12, false},
        {"0x5", false, 0, false},
        {" 5", false, 0, false},
        {"5 ", false, 0, false},
        {"1e400", false, 0, false},
        {"1e3", false, 0, false},
        {"inf", false, 0, false},
        {"nan", false, 0, false},
        {"", false, 0, false},
        {"+", false, 0, false},
        {"+-5", false, 0, false},
        {"--5", false, 0, false},
        {"99999999999999999999", true, 1e20, false},  // beyond 64 bits as a whole number
    };
    for (const auto& c : cases) {
        double d = -1;
        EXPECT_EQ(tools::parseDecimal(c.text, d), c.decimal) << '"' << c.text << '"';
        if (c.decimal) {
            EXPECT_EQ(d, c.value) << c.text;
        }
        unsigned long long w = 7;
        EXPECT_EQ(tools::parseWhole(c.text, w), c.whole) << '"' << c.text << '"';
        if (c.whole) {
            EXPECT_EQ(static_cast<double>(w), c.value) << c.text;
        } else {
            EXPECT_EQ(w, 7u) << "a refused text leaves the value alone: " << c.text;
        }
    }
}

// Runs a tool to its end with stdout to `out` (when given) and returns its exit status, or -1.
int run(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ToolArguments : public ::testing::Test {
protected:
    void SetUp() override {
        // No server and no block answer here: a tool that took a value would fail otherwise.
        setenv("QUORRA_AUDIOD_SOCKET", (root_ / "no-server.sock").c_str(), 1);
    }
    void TearDown() override {
        shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
    }
    testsupport::ScratchDir scratch_{"qt-tools"};
    fs::path root_ = scratch_.path();
};

// "0x5" and " 5" were read as 5 and "1e400" as infinity by one tool or another.
TEST_F(ToolArguments, EveryToolRefusesANumberThatIsNotPlainDecimal) {
    const std::string plugins = (root_ / "HAL").string();
    for (const std::string value : {"0x5", " 5", "1e400"}) {
        const std::vector<std::vector<std::string>> commands = {
            {QUORRA_EQ_BIN, "set", value, "0", "0", "0", "0", "0", "0"},
            {QUORRA_PLAY_BIN, "--tone", "440", "--seconds", value},
            {QUORRA_PLAY_BIN, "--tone", value},
            {QUORRA_SIM_BIN, "--plugins", plugins, "--seconds", value},
            {QUORRA_SIM_BIN, "--plugins", plugins, "--virtual-buffer", value},
            {QUORRA_DEVICES_BIN, "watch", value},
            {QUORRA_STATS_BIN, "watch", "--count", value},
        };
        for (const auto& command : commands) {
            std::string line;
            for (const auto& a : command) line += a + " ";
            EXPECT_EQ(run(command), 2) << line;
        }
    }
}

// A virtual buffer the server cannot ask for (a fraction of a frame, outside 16..4096) is refused
// before anything runs, rather than cut to a size the case did not ask.
TEST_F(ToolArguments, SimRefusesAVirtualBufferThatIsNotAWholeFrameCountInRange) {
    for (const std::string value : {"128.5", "15", "4097", "0"})
        EXPECT_EQ(run({QUORRA_SIM_BIN, "--plugins", (root_ / "HAL").string(), "--virtual-buffer", value}), 2) << value;
}

// An output folder that cannot be made ended quorra-sim with an uncaught filesystem error.
TEST_F(ToolArguments, SimRefusesAnOutputFolderItCannotMake) {
    const std::string file = (root_ / "a-file").string();
    std::ofstream(file) << "x";
    for (const std::string& out : {file, file + "/below"})
        EXPECT_EQ(run({QUORRA_SIM_BIN, "--plugins", (root_ / "HAL").string(), "--out", out, "--seconds", "1"}), 1) << out;
}

// A block written by anyone may hold any float: +3.4e38 dB was printed as such.
TEST_F(ToolArguments, EqShowPrintsTheGainsThePluginWouldApply) {
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kRTDirectStatsSize), 0);
    void* mapped = mmap(nullptr, kRTDirectStatsSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* block = static_cast<RTDirectStats*>(mapped);
    const float gains[7] = {3.4e38f, -3.4e38f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 5.25f, -12.0f, 12.5f};
    for (int b = 0; b < 7; ++b) rt::store(block->optimizerEqGainDb[b], gains[b]);
    munmap(mapped, kRTDirectStatsSize);

    const std::string out = (root_ / "show.txt").string();
    ASSERT_EQ(run({QUORRA_EQ_BIN, "show"}, out), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "equalizer off, gains +12.0 -12.0 +0.0 +0.0 +5.2 -12.0 +12.0 dB\n");
}

}  // namespace
