// The diagnostics section's controller on labels and buttons like the panel's, offscreen, against
// a statistics block written here, a driver seam that counts its refreshes and a child process of
// this test standing in for the audio server. Leaves screenshots of the section in both languages.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/engine/StatsSnapshot.h"
#include "app/panel/diagnostics/RTDiagnosticsController.h"
#include "app/shell/Localization.h"
#include "platform/app/MapDefaults.h"
#include "platform/app/SteppedRunLoop.h"
#include "platform/app/qt/QtAlerts.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/PluginSide.h"
#include "tests/panel/diagnostics/BusyEngine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "tools/gallery/Screenshot.h"

namespace {

namespace fs = std::filesystem;

// The statics live until the process ends because Qt keeps references to argc and argv for as long
// as the application object exists. The object is created on the first call and never deleted, so
// every test in the process shares it.
QApplication& application() {
    static int argc = 1;
    static char name[] = "panel_diagnostics_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        // On Unix, constructing QApplication takes the locale from the environment, so this line
        // has to come after it. With a decimal comma, std::stod would stop early at the point in a
        // number such as "98.5".
        std::setlocale(LC_NUMERIC, "C");
        platform::app::applyFixedLook();
        return a;
    }();
    return *app;
}

// Gives the controller fixed version strings and counts how often it asks for a refresh. A test
// empties `installed` to stand for a machine without the driver.
class CountingDriver final : public shell::DriverSeam {
public:
    void updateDriverStatus() override { ++refreshes; }
    std::optional<std::string> bundledDriverVersion() const override { return "1.0.1"; }
    // The build block leaves out the last two digits of this string and of the installed one, as
    // the first test's expected text shows.
    std::optional<std::string> bundledDriverBuild() const override { return "20260904171910"; }
    std::optional<std::string> installedDriverVersion() const override { return installed; }
    std::optional<std::string> installedDriverBuild() const override { return "20260801120000"; }
    int refreshes = 0;
    std::optional<std::string> installed = "1.0.0";
};

// The order is the order of the column. An expanded update fills build, driverLatency, syncInfo,
// ppm and phase, and it empties and hides the other five.
const char* const kLabelKeys[] = {"build", "elapsed", "rateControl", "health", "power", "syncInfo",
                                  "driverLatency", "ppm", "phase", "engineStatus"};

// The section as the panel lays it out: the labels in a column, the four buttons below.
struct Section {
    // The maps hold plain pointers. The widget owns the labels and buttons through its layouts, so
    // the pointers are valid only as long as the Section. Tests therefore declare the Section
    // before the controller, which is then destroyed first.
    explicit Section(const shell::Localizer& text) {
        widget.setFixedWidth(420);
        auto* column = new QVBoxLayout(&widget);
        QFont mono(QStringLiteral("DejaVu Sans Mono"), 8);
        for (const char* key : kLabelKeys) {
            // The dash marks a label nobody has written to yet. It differs from an emptied label,
            // and the collapsed test relies on that.
            auto* label = new QLabel(QStringLiteral("-"));
            label->setFont(mono);
            label->setWordWrap(true);
            column->addWidget(label);
            labels[key] = label;
        }
        auto* row = new QHBoxLayout;
        for (const char* key : {"MENU_COPY", "MENU_CLEAR", "MENU_RT_CAP_CLEAR", "MENU_RT_LEARNING_RESET"}) {
            auto* button = new QPushButton(QString::fromStdString(text.localized(key)));
            row->addWidget(button);
            // Only the copy and clear buttons are entered in the map handed to the controller; the
            // other two just take up their place in the row.
            if (std::string(key) == "MENU_COPY") buttons["copy"] = button;
            if (std::string(key) == "MENU_CLEAR") buttons["clear"] = button;
        }
        // The buttons were added to a row that had no parent widget yet. Adding the row to the
        // column is what makes them children of the widget.
        column->addLayout(row);
    }
    // An unknown key throws here, whereas `labels[key]` would quietly insert a null pointer.
    QString text(const char* key) const { return labels.at(key)->text(); }

