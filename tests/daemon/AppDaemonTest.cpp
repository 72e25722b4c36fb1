// The application itself against a real audio server: it makes the virtual device the default
// output and has the plug-in play on a real card, and when the server restarts under it, it
// attaches again (listeners, snapshot, routing) by itself.

#include <sys/wait.h>

#include <cstdio>

#include "tests/daemon/EngineDaemonFixture.h"

using namespace daemontest;
using namespace std::chrono_literals;

namespace {

class AppDaemonTest : public EngineDaemonFixture {
protected:
    void TearDown() override {
        if (app_ > 0) {
            kill(app_, SIGTERM);
            int status = 0;
            if (!eventually([&] { return waitpid(app_, &status, WNOHANG) == app_; }, 15s)) {
                kill(app_, SIGKILL);
                waitpid(app_, &status, 0);
                ADD_FAILURE() << "the application did not quit on SIGTERM";
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            }
        }
        if (HasFailure()) std::fprintf(stderr, "the application's output:\n%s", readText(root_ / "app.log").c_str());
        EngineDaemonFixture::TearDown();
    }

    void startApp() {
        fs::create_directories(root_ / "app-run");
        fs::permissions(root_ / "app-run", fs::perms::owner_all);
        app_ = spawn({QUORRA_QUORRATONE_BIN},
                     {"QT_QPA_PLATFORM=offscreen", "QUORRA_AUDIOD_SOCKET=" + socket_,
                      "XDG_RUNTIME_DIR=" + (root_ / "app-run").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                      "HOME=" + root_.string()},
                     (root_ / "app.log").string());
        ASSERT_GT(app_, 0);
    }

    bool appRunning() {
        int status = 0;
        return waitpid(app_, &status, WNOHANG) == 0;
    }

    // The state the application keeps: the virtual device is the default output and the plug-in
    // plays on the speakers.
    bool attached() {
        const AudioObjectID virtualDevice = deviceWithUID(kVirtualUID), speakers = deviceWithUID(kSpeakersUID);
        if (virtualDevice == 0 || defaultOutput() != virtualDevice) return false;
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTIsStatsAvailable() && rt::load(engine::snapshot().outputDeviceId) == speakers;
    }

    pid_t app_ = -1;
};

TEST_F(AppDaemonTest, TheApplicationAttachesAgainWithinThreeSecondsOfAServerRestart) {
    startApp();
    ASSERT_TRUE(eventually([&] { return attached(); }, 20s)) << "the application never routed through the plug-in";

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        restartDaemon();
        const auto up = std::chrono::steady_clock::now();
        // A restarted server starts on its own default output; the application must put the
        // virtual device back and the plug-in must play on the speakers again.
        const bool back = eventually([&] { return attached(); }, 10s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - up);
        QuorraToneRTUpdateStatsSnapshot();
        ASSERT_TRUE(back) << "the application did not attach again: default output " << defaultOutput()
                          << " (virtual " << deviceWithUID(kVirtualUID) << "), the plug-in plays on "
                          << rt::load(engine::snapshot().outputDeviceId) << " (speakers "
                          << deviceWithUID(kSpeakersUID) << "), block available " << QuorraToneRTIsStatsAvailable();
        std::printf("server restart %d: the application attached again after %lld ms\n", round,
                    static_cast<long long>(took.count()));
        EXPECT_LE(took.count(), 3000);
        ASSERT_TRUE(appRunning()) << "the application ended";
    }
}

// Past the start-up window the application adopts a default output that moves as the user's
// choice. A restart then (an update of the plug-in, say) must not read as one: the server keeps
// the default output the user left across its restarts, as an audio server does.
TEST_F(AppDaemonTest, AServerRestartLongAfterLaunchKeepsTheApplicationOnThePlugin) {
    const auto launched = std::chrono::steady_clock::now();
    startApp();
    ASSERT_TRUE(eventually([&] { return attached(); }, 20s)) << "the application never routed through the plug-in";
    std::this_thread::sleep_until(launched + 9s);  // past the start-up route lock
    restartDaemon();
    const auto up = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return attached(); }, 10s)) << "the application did not attach again";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - up);
    std::printf("server restart 9 s after launch: the application attached again after %lld ms\n",
                static_cast<long long>(took.count()));
    EXPECT_LE(took.count(), 3000);
    // And it stays there: nothing adopted the server's first default as the user's choice.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(attached());
    ASSERT_TRUE(appRunning());
}

}  // namespace
