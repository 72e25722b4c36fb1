#pragma once
// Starts a real quorra-audiod for one test: its own runtime directory, socket, plug-in folder
// (holding the built bundle), storage and capture folders, and the test process's shared-name
// prefix. The test process is its client through a RemoteBackend. TearDown stops the daemon
// with SIGTERM and expects a clean exit; the daemon's output is kept in a file and shown when
// the test failed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/Backend.h"
#include "platform/coreaudio/remote/RemoteBackend.h"
#include "platform/coreaudio/remote/Socket.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StoredSettings.h"

extern char** environ;

namespace daemontest {

namespace fs = std::filesystem;

// Runs `argv` with `extraEnv` added, its stdout and stderr appended to `output` when given;
// returns the pid or -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                   const std::string& output = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The system's default output device; 0 when it cannot be read.
inline AudioObjectID defaultOutput() {
    const AudioObjectPropertyAddress where{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
    AudioObjectID id = 0;
    UInt32 size = sizeof id;
    return AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, &id) == 0 ? id : 0;
}

// Waits (bounded) for `done`, checking every 10 ms.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class DaemonFixture : public ::testing::Test {
protected:
    // The plug-in's storage as an earlier run left it (JSON), written before the daemon starts.
    std::string storedSettings_;
    // False: the plug-in folder starts empty (a test installs the plug-in itself).
    bool linkPlugin_ = true;

    void SetUp() override {
        fs::create_directories(root_ / "HAL");
        if (linkPlugin_) fs::create_directory_symlink(QUORRA_PLUGIN_BUNDLE_DIR, root_ / "HAL" / "QuorraToneRT.driver");
        socket_ = (root_ / "run" / "quorratone" / "audiod.sock").string();
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        if (!storedSettings_.empty()) {
            ASSERT_TRUE(testsupport::writeStoredSettings(root_ / "storage", storedSettings_));
        }
        startDaemon();
        backend_ = std::make_unique<coreaudio::RemoteBackend>(socket_);
        scoped_ = std::make_unique<coreaudio::ScopedBackend>(*backend_);
    }

    void TearDown() override {
        scoped_.reset();
        backend_.reset();
        if (pid_ > 0) {
            EXPECT_EQ(stopDaemon(), 0);
        }
        if (HasFailure()) std::fprintf(stderr, "quorra-audiod's output:\n%s", readText(daemonLog()).c_str());
    }

    void startDaemon() {
        pid_ = spawn({QUORRA_AUDIOD_BIN, "--socket", socket_, "--plugins", (root_ / "HAL").string(), "--storage",
                      (root_ / "storage").string(), "--capture", (root_ / "capture").string()},
                     {}, daemonLog().string());
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(eventually([&] {
            const int fd = coreaudio::wire::connectTo(socket_);
            if (fd >= 0) close(fd);
            return fd >= 0;
        }, std::chrono::milliseconds(15000))) << "quorra-audiod did not come up";
    }

    // SIGTERM and the exit status (-1 when it did not exit by itself).
    int stopDaemon() {
        kill(pid_, SIGTERM);
        int status = 0;
        const pid_t pid = pid_;
        pid_ = -1;
        if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(15000))) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What every daemon of this test wrote to stdout and stderr.
    fs::path daemonLog() const { return root_ / "audiod.log"; }

    testsupport::ScratchDir scratch_{"quorra-daemon"};
    fs::path root_ = scratch_.path();
    std::string socket_;
    pid_t pid_ = -1;
    std::unique_ptr<coreaudio::RemoteBackend> backend_;
    std::unique_ptr<coreaudio::ScopedBackend> scoped_;
};

}  // namespace daemontest