    QWidget widget;
    std::map<std::string, QLabel*> labels;
    std::map<std::string, QPushButton*> buttons;
};

// The panel's tick length in seconds, at 24 ticks a second.
constexpr double kTick = 1.0 / 24;

// Sets up everything the controller depends on. Member order matters: the scoped clock and the run
// loop are built on `clock_`, and the version file paths on `root_`, which in turn needs
// `scratch_`. A member moved above the one it is built from would use it before its construction.
class RTDiagnosticsControllerTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        application();
        fs::create_directories(root_ / "bundle" / "Contents");
        // Localizers made by `localizer()` take the scratch directory's bundle as theirs, so the
        // link lets them find the shell's real resources.
        fs::create_directory_symlink(QUORRA_SHELL_RESOURCES, root_ / "bundle" / "Contents" / "Resources");
        // Both version files must exist from the start, so that a later rewrite or removal is a
        // change the controller can notice.
        for (const auto& f : versionFiles_) std::ofstream(f) << "<plist/>";
        for (const auto& [field, value] : diagtest::kBusyEngine) enginetest::poke(&plugin_.stats(), field, value);
        // Takes the poked values into the snapshot. Tests that poke a field later repeat this call
        // before they update the controller.
        QuorraToneRTUpdateStatsSnapshot();
        ASSERT_TRUE(QuorraToneRTIsStatsAvailable());
    }
    void TearDown() override {
        EngineTest::TearDown();
    }
    // The process lookup reads `serverPid_` when it is called, not when the controller is made, so
    // a test may set the pid afterwards. The lambda captures the fixture, which outlives the
    // controllers held in test bodies.
    std::unique_ptr<panel::RTDiagnosticsController> make(Section& section) {
        return std::make_unique<panel::RTDiagnosticsController>(
            section.labels, section.buttons,
            panel::DiagnosticsDependencies{loop_, driver_, machine_, clipboard_, [this]() -> std::optional<pid_t> {
                                               // Counted even when there is no pid to return, so
                                               // the counter measures attempts to sample and not
                                               // successes.
                                               ++pidLookups_;
                                               return serverPid_;
                                           },
                                           versionFiles_});
    }
    shell::Localizer localizer(const char* language) {
        return shell::Localizer(defaults_, (root_ / "bundle").string(), language);
    }
    // Moves the manual clock without any real waiting. The cast drops fractions of a nanosecond,
    // so 24 steps of `kTick` come to 16 ns less than a second.
    void advance(double seconds) { clock_.advanceNanos(static_cast<std::int64_t>(seconds * 1e9)); }
    // The share needs real CPU time between readings: steps on until the status shows one (at most
    // 5 s) and returns the status text.
    std::string waitForCpuSample(panel::RTDiagnosticsController& diag, Section& section, std::int64_t counter) {
        std::string status;
        for (int i = 0; i < 50; ++i) {
            // The manual clock cannot make the child use CPU, so this wait has to be real time.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Half a simulated second per round means that a new sample, limited to one a second,
            // is not due in every round.
            advance(0.5);
            diag.updateWithCounter(counter + i, kTick, true, true);
            status = section.text("syncInfo").toStdString();
            if (status.find("CoreAudio N/A") == std::string::npos) break;
        }
        // After 50 rounds without a share this still returns the last status, so callers have to
        // check for "N/A" themselves.
        return status;
    }

    platform::ManualClock clock_;
    platform::ScopedClock scoped_{clock_};
    platform::app::SteppedRunLoop loop_{clock_};
    platform::app::MemoryDefaults defaults_;
    enginetest::PluginSide plugin_;
    CountingDriver driver_;
    platform::app::GivenMachineIdentifier machine_{"6F0C1D2E-3A4B-5C6D-7E8F-90A1B2C3D4E5"};
    platform::app::RecordingClipboard clipboard_;
    // Empty means that no audio server is running, which is the default for each test.
    std::optional<pid_t> serverPid_;
    int pidLookups_ = 0;
    testsupport::ScratchDir scratch_{"qt-diag"};
    fs::path root_ = scratch_.path();
    // Index 0 is the bundled driver's file and index 1 the installed one's; the version file test
    // changes index 1.
    std::vector<std::string> versionFiles_ = {(root_ / "bundled.plist").string(), (root_ / "installed.plist").string()};
};

