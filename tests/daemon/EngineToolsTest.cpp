// The command-line tools that act as the application against a real quorra-audiod: quorra-eq
// changes the equalizer through the engine client, and quorra-stats watch --ui posts the panel
// heartbeat without which the plug-in does not meter.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

#include "app/engine/SettingsApi.h"
#include "app/engine/StatsSnapshot.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/daemon/DaemonFixture.h"

using namespace daemontest;

namespace {

using Gains = std::array<float, 7>;

// Runs a tool to its end (bounded) and returns its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
    const pid_t pid = spawn(argv, extraEnv);
    if (pid <= 0) return -1;
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(15000))) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using namespace std::chrono_literals;

// A block of this user, `fill` in every byte, in place of whatever is under the name; the
// descriptor (the caller closes it).
int putBlock(unsigned char fill) {
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    shm_unlink(name.c_str());
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, kRTDirectStatsSize), 0);
    void* p = mmap(nullptr, kRTDirectStatsSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    EXPECT_NE(p, MAP_FAILED);
    std::memset(p, fill, kRTDirectStatsSize);
    munmap(p, kRTDirectStatsSize);
    return fd;
}

// Hands the block to another user, world-writable; false when this process may not.
bool giveAway(int fd) { return fchown(fd, 65534, 65534) == 0 && fchmod(fd, 0666) == 0; }

Gains blockGains() {
    QuorraToneRTUpdateStatsSnapshot();
    Gains g{};
    for (std::uint32_t b = 0; b < g.size(); ++b) g[b] = QuorraToneRTOptimizerEqGain(b);
    return g;
}

class EngineTools : public DaemonFixture {
protected:
    void SetUp() override {
        // Until its first control pass with the host's storage the block holds built-in defaults,
        // and that pass writes the stored settings over it: a tool run before then loses its
        // change. The latency override as a reset stores it (on, with no frames: what the device
        // reports is the same) differs from the built-in default, so its showing marks the load.
        storedSettings_ = "{\"VirtualLatencyOverrideEnabled\": 1}\n";
        DaemonFixture::SetUp();
        ASSERT_TRUE(eventually([] {
            QuorraToneRTUpdateStatsSnapshot();
            return QuorraToneRTIsStatsAvailable() &&
                   rt::load(engine::snapshot().virtualLatencyOverrideEnabled) == 1;
        }, std::chrono::milliseconds(15000))) << "the plug-in did not load its stored settings";
    }
};

struct EqCase {
    std::vector<std::string> args;
    int status;
    std::optional<Gains> gains;  // empty: unchanged
    bool enabled;
};

TEST_F(EngineTools, QuorraEqWritesAllGainsOrNothing) {
    const Gains set{4, 2, 0, -2.5f, 0, 2, 12};
    const EqCase cases[] = {
        {{"set", "4", "2", "0", "-2.5", "0", "2", "12"}, 0, set, true},
        {{"off"}, 0, std::nullopt, false},
        {{"set", "1", "1", "1", "1", "1", "1"}, 2, std::nullopt, false},         // six gains
        {{"set", "1", "1", "1", "1", "1", "1", "1", "1"}, 2, std::nullopt, false},  // eight
        {{"set", "1", "1", "1", "12.5", "1", "1", "1"}, 2, std::nullopt, false},   // out of range
        {{"set", "1", "1", "1", "1", "1", "1", "x"}, 2, std::nullopt, false},
        {{"set", "1", "1", "1", "1", "1", "1", "nan"}, 2, std::nullopt, false},
        {{"on"}, 0, std::nullopt, true},
        {{"show"}, 0, std::nullopt, true},
        {{"loud"}, 2, std::nullopt, true},
        {{"set", "0", "0", "0", "0", "0", "0", "-12"}, 0, Gains{0, 0, 0, 0, 0, 0, -12}, true},
    };
    Gains expected = blockGains();
    for (const auto& c : cases) {
        std::vector<std::string> argv{QUORRA_EQ_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front() + " with " + std::to_string(c.args.size() - 1) + " values");
        EXPECT_EQ(run(argv), c.status);
        if (c.gains) expected = *c.gains;
        EXPECT_EQ(blockGains(), expected);
        EXPECT_EQ(QuorraToneRTOptimizerEnabled(), c.enabled);
    }
}

