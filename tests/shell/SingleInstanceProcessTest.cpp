// The program itself: one instance per user, and the quit path on SIGTERM. Each process runs
// offscreen with folders of its own; with no audio server running its hardware calls just fail.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScratchDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the built program as separate processes. Every PID it starts stays in a list until its exit
// has been collected, and whatever is left there is killed and collected at the end, even when a
// test stops halfway.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "runtime");
        // The mode is set outright because create_directories is subject to the umask; a runtime
        // folder is meant for its owner alone.
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root_ / "config");
    }
    void TearDown() override {
        for (pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    pid_t start() {
        // The environment is built from nothing, so the child sees the test's folders and not the
        // user's; below, just the path, the IPC prefix and the sanitizer options are copied from
        // the test's own.
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
                                        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                        "QUORRA_AUDIOD_SOCKET=" + (root_ / "no-server.sock").string(),
                                        "HOME=" + root_.string()};
        for (char** e = environ; *e; ++e) {
            const std::string kv(*e);
            if (kv.rfind("QUORRATONE_IPC_PREFIX=", 0) == 0 || kv.rfind("PATH=", 0) == 0 ||
                kv.rfind("ASAN_OPTIONS=", 0) == 0 || kv.rfind("TSAN_OPTIONS=", 0) == 0 ||
                kv.rfind("UBSAN_OPTIONS=", 0) == 0 || kv.rfind("LSAN_OPTIONS=", 0) == 0)
                env.push_back(kv);
        }
        // These pointers go into the strings of env, so env must not grow any more from here on.
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = QUORRA_APP_BIN;
        char* argv[] = {program.data(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        started_.push_back(pid);
        return pid;
    }
    // The exit status, or nullopt when the process still runs after `limit`.
    std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Looks at least once, so a limit of 0 ms is a single check, followed by one 20 ms sleep
        // if the process still runs.
        do {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // The PID is free for reuse once collected, so it leaves the list that TearDown
                // kills from.
                std::erase(started_, pid);
                // Death by a signal counts as 128 plus its number, 137 for SIGKILL, so it cannot
                // pass for status 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }
    bool listening() const { return fs::exists(root_ / "runtime" / "quorratone.sock"); }
    bool waitListening() {
        // Up to 500 looks 20 ms apart, about ten seconds.
        for (int i = 0; i < 500 && !listening(); ++i) std::this_thread::sleep_for(20ms);
        return listening();
    }

    // Declared ahead of root_, which is initialised from it.
    testsupport::ScratchDir scratch_{"quorratone-program"};
    fs::path root_ = scratch_.path();
    std::vector<pid_t> started_;
};

TEST_F(ProgramTest, ASecondLaunchRevealsTheFirstAndEndsWithStatusZero) {
    const pid_t first = start();
    ASSERT_TRUE(waitListening());
    const pid_t second = start();
    EXPECT_EQ(waitExit(second, 20s), 0);
    EXPECT_EQ(waitExit(first, 200ms), std::nullopt) << "the first instance must keep running";
    ::kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first, 20s), 0) << "SIGTERM takes the quit path and exits cleanly";
}

TEST_F(ProgramTest, TwoLaunchesAtOnceLeaveExactlyOneEveryTime) {
    constexpr int kRounds = 20;
    int exactlyOne = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t a = start();
        const pid_t b = start();
        ASSERT_TRUE(waitListening()) << "round " << round;
        std::optional<int> aExit, bExit;
        // Stops as soon as one has ended. While both run, the two checks sleep 20 ms each, so a
        // pass takes 60 ms and 750 of them about 45 s.
        for (int i = 0; i < 750 && !aExit && !bExit; ++i) {
            aExit = waitExit(a, 0ms);
            bExit = waitExit(b, 0ms);
            std::this_thread::sleep_for(20ms);
        }
        // Gives the other process time to end as well, since both ending would also break the rule
        // of exactly one.
        std::this_thread::sleep_for(300ms);
        // An exit that has been collected must not be asked for again: waitpid would fail and the
        // status would be lost as nullopt.
        if (!aExit) aExit = waitExit(a, 0ms);
        if (!bExit) bExit = waitExit(b, 0ms);
        // One of them ended with status 0 and the other still runs.
        const bool one = int(aExit.has_value()) + int(bExit.has_value()) == 1 && aExit.value_or(0) == 0 &&
                         bExit.value_or(0) == 0;
        EXPECT_TRUE(one) << "round " << round;
        exactlyOne += one;
        for (pid_t p : {a, b}) {
            if ((p == a && aExit) || (p == b && bExit)) continue;
            ::kill(p, SIGTERM);
            EXPECT_EQ(waitExit(p, 20s), 0) << "round " << round;
        }
        // The next round starts from a folder whose lock and socket the last owner left behind.
    }
    std::printf("two launches at once: exactly one ran in %d of %d rounds\n", exactlyOne, kRounds);
    EXPECT_EQ(exactlyOne, kRounds);
}

}  // namespace