TEST_F(RTDiagnosticsControllerTest, ExpandedSectionFillsItsLabelsAndHidesTheUnused) {
    Section section(localizer("en"));
    auto diag = make(section);
    advance(42.4);
    diag->updateWithCounter(24, kTick, false, true);  // both groups due
    EXPECT_EQ(section.text("build").toStdString(),
              "[Build]\nMode: Release\nApp: 1.0.1 (202609041719)\nDriver: 1.0.0 (202608011200)\n"
              "Bundled Driver: 1.0.1 (202609041719)\nMachine ID: 6F0C1D2E-3A4B-5C6D-7E8F-90A1B2C3D4E5");
    // The expected text comes from the same formatters, so these lines check which block reaches
    // which label and not its wording.
    EXPECT_EQ(section.text("driverLatency").toStdString(), diagnostics::formatDriverBlock());
    // 42.4 s reads as 42 because elapsed time is shown in whole seconds. The share is empty
    // because no server pid is set.
    EXPECT_EQ(section.text("syncInfo").toStdString(), diagnostics::formatStatusBlock(42, std::nullopt));
    EXPECT_EQ(section.text("ppm").toStdString(), diagnostics::formatPllBlock());
    EXPECT_EQ(section.text("phase").toStdString(), diagnostics::formatSyncBlock());
    for (const char* key : {"elapsed", "rateControl", "health", "power", "engineStatus"}) {
        EXPECT_TRUE(section.labels[key]->isHidden()) << key;
        EXPECT_TRUE(section.text(key).isEmpty()) << key;
    }
    EXPECT_FALSE(section.labels["build"]->isHidden());
}

TEST_F(RTDiagnosticsControllerTest, GroupsRunOnTheirTicksAndAnUnderflowForcesBoth) {
    Section section(localizer("en"));
    auto diag = make(section);
    diag->updateWithCounter(1, kTick, true, true);
    const int afterFirst = driver_.refreshes;
    // Change the block; only a due group shows it.
    enginetest::poke(&plugin_.stats(), "relativePhaseError", 0.5);
    QuorraToneRTUpdateStatsSnapshot();
    diag->updateWithCounter(2, kTick, false, true);
    // The search must fail here: the label still holds the block from tick 1, before the poke.
    EXPECT_EQ(section.text("phase").toStdString().find("Phase: 0.5000"), std::string::npos) << "tick 2 is not due";
    diag->updateWithCounter(5, kTick, false, true);
    EXPECT_NE(section.text("phase").toStdString().find("Phase: 0.5000"), std::string::npos) << "tick 5 is";

    // The new count has to differ from the one the previous update saw, since it is the change
    // that forces the groups on tick 7.
    enginetest::poke(&plugin_.stats(), "underflowEventCount", std::uint64_t{8});
    enginetest::poke(&plugin_.stats(), "relativePhaseError", 0.75);
    QuorraToneRTUpdateStatsSnapshot();
    diag->updateWithCounter(7, kTick, false, true);
    EXPECT_NE(section.text("phase").toStdString().find("Phase: 0.7500"), std::string::npos) << "an underflow forces it";
    EXPECT_NE(section.text("driverLatency").toStdString().find("Events: 8 "), std::string::npos);
    EXPECT_EQ(driver_.refreshes, afterFirst) << "unchanged version files are not read again";
}

