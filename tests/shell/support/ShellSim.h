#pragma once
// The application shell against the real plug-in on the simulated machine: the delegate with
// its test services, stepped on the machine's clock, and every seam and service recording what
// it was asked into one ordered trace.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "platform/app/MapDefaults.h"
#include "platform/app/SteppedRunLoop.h"
#include "platform/app/TestServices.h"
#include "tests/audioserver/support/PluginSimFixture.h"
#include "tests/engine/support/EngineLogCapture.h"
#include "tests/support/ScratchDir.h"

namespace shelltest {

using Trace = std::vector<std::string>;

// User defaults that note every write in the trace.
class TracedDefaults final : public platform::app::MemoryDefaults {
public:
    explicit TracedDefaults(Trace& trace) : trace_(trace) {}
    // The entry holds the key alone, so a test that cares about the value must read it back from
    // the store. Writing an unchanged value still adds an entry.
    void set(std::string_view key, platform::app::DefaultsValue value) override {
        trace_.push_back("set " + std::string(key));
        MemoryDefaults::set(key, std::move(value));
    }
    void remove(std::string_view key) override {
        trace_.push_back("remove " + std::string(key));
        MemoryDefaults::remove(key);
    }

private:
    Trace& trace_;
};

class TracedPanel final : public shell::PanelSeam {
public:
    explicit TracedPanel(Trace& trace) : trace_(trace) {}
    bool controllerExists() const override { return exists; }
    bool isVisible() const override { return visible; }
    // Showing or toggling leaves `visible` as it was; a test that needs the panel open sets the
    // field itself.
    void showPopoverAnchored() override { trace_.push_back("panel.show"); }
    void togglePopover() override { trace_.push_back("panel.toggle"); }
    void updateUI() override { trace_.push_back("panel.updateUI"); }
    // Volume and mute stay out of the trace, so they never disturb a check of its order; tests
    // read the fields instead.
    void setSystemVolume(float v) override {
        volume = v;
        ++volumeUpdates;
    }
    void setSystemMute(bool m) override { mute = m; }
    void resetAndRebuild() override { trace_.push_back("panel.resetAndRebuild"); }
    void savePinnedFrameIfNeeded() override { trace_.push_back("panel.saveFrame"); }
    void setIsPinned(bool on) override { trace_.push_back(std::string("panel.pinned=") + (on ? "1" : "0")); }
    void setIsAlwaysOnTop(bool on) override { trace_.push_back(std::string("panel.onTop=") + (on ? "1" : "0")); }

    bool exists = true;
    bool visible = false;
    // -1 lies outside the volume range and so means that no volume has arrived yet.
    float volume = -1;
    int volumeUpdates = 0;
    bool mute = false;

private:
    Trace& trace_;
};

class TracedDriver final : public shell::DriverSeam {
public:
    explicit TracedDriver(Trace& trace) : trace_(trace) {}
    void updateDriverStatus() override { trace_.push_back("driver.updateStatus"); }
    int driverStatus() const override { return status; }
    void onInstallDriver() override { trace_.push_back("driver.install"); }
    int status = 1;

private:
    Trace& trace_;
};

class TracedLoginItem final : public shell::SettingsSeam {
public:
    explicit TracedLoginItem(Trace& trace) : trace_(trace) {}
    bool isRegistered() const override { return registered; }
    // Later isRegistered() calls answer true, so a second launch in the same test sees the item in
    // place.
    void registerItem() override {
        trace_.push_back("login.register");
        registered = true;
    }
    bool registered = false;

private:
    Trace& trace_;
};

class ShellSimTest : public testsupport::PluginSimTest {
protected:
    void SetUp() override {
        shell::resetSwitchDebounceForTesting();
        namespace fs = std::filesystem;
        // The recursive copy creates Resources itself but not a missing parent, so Contents has to
        // exist first.
        fs::create_directories(bundle_ / "Contents");
        fs::copy(QUORRA_SHELL_RESOURCES, bundle_ / "Contents" / "Resources", fs::copy_options::recursive);
    }
    void TearDown() override {
        // The delegate goes first, while the loop, services and seams it was given are still alive
        // and before the base fixture tears down the machine.
        delegate_.reset();
        PluginSimTest::TearDown();
    }

    // Builds the delegate (launch is the test's to call).
    shell::AppDelegate& makeDelegate() {
        // `settings_` is read here, so a test must set it before this call. On a second call the
        // new delegate is built before the old one is destroyed, so both exist for a moment.
        delegate_ = std::make_unique<shell::AppDelegate>(
            platform::app::Services{loop_, defaults_, sleepWake_, statusItem_, screens_, eventTap_, alerts_,
                                    bundle_.string(), "en"},
            shell::Seams{panel_, driver_, settings_ ? *settings_ : loginItem_}, [this] { trace_.push_back("terminate"); },
            [this](const std::string& line) { stdout_.push_back(line); });
        return *delegate_;
    }
    shell::AppDelegate& launch() {
        auto& d = makeDelegate();
        d.applicationDidFinishLaunching();
        return d;
    }
    // Runs the shell's timers and delayed blocks (and the machine) through `seconds`.
    void run(double seconds) { loop_.runFor(seconds); }

    // Counts matching lines, not occurrences: a line holding the fragment twice adds one.
    std::size_t stdoutCount(const std::string& fragment) const {
        std::size_t n = 0;
        for (const auto& l : stdout_) n += l.find(fragment) != std::string::npos;
        return n;
    }
    // The whole entry must match, so "set a" does not count "set ab".
    std::size_t traceCount(const std::string& entry) const {
        return static_cast<std::size_t>(std::count(trace_.begin(), trace_.end(), entry));
    }
    void setDefaultOutput(AudioObjectID id) {
        const AudioObjectPropertyAddress dOut{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
                                              0};
        // A failed assertion leaves only this helper; the calling test carries on.
        ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, sizeof id, &id), 0);
    }

    Trace trace_;
    std::vector<std::string> stdout_;
    enginetest::EngineLogCapture log_;
    // Each step advances the machine by the full simulated time, then sleeps for that time divided
    // by `speed_` so that real threads get to run: at a speed of 10, a 50 ms step sleeps 5 ms.
    platform::app::SteppedRunLoop loop_{machine_.clock, [this](std::int64_t nanos) {
                                            machine_.scheduler.advance(std::chrono::nanoseconds(nanos));
                                            std::this_thread::sleep_for(
                                                std::chrono::nanoseconds(static_cast<std::int64_t>(nanos / speed_)));
                                        }};
    TracedDefaults defaults_{trace_};
    platform::app::InjectedSleepWake sleepWake_;
    platform::app::StatusItemModel statusItem_;
    platform::app::ScreenList screens_;
    platform::app::InjectedEventTap eventTap_;
    platform::app::ScriptedAlerts alerts_;
    TracedPanel panel_{trace_};
    TracedDriver driver_{trace_};
    TracedLoginItem loginItem_{trace_};
    shell::SettingsSeam* settings_ = nullptr;  // the delegate's settings seam when set, else loginItem_
    testsupport::ScratchDir scratch_{"QuorraTone-shell"};
    // Built from `scratch_`, so it must stay declared after it.
    std::filesystem::path bundle_ = scratch_ / "QuorraTone.app";
    std::unique_ptr<shell::AppDelegate> delegate_;
};

}  // namespace shelltest
