// The program in a real window: started on the X11 platform of an Xvfb server of the test's own,
// with no status area there, so the panel shows from the status item's fallback. A picture of
// the real window taken from the screen must match, loosely, the panel the offscreen platform
// renders: the same size and the same layout regions, so a broken real window fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScratchDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RealWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        // A display number no other server holds.
        for (int n = 90; n < 140 && number_ < 0; ++n) {
            char lock[32];
            std::snprintf(lock, sizeof lock, "/tmp/.X%d-lock", n);
            if (!fs::exists(lock)) number_ = n;
        }
        ASSERT_GE(number_, 0);
        char name[16];
        std::snprintf(name, sizeof name, ":%d", number_);
        display_ = name;
        xvfb_ = spawnWith({"Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, baseEnv(),
                          (root_ / "xvfb.log").string());
        ASSERT_GT(xvfb_, 0) << "Xvfb did not start (the bootstrap installs it)";
        char socketName[48];
        std::snprintf(socketName, sizeof socketName, "/tmp/.X11-unix/X%d", number_);
        const fs::path socket = socketName;
        for (int i = 0; i < 250 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fs::exists(socket)) << readText(root_ / "xvfb.log");
    }
    void TearDown() override {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            if (!waitExit(xvfb_, 5s)) kill(xvfb_, SIGKILL), waitpid(xvfb_, nullptr, 0);
        }
        if (HasFailure()) std::fprintf(stderr, "the program's output:\n%s", readText(root_ / "app.log").c_str());
    }

    std::vector<std::string> baseEnv() const {
        std::vector<std::string> env = {"HOME=" + root_.string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                                        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                        "XDG_DATA_HOME=" + (root_ / "data").string(),
                                        "QUORRA_AUDIOD_SOCKET=" + (root_ / "no-server.sock").string(),
                                        // The toolkit's X11 and D-Bus libraries keep a few blocks to exit.
                                        "LSAN_OPTIONS=suppressions=" QUORRA_APP_LSAN_SUPPRESSIONS};
        for (char** e = environ; *e; ++e) {
            const std::string kv(*e);
            for (const char* keep : {"PATH=", "QUORRATONE_IPC_PREFIX=", "ASAN_OPTIONS=", "TSAN_OPTIONS=", "UBSAN_OPTIONS="})
                if (kv.rfind(keep, 0) == 0) env.push_back(kv);
        }
        return env;
    }

    // Runs the program on `platform` with a script that takes one picture and quits.
    QImage picture(const std::string& platform, bool fromScreen) {
        const fs::path png = root_ / (platform + ".png");
        const fs::path script = root_ / (platform + ".json");
        std::ofstream(script) << R"({"steps": [{"at": 2.5, "screenshot": ")" << png.string() << R"(", "screen": )"
                              << (fromScreen ? "true" : "false") << R"(}, {"at": 3.0, "quit": true}]})";
        auto env = baseEnv();
        env.push_back("QT_QPA_PLATFORM=" + platform);
        env.push_back("DISPLAY=" + display_);
        env.push_back("QUORRATONE_AUTOMATION=" + script.string());
        const pid_t app = spawnWith({QUORRA_APP_BIN}, env, (root_ / "app.log").string());
        EXPECT_GT(app, 0);
        const auto status = waitExit(app, 30s);
        if (!status) kill(app, SIGKILL), waitpid(app, nullptr, 0);
        EXPECT_EQ(status, 0) << "on " << platform;
        return QImage(QString::fromStdString(png.string()));
    }

    testsupport::ScratchDir scratch_{"quorratone-window"};
    fs::path root_ = scratch_.path();
    int number_ = -1;
    std::string display_;
    pid_t xvfb_ = -1;
};

// The mean colour of a cell of a grid laid over the picture.
QColor cellMean(const QImage& image, int column, int row, int columns, int rows) {
    const int x0 = image.width() * column / columns, x1 = image.width() * (column + 1) / columns;
    const int y0 = image.height() * row / rows, y1 = image.height() * (row + 1) / rows;
    double r = 0, g = 0, b = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.red(), g += c.green(), b += c.blue();
        }
    const double n = std::max(1, (x1 - x0) * (y1 - y0));
    return QColor(int(r / n), int(g / n), int(b / n));
}

TEST_F(RealWindowTest, ThePanelInARealWindowLooksLikeItsOffscreenRender) {
    const QImage real = picture("xcb", true);
    ASSERT_FALSE(real.isNull()) << "no picture of the real window";
    const QImage render = picture("offscreen", false);
    ASSERT_FALSE(render.isNull()) << "no offscreen render";
    real.save(QString::fromStdString(std::string(QUORRA_SCREENSHOT_DIR) + "/real-window-xcb.png"));
    ASSERT_EQ(real.size(), render.size());
    ASSERT_GE(real.height(), 300) << "the panel is not laid out";

    // The same regions: the header, the meters, the equalizer card, the sections. A blank or
    // misplaced window differs by far more than the two platforms' anti-aliasing does.
    constexpr int kColumns = 4, kRows = 12;
    int worst = 0;
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            const QColor a = cellMean(real, column, row, kColumns, kRows);
            const QColor b = cellMean(render, column, row, kColumns, kRows);
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue())});
            worst = std::max(worst, d);
            EXPECT_LE(d, 20) << "cell " << column << "," << row;
        }
    std::printf("real window %dx%d: the largest difference of a region's mean colour is %d of 255\n", real.width(),
                real.height(), worst);
}

// The settings file as a crash, a bad disk or another program may leave it: garbled, or holding
// values of the wrong kind and out of every range. The program starts, keeps a garbled file
// aside (the one log line it writes then is the defaults' own unit test's), and lays out a
// normal panel either way.
TEST_F(RealWindowTest, AGarbledOrHostileSettingsFileStillGivesANormalPanel) {
    const fs::path file = root_ / "config" / "QuorraTone" / "com.quorratone.menubar.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"QuorraTone_MinMode": tru)";
    const QImage garbled = picture("offscreen", false);
    EXPECT_FALSE(garbled.isNull());
    EXPECT_TRUE(fs::exists(file.string() + ".garbled")) << "the unreadable file is kept aside";

    std::ofstream(file, std::ios::trunc) << R"({
        "QuorraTone_UIRefreshFPS": 1000000000000, "QuorraTone_UIBackgroundStyle": -7,
        "QuorraTone_UIBackgroundOpacity": {"float": 40.0}, "QuorraTone_MinMode": "sometimes",
        "QuorraTone_ManualLanguage": "../../../etc", "QuorraTone_UI_AdvancedExpanded": 12,
        "QuorraTone_OPTIMIZER_EqGain_0": 1e300, "QuorraTone_OPTIMIZER_EqGain_3": "loud",
        "QuorraTone_RT_PllStrengthMultiplier": -1e300, "QuorraTone_RTSampleRateRequest": -48000,
        "QuorraTone_PopoverFrame": "{{nan, 1e999}, {-5, 0}}", "QuorraTone_PinnedWindow": "x",
        "SelectedDeviceName": 42})";
    const QImage hostile = picture("offscreen", false);
    ASSERT_FALSE(hostile.isNull());
    EXPECT_EQ(hostile.width(), garbled.width()) << "the panel keeps its width";
    EXPECT_GE(hostile.height(), 300) << "the panel is laid out";
}

}  // namespace