TEST_F(RTDiagnosticsControllerTest, CollapsedSectionBuildsNothingButTracksUnderflows) {
    Section section(localizer("en"));
    auto diag = make(section);
    // A real pid makes the zero lookups below meaningful: a process could be sampled, and only the
    // collapsed state prevents it.
    serverPid_ = ::getpid();
    enginetest::poke(&plugin_.stats(), "underflowEventCount", std::uint64_t{9});
    QuorraToneRTUpdateStatsSnapshot();
    // The collapsed update still notes the count of 9. Without that, the next update would take it
    // for a new underflow and fill the labels.
    diag->updateWithCounter(1, kTick, false, false);
    for (const char* key : kLabelKeys) EXPECT_EQ(section.text(key), QStringLiteral("-")) << key;
    EXPECT_EQ(driver_.refreshes, 0);
    EXPECT_EQ(pidLookups_, 0) << "no CPU sample while collapsed";
    // Opened later on a tick that is not due: the old underflow is not news.
    diag->updateWithCounter(2, kTick, false, true);
    EXPECT_EQ(section.text("phase"), QStringLiteral("-"));
}

TEST_F(RTDiagnosticsControllerTest, VersionFilesAreReadOnlyWhenTheyChange) {
    Section section(localizer("en"));
    auto diag = make(section);
    // Five calls give one refresh: the first reads the files, and the others find them unchanged.
    for (int i = 0; i < 5; ++i) diag->formattedBuildInfo();
    EXPECT_EQ(driver_.refreshes, 1);
    driver_.installed.reset();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call. The new text is also longer than the old, so the file's size changes along with
    // its write time.
    std::ofstream(versionFiles_[1]) << "<plist><dict/></plist>";  // the plug-in was reinstalled
    EXPECT_NE(diag->formattedBuildInfo().find("\nDriver: Not installed\n"), std::string::npos);
    EXPECT_EQ(driver_.refreshes, 2);
    fs::remove(versionFiles_[1]);  // and removed
    // A missing file counts as a change once. The second call finds it still missing and does not
    // refresh again.
    diag->formattedBuildInfo();
    diag->formattedBuildInfo();
    EXPECT_EQ(driver_.refreshes, 3);
}

TEST_F(RTDiagnosticsControllerTest, AudioServerCpuIsSampledAtMostOnceASecondOffTheMainThread) {
    Section section(localizer("en"));
    auto diag = make(section);
    testsupport::ChildProcess server(testsupport::ChildProcess::Load::Spinning);
    serverPid_ = server.pid();
    // Two simulated seconds of ticks at 24 per second: three samples at most (t = 0, 1, 2).
    for (int n = 1; n <= 48; ++n) {
        // The update comes before the advance, so the 48 updates run from 0 to about 1.96
        // simulated seconds.
        diag->updateWithCounter(n, kTick, true, true);
        advance(kTick);
    }
    EXPECT_LE(pidLookups_, 3);
    EXPECT_GE(pidLookups_, 2);
    const std::string status = waitForCpuSample(*diag, section, 49);
    const auto at = status.find("CoreAudio ");
    ASSERT_EQ(status.find("CoreAudio N/A"), std::string::npos) << status;
    // "CoreAudio " is ten characters long, so the number starts at `at + 10`. The assertion above
    // must come first, because std::stod throws on "N/A".
    const double share = std::stod(status.substr(at + 10));
    EXPECT_GT(share, 10.0) << "a spinning process (the machine may be busy with other work)";
    EXPECT_LT(share, 130.0);
    ASSERT_TRUE(diag->coreaudiodCpuSample());
}

TEST_F(RTDiagnosticsControllerTest, NoServerLeavesNA) {
    Section section(localizer("en"));
    auto diag = make(section);
    for (int i = 0; i < 3; ++i) {
        diag->updateWithCounter(i, kTick, true, true);
        // 1.1 s is more than the one second between samples, so each update may try again and must
        // still end without a share.
        advance(1.1);
    }
    EXPECT_NE(section.text("syncInfo").toStdString().find("CoreAudio N/A"), std::string::npos);
}

