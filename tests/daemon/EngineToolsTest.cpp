// The command-line tools that act as the application against a real quorra-audiod: quorra-eq
// changes the equalizer through the engine client, and quorra-stats watch --ui posts the panel
// heartbeat without which the plug-in does not meter.

#include <array>
#include <optional>

#include "app/engine/SettingsApi.h"
#include "app/engine/StatsSnapshot.h"
#include "protocol/FieldAccess.h"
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

}  // namespace
