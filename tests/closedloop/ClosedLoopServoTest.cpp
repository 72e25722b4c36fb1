// The clock servo in closed loop on the simulated machine: the audio server stand-in with the
// real plug-in bundle, QuorraToneRT as the default output playing on the speakers, a program
// playing into it, and the speakers' clock off nominal by a case's drift. The virtual device's
// cycles are paced by the servo's host times, the render feeds the servo the speakers' timing
// pair, so the servo steers the very clock that fills the FIFO it is judged by.
//
// Per case: when the lock is reached for good, the residual ratio error over the last seconds,
// the FIFO fill range and the underflows after the lock. The figures are printed for every case;
// the bounds are what these runs measured, with margin (the servo's own limits promise no lock
// time). A warm case starts from the ratio a previous run stored for the speakers, which is how the
// loop reaches drifts it cannot lock from cold (the whole table of drifts, buffers and modes runs on
// the servo alone, in tests/servo/ServoLoopTest.cpp). The plug-in is built once per process, so
// ctest runs each case in a process of its own.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "audioserver/clients/SignalSource.h"
#include "audioserver/host/PluginHost.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StoredSettings.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStepMs = 10;
constexpr double kRunSeconds = 90;
constexpr double kTailSeconds = 10;  // the residual ratio error is averaged over the last 10 s
// The servo's alignment steps the virtual clock once the references run, during the render's own
// start-up: in about 1 run in 4 the fixed cursor then misses a few frames once, within 100 ms of
// the first lock. Underflows after lock are counted from here on.
constexpr double kStartupSeconds = 3;
// The plug-in's control thread and config poller run on real time; this many simulated
// milliseconds pass per real one (the sim's --speed).
constexpr double kSpeed = 10;

struct DriftCase {
    const char* what;
    double ppm;
    bool warm;  // learning on, with the true ratio stored as the speakers' warm-start ratio
    double maxLockSeconds;  // since the program started
    double maxResidualPpm;
};
TESTSUPPORT_PRINTS_AS_WHAT(DriftCase)

struct Figures {
    double lockSeconds = -1;  // since the program started, of the lock that held to the end
    double residualPpm = 0;
    long long fillMin = 0, fillMax = 0;  // FIFO fill (write - read) after that lock
    std::uint64_t underflowsAfterLock = 0;
    std::uint64_t snapsAfterLock = 0;
    std::uint64_t underflowsTotal = 0;
};

class ClosedLoop : public testsupport::SimTest, public ::testing::WithParamInterface<DriftCase> {
protected:
    void TearDown() override {
        if (program_) program_->stop();
        program_.reset();
        host_.reset();
        for (auto name : {rt::kDirectStatsShmName, rt::kFFTBandsShmName}) shm_unlink(rt::ipcName(name).c_str());
    }