TEST_F(RTDiagnosticsControllerTest, CopyPutsTheBlocksOnTheClipboardAndFlashesTheButton) {
    Section section(localizer("en"));
    auto diag = make(section);
    advance(3.0);
    diag->updateWithCounter(24, kTick, false, true);
    const QColor before = section.buttons["copy"]->palette().color(QPalette::ButtonText);
    diag->copyStats();
    ASSERT_EQ(clipboard_.texts.size(), 1u);
    // The second block is empty because the section has no separate elapsed text; the time is part
    // of the status block.
    EXPECT_EQ(clipboard_.texts[0],
              diagnostics::formattedStats({section.text("build").toStdString(), "", section.text("syncInfo").toStdString(),
                                           section.text("driverLatency").toStdString(),
                                           section.text("ppm").toStdString(), section.text("phase").toStdString()}));
    EXPECT_EQ(clipboard_.texts[0].rfind("[Build]\n", 0), 0u);
    EXPECT_NE(clipboard_.texts[0].find("[PLL]"), std::string::npos);
    EXPECT_NE(section.buttons["copy"]->palette().color(QPalette::ButtonText), before);
    // Checking at 0.3 s and again at 0.4 s places the end of the flash between the two.
    loop_.runFor(0.3);
    EXPECT_NE(section.buttons["copy"]->palette().color(QPalette::ButtonText), before);
    loop_.runFor(0.1);
    EXPECT_EQ(section.buttons["copy"]->palette().color(QPalette::ButtonText), before);

    // Two copies in quick succession: the colour from before the first comes back.
    diag->copyStats();
    // The second copy comes 0.2 s into the first flash. At 0.4 s the tint must still be there,
    // because the second copy started the time again, and at 0.6 s it must be gone. Had the second
    // copy saved the tint as the colour to restore, the button would stay tinted.
    loop_.runFor(0.2);
    diag->copyStats();
    loop_.runFor(0.2);
    EXPECT_NE(section.buttons["copy"]->palette().color(QPalette::ButtonText), before);
    loop_.runFor(0.2);
    EXPECT_EQ(section.buttons["copy"]->palette().color(QPalette::ButtonText), before);

    // A tint restore due after the controller is gone touches nothing.
    diag->copyStats();
    // The controller goes while a restore is still pending, and the loop then runs well past its
    // due time. The Section is still alive.
    diag.reset();
    loop_.runFor(1.0);
}

TEST_F(RTDiagnosticsControllerTest, ClearRestartsElapsedAndAsksThePlugInToReset) {
    Section section(localizer("en"));
    auto diag = make(section);
    advance(10.0);
    // The request to the plug-in is a raised generation number, so the test compares it with the
    // value before the reset.
    const std::uint32_t generation = rt::load(plugin_.stats().resetGeneration);
    diag->resetStats();
    EXPECT_EQ(rt::load(plugin_.stats().resetGeneration), generation + 1);
    // 12.5 s have passed since the start but 2.5 s since the reset, so "2 sec" proves the restart.
    advance(2.5);
    diag->updateWithCounter(5, kTick, false, true);
    EXPECT_NE(section.text("syncInfo").toStdString().find("Elapsed: 2 sec"), std::string::npos)
        << section.text("syncInfo").toStdString();
}

TEST_F(RTDiagnosticsControllerTest, Screenshots) {
    for (const char* language : {"en", "ja"}) {
        Section section(localizer(language));
        auto diag = make(section);
        testsupport::ChildProcess server(testsupport::ChildProcess::Load::Spinning);
        serverPid_ = server.pid();
        advance(75.0);
        diag->updateWithCounter(24, kTick, false, true);
        EXPECT_EQ(waitForCpuSample(*diag, section, 25).find("CoreAudio N/A"), std::string::npos);
        // `language` is a plain character pointer; the std::string makes this compare text and not
        // addresses.
        EXPECT_EQ(section.buttons["copy"]->text().toStdString(), language == std::string("ja") ? "コピー" : "Copy");
        EXPECT_TRUE(gallery::saveScreenshot(
            section.widget, fs::path(QUORRA_SCREENSHOT_DIR) / (std::string("diagnostics-") + language + ".png")));
    }
}

}  // namespace