TEST_F(EngineTools, WatchWithUiTurnsThePluginsMetersOn) {
    ASSERT_EQ(run({QUORRA_EQ_BIN, "set", "0", "0", "0", "0", "0", "0", "0"}), 0);
    // The plug-in routes to a real output only while QuorraToneRT is the default output.
    const std::string socketEnv = "QUORRA_AUDIOD_SOCKET=" + socket_;
    ASSERT_EQ(run({QUORRA_DEVICES_BIN, "set-default", "QuorraToneRT"}, {socketEnv}), 0);
    const pid_t player = spawn({QUORRA_PLAY_BIN, "--tone", "1000", "--seconds", "60"}, {socketEnv});
    ASSERT_GT(player, 0);
    const pid_t watcher = spawn({QUORRA_STATS_BIN, "watch", "--ui", "--interval", "100", "--count", "300"});
    ASSERT_GT(watcher, 0);
    // With metering off the plug-in publishes a peak of exactly 0; a 0.5 sine is well above 0.1.
    const bool metered = eventually([] {
        QuorraToneRTUpdateStatsSnapshot();
        return rt::load(engine::snapshot().outputPeakL) > 0.1f;
    }, std::chrono::milliseconds(20000));
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);
    EXPECT_TRUE(metered) << "peak " << rt::load(engine::snapshot().outputPeakL);
}

TEST_F(EngineTools, AReplacedBlockIsSetUpAgainByThePluginAndToolsReachItThere) {
    const struct {
        const char* what;
        bool foreign;
    } cases[] = {{"a block of this user", false}, {"a world-writable block of another user", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = putBlock(0);
        const bool given = c.foreign && giveAway(fd);
        close(fd);
        if (c.foreign && !given) {
            std::printf("skipped \"%s\": needs root to give the block to another user\n", c.what);
            continue;
        }
        EXPECT_TRUE(eventually([] {
            QuorraToneRTForceReattachSHM();
            return QuorraToneRTIsStatsAvailable() && rt::load(engine::snapshot().layoutVersion) == 91 &&
                   rt::load(engine::snapshot().routerRunning) == 1;
        }, 10000ms)) << "the plug-in kept its old block";
        EXPECT_EQ(run({QUORRA_EQ_BIN, "set", "-9", "0", "0", "0", "0", "0", "3"}), 0);
        EXPECT_EQ(blockGains(), (Gains{-9, 0, 0, 0, 0, 0, 3}));
    }
}

// --- tools against a block that no plug-in serves ---

class UnservedBlock : public ::testing::Test {
protected:
    void SetUp() override {
        fd_ = putBlock(0);
        void* p = mmap(nullptr, kRTDirectStatsSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        ASSERT_NE(p, MAP_FAILED);
        block_ = static_cast<RTDirectStats*>(p);
        // As a plug-in leaves it after its first control pass.
        rt::store(block_->layoutVersion, 91u);
        rt::store(block_->controlLoadPeak, 0.01f);
    }
    void TearDown() override {
        munmap(block_, kRTDirectStatsSize);
        close(fd_);
        shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str());
    }

    int fd_ = -1;
    RTDirectStats* block_ = nullptr;
};

TEST_F(UnservedBlock, QuorraEqReportsAChangeNobodyTookUpAsAFailure) {
    EXPECT_EQ(run({QUORRA_EQ_BIN, "set", "-9", "0", "0", "0", "0", "0", "0"}), 3);
    EXPECT_EQ(rt::load(block_->optimizerEqGainDb[0]), -9.0f) << "the write itself went through";
    EXPECT_EQ(run({QUORRA_EQ_BIN, "off"}), 3);
}

TEST_F(UnservedBlock, ToolsRefuseABlockOfAnotherUser) {
    if (!giveAway(fd_)) GTEST_SKIP() << "needs root to give the block to another user";
    const std::vector<std::string> commands[] = {
        {QUORRA_STATS_BIN, "dump"}, {QUORRA_STATS_BIN, "watch", "--count", "1"}, {QUORRA_EQ_BIN, "show"}};
    for (const auto& argv : commands) {
        SCOPED_TRACE(argv[0] + " " + argv[1]);
        EXPECT_EQ(run(argv), 1);
    }
}

TEST_F(UnservedBlock, ARunningWatchStopsWithAnErrorWhenTheBlockIsCutShort) {
    const pid_t watcher = spawn({QUORRA_STATS_BIN, "watch", "--interval", "50", "--count", "200"});
    ASSERT_GT(watcher, 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return waitpid(watcher, &status, WNOHANG) == watcher; }, 15000ms));
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
}

}  // namespace