    // The default machine with the speakers' clock at `ppm` (no wander, so the true ratio is
    // known), QuorraToneRT the default output.
    void start(double ppm, bool warm) {
        auto scenario = testsupport::defaultScenario();
        scenario.devices[0].timing.ppm = ppm;
        scenario.devices[0].timing.wanderRangePpm = 0;
        system_.loadScenario(scenario);
        scheduler_.runDue();
        fs::create_directories(root_ / "HAL");
        fs::create_directory_symlink(QUORRA_PLUGIN_BUNDLE_DIR, root_ / "HAL" / "QuorraToneRT.driver");
        // What the application's clock settings leave in the plug-in's storage: the servo on,
        // both loops on, following the hardware clock, and the fixed cursor's latency automatic
        // (with a fixed one the rate loop's error is clamped to 2 frames, and 50 ppm takes
        // minutes to lock). The router seeds its requests from there, so nothing races it. A warm
        // case adds learning and the ratio a run before this one stored for the speakers.
        std::string stored = "{\"ClockPath\": 1, \"PllEnabled\": 1, \"PllRateEnabled\": 1, \"PllPhaseEnabled\": 1, "
                             "\"FixedCursorLatencyFrames\": " + std::to_string(kRTAutomaticOrUnresolved);
        if (warm)
            stored += ", \"PllLearningEnabled\": 1, \"WarmStart_PPM_QuorraSim:BuiltInSpeakers@48000\": " +
                      std::to_string(std::llround((1 + ppm * 1e-6) * 1e12));
        ASSERT_TRUE(testsupport::writeStoredSettings(root_ / "storage", stored + "}\n"));
        host_ = std::make_unique<audioserver::PluginHost>(
            system_, audioserver::PluginHostOptions{(root_ / "HAL").string(), (root_ / "storage").string(), true});
        ASSERT_TRUE(host_->loadAll().empty());
        ASSERT_FALSE(host_->devices().empty()) << "the plug-in published no device";
        const AudioObjectID device = host_->devices().front()->id();
        const AudioObjectPropertyAddress dOut{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
        ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, sizeof device, &device), 0);
        for (int i = 0; i < 50 && block_ == nullptr; ++i) {
            step();
            block_ = static_cast<RTDirectStats*>(mapping_.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize,
                                                              posix::SharedMapping::Access::ReadWrite));
        }
        ASSERT_NE(block_, nullptr) << "the plug-in never created its statistics block";
        audioserver::TestSignal tone{audioserver::TestSignal::Kind::Sine, 440, 0, 1, 0.25, 0.25};
        program_ = audioserver::SignalSource::fromSignal(tone, 48000);
        ASSERT_EQ(program_->start(device), 0);
        for (int i = 0; i < 500 && rt::load(block_->pllEnabledEffective) != 1; ++i) step();
        ASSERT_EQ(rt::load(block_->pllEnabledEffective), 1u) << "the servo never took the clock settings";
    }

    void step() {
        advance(std::chrono::milliseconds(kStepMs));
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(kStepMs * 1000 / kSpeed)));
    }

    Figures run(double ppm) {
        Figures f;
        const double trueRatio = 1 + ppm * 1e-6;
        double tailSum = 0;
        int tailCount = 0;
        std::uint64_t underflowsAtLock = 0, snapsAtLock = 0;
        // The router clears its underflow count with the run it belongs to (a resync, an idle
        // spell), so the underflows are summed from its increases.
        std::uint64_t underflows = 0, lastCount = 0;
        bool counting = false;  // locked for good and past the start-up
        const int steps = static_cast<int>(kRunSeconds * 1000 / kStepMs);
        for (int i = 1; i <= steps; ++i) {
            step();
            const double t = i * kStepMs / 1000.0;
            const bool locked = rt::load(block_->phaseLockStatus) == 0 && rt::load(block_->pllEnabledEffective) == 1;
            const std::uint64_t count = rt::load(block_->underflowEventCount);
            underflows += count >= lastCount ? count - lastCount : count;
            lastCount = count;
            const std::uint64_t snaps = rt::load(block_->syncSnapCount);
            const long long fill = static_cast<long long>(rt::load(block_->fifoWriteFrames) - rt::load(block_->fifoReadFrames));
            if (!locked) {
                f.lockSeconds = -1;
            } else if (f.lockSeconds < 0) {
                f.lockSeconds = t;
            }
            if (f.lockSeconds >= 0 && t >= kStartupSeconds && !counting) {
                counting = true;
                underflowsAtLock = underflows;
                snapsAtLock = snaps;
                f.fillMin = f.fillMax = fill;
            }
            if (!locked) counting = false;
            if (counting) {
                f.fillMin = std::min(f.fillMin, fill);
                f.fillMax = std::max(f.fillMax, fill);
                f.underflowsAfterLock = underflows - underflowsAtLock;
                f.snapsAfterLock = snaps - snapsAtLock;
            }
            if (t > kRunSeconds - kTailSeconds) {
                tailSum += (rt::load(block_->virtualRateScalar) / trueRatio - 1) * 1e6;
                ++tailCount;
            }
            f.underflowsTotal = underflows;
        }
        f.residualPpm = tailCount > 0 ? tailSum / tailCount : NAN;
        return f;
    }

    testsupport::ScratchDir scratch_{"qt-closed-loop"};
    fs::path root_ = scratch_.path();
    std::unique_ptr<audioserver::PluginHost> host_;
    std::unique_ptr<audioserver::SignalSource> program_;
    posix::SharedMapping mapping_;
    RTDirectStats* block_ = nullptr;
};

TEST_P(ClosedLoop, LocksOnTheSpeakersDriftAndKeepsTheFifoFed) {
    const DriftCase& c = GetParam();
    start(c.ppm, c.warm);
    ASSERT_FALSE(HasFatalFailure());
    const Figures f = run(c.ppm);
    std::printf("closed loop %-16s lock held from %6.2f s  residual %+8.4f ppm  FIFO fill %lld..%lld  "
                "underflows after lock %llu (total %llu)  snaps after lock %llu\n",
                c.what, f.lockSeconds, f.residualPpm, f.fillMin, f.fillMax,
                static_cast<unsigned long long>(f.underflowsAfterLock), static_cast<unsigned long long>(f.underflowsTotal),
                static_cast<unsigned long long>(f.snapsAfterLock));
    ASSERT_GE(f.lockSeconds, 0) << "not locked at the end";
    EXPECT_LE(f.lockSeconds, c.maxLockSeconds);
    EXPECT_LE(std::fabs(f.residualPpm), c.maxResidualPpm);
    EXPECT_EQ(f.underflowsAfterLock, 0u);
    EXPECT_EQ(f.snapsAfterLock, 0u);
    // The fill seen between callbacks: never below empty, never beyond one push plus one callback.
    EXPECT_GE(f.fillMin, 0);
    EXPECT_LE(f.fillMax, 512 + 256);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedLoop,
                         ::testing::Values(DriftCase{"nominal", 0, false, 60, 1},
                                           DriftCase{"plus 12.5 ppm", 12.5, false, 60, 1},
                                           DriftCase{"minus 38 ppm", -38, false, 60, 1},
                                           DriftCase{"plus 50 ppm", 50, false, 60, 1},
                                           DriftCase{"minus 50 ppm", -50, false, 60, 1},
                                           DriftCase{"plus 200 ppm warm", 200, true, 60, 1},
                                           DriftCase{"minus 200 ppm warm", -200, true, 60, 1}),
                         testsupport::caseName<DriftCase>);

}  // namespace
