// The engine client as the application uses it, against a real quorra-audiod and the plug-in it
// loads: settings and requests round-trip through the shared block, the block survives a
// daemon restart, output switches, metering gated by the heartbeat, power state, and a client
// that dies while streaming.

#include <algorithm>
#include <cmath>

#include "app/engine/WriteTransaction.h"
#include "tests/daemon/EngineDaemonFixture.h"

using namespace daemontest;
using namespace std::chrono_literals;

namespace {

// A setter whose request the plug-in answers in an effective field. Each case goes to `away`
// (not what the plug-in starts with) and back to `back`, so an answer left from before cannot
// pass for a new one.
struct RoundTrip {
    const char* name;
    std::function<bool(double)> set;
    // Reads from the snapshot passed in and widens to double, so a single table can hold integer,
    // flag and floating-point fields.
    std::function<double(const RTDirectStats&)> effective;
    // Both values must be ones the plug-in takes over unchanged, because the answer is compared
    // with exactly what was set.
    double away, back;
};

// `T` is deduced from the member pointer, so fields of different types give readers of one type. A
// 32-bit integer converts to double exactly, so the comparison loses nothing.
template <class T>
std::function<double(const RTDirectStats&)> field(T RTDirectStats::*member) {
    return [member](const RTDirectStats& s) { return static_cast<double>(rt::load(s.*member)); };
}

// Adapts a setter to the table's double argument. The cast needs a non-negative whole number in
// 32-bit range: 1200 arrives as 1200u, while a fraction would be cut off and a negative value is
// undefined.
std::function<bool(double)> u32Setter(bool (*setter)(std::uint32_t)) {
    return [setter](double v) { return setter(static_cast<std::uint32_t>(v)); };
}

std::function<bool(double)> flagSetter(bool (*setter)(bool)) {
    return [setter](double v) { return setter(v != 0); };
}

// Built on the first call and kept for the whole process, so the returned reference stays valid
// and the tests that walk the table share one copy.
const std::vector<RoundTrip>& roundTrips() {
    static const std::vector<RoundTrip> cases = {
        {"ClockPath", u32Setter(QuorraToneRTSetClockPath), field(&RTDirectStats::clockPathEffective), 0, 1},
        {"InstantSync", u32Setter(QuorraToneRTSetInstantSync), field(&RTDirectStats::instantSyncEffective), 2, 1},
        {"PllEnabled", flagSetter(QuorraToneRTSetPllEnabled), field(&RTDirectStats::pllEnabledEffective), 1, 0},
        {"PllLearningEnabled", flagSetter(QuorraToneRTSetPllLearningEnabled),
         field(&RTDirectStats::pllLearningEnabledEffective), 1, 0},
        {"PllRateEnabled", flagSetter(QuorraToneRTSetPllRateEnabled), field(&RTDirectStats::pllRateEnabledEffective), 1, 0},
        {"PllPhaseEnabled", flagSetter(QuorraToneRTSetPllPhaseEnabled), field(&RTDirectStats::pllPhaseEnabledEffective),
         1, 0},
        {"PllStrengthMultiplier", [](double v) { return QuorraToneRTSetPllStrengthMultiplier(v); },
         field(&RTDirectStats::pllStrengthMultiplierEffective), 2.5, 1.0},
        {"LockStableHoldMs", u32Setter(QuorraToneRTSetLockStableHoldMs), field(&RTDirectStats::lockStableHoldMsEffective),
         1200, 500},
        {"OutputSwitchLockHoldMs", u32Setter(QuorraToneRTSetOutputSwitchLockHoldMs),
         field(&RTDirectStats::outputSwitchLockHoldMsEffective), 400, 150},
        {"RouterMode", u32Setter(QuorraToneRTSetRouterMode), field(&RTDirectStats::routerModeEffective), 2, 0},
        {"RouterPhaseOnlyMode", flagSetter(QuorraToneRTSetRouterPhaseOnlyMode),
         field(&RTDirectStats::routerPhaseOnlyModeEffective), 1, 0},
        {"PhaseOnlyOverlapFrames", u32Setter(QuorraToneRTSetPhaseOnlyOverlapFrames),
         field(&RTDirectStats::phaseOnlyOverlapFramesEffective), 16, 0},
        {"RouterSnapOutputOffsetFrames", u32Setter(QuorraToneRTSetRouterSnapOutputOffsetFrames),
         field(&RTDirectStats::routerSnapOutputOffsetFramesEffective), 8, 4},
        {"RouterSnapIngressOffsetFrames", u32Setter(QuorraToneRTSetRouterSnapIngressOffsetFrames),
         field(&RTDirectStats::routerSnapIngressOffsetFramesEffective), 48, 32},
        {"PublishChunkFrames", u32Setter(QuorraToneRTSetPublishChunkFrames),
         field(&RTDirectStats::publishChunkFramesEffective), 64, 16},
        {"ReportedSafetyOffsetMode", [](double v) { return QuorraToneRTSetReportedSafetyOffset(static_cast<std::uint32_t>(v), 0); },
         field(&RTDirectStats::reportedSafetyOffsetModeEffective), 1, 0},
    };
    return cases;
}

// Every case there and back; each answer must be seen within `bound` of its setter's call.
void expectRoundTrips(std::chrono::milliseconds bound) {
    for (const RoundTrip& c : roundTrips()) {
        for (const double value : {c.away, c.back}) {
            SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(value));
            // Taken before the setter runs, so the measured time covers the call itself, the
            // plug-in's pass and the polling delay of up to about 5 ms in awaitSnapshot.
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(c.set(value));
            // Generous wait, then the bound the behaviour promises.
            const auto answered = awaitSnapshot(
                [&](const RTDirectStats& s) { return std::fabs(c.effective(s) - value) < 1e-9; }, 10s);
            // A missing answer and a late one fail differently: none within 10 s ends the whole
            // walk here, while one that comes after `bound` fails only the check below and the
            // remaining cases still run.
            ASSERT_TRUE(answered.has_value()) << "never answered";
            // Measured from `start` rather than taken from `answered`, whose clock begins only
            // once the setter has returned.
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            EXPECT_LE(took.count(), bound.count());
        }
    }
}

}  // namespace

using EngineClientDaemonTest = EngineDaemonFixture;

TEST_F(EngineClientDaemonTest, EverySettingRoundTripsWithinTheBoundTheWakeUpGives) {
    // Returns once the plug-in plays on the speakers and its IO callback has run, so start-up time
    // does not count against the bound.
    startStreaming();
    expectRoundTrips(300ms);
}

TEST_F(EngineClientDaemonTest, EverySettingStillRoundTripsOnPeriodicPassesWithoutTheControlWake) {
    // Streaming has to come first: the plug-in must have opened the semaphore before its name is
    // removed.
    startStreaming();
    // The application's post is lost; the plug-in still holds its own handle.
    ASSERT_EQ(sem_unlink(rt::ipcName(rt::kControlWakeSemName).c_str()), 0);
    // sem_unlink takes away only the name, and handles already open keep working. With no wake-up
    // arriving, an answer has to wait for the next periodic pass, hence 1500 ms instead of 300.
    expectRoundTrips(1500ms);
}

namespace {

// A request that carries no lasting value: the client moves `seq` on, and the plug-in sets `ack`
// to the same number once it has dealt with it. The request is open while the two differ.
struct OneShot {
    const char* name;
    bool (*request)();
    // Member pointers rather than values, so the same case can read the local snapshot and also
    // write to the shared block.
    std::uint32_t RTDirectStats::*seq;
    std::uint32_t RTDirectStats::*ack;
};

// Binds the argument so that the call fits the parameterless `request` pointer.
bool applyPhaseTarget() { return QuorraToneRTApplyPhaseTarget(100); }

}  // namespace

TEST_F(EngineClientDaemonTest, OneShotRequestsAreAcknowledgedAlsoWhenTheCounterWraps) {
    startStreaming();
    const OneShot cases[] = {
        {"ClearCapStock", QuorraToneRTClearCapStock, &RTDirectStats::capStockClearRequestSeq, &RTDirectStats::capStockClearAck},
        {"ApplyPhaseTarget", applyPhaseTarget, &RTDirectStats::phaseTargetApplyRequestSeq, &RTDirectStats::phaseTargetApplyAck},
        {"ResetLearningState", QuorraToneRTResetLearningState, &RTDirectStats::learningResetRequestSeq,
         &RTDirectStats::learningResetAck},
    };
    for (const OneShot& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice from where the block is, then across the top: 0xFFFFFFFF is followed by 1.
        for (const bool presetToTop : {false, false, true}) {
            if (presetToTop) {
                // Written straight into the block, as counting up there by requests would take
                // over four billion calls. Waiting for the ack to reach the top as well means that
                // an ack of 1 seen later can only belong to the next request.
                ASSERT_TRUE(MutateRTDirectStats([&](RTDirectStats* b) { rt::store(b->*c.seq, 0xFFFFFFFFu); }));
                ASSERT_TRUE(awaitSnapshot([&](const RTDirectStats& s) { return rt::load(s.*c.ack) == 0xFFFFFFFFu; }, 10s))
                    << "a counter left at the top is a request too";
            }
            ASSERT_TRUE(c.request());
            // engine::snapshot() is a local copy. Without this refresh `wanted` could be the
            // previous number, whose ack is already there, and the wait below would pass without
            // testing anything.
            QuorraToneRTUpdateStatsSnapshot();
            const std::uint32_t wanted = rt::load(engine::snapshot().*c.seq);
            ASSERT_NE(wanted, 0u) << "0 is never a request";
            // Plain 32-bit addition would turn 0xFFFFFFFF into 0, so the client has to step over 0
            // and use 1.
            if (presetToTop) {
                EXPECT_EQ(wanted, 1u);
            }
            // Compared for equality, not order: across the wrap the new number 1 is smaller than
            // the old ack 0xFFFFFFFF, and a "greater or equal" test would accept the old one.
            EXPECT_TRUE(awaitSnapshot([&](const RTDirectStats& s) { return rt::load(s.*c.ack) == wanted; }, 10s))
                << "request " << wanted << " not acknowledged";
        }
    }

    // The one the client waits for, across the top as well.
    ASSERT_TRUE(MutateRTDirectStats([](RTDirectStats* b) { rt::store(b->persistDefaultsRequestSeq, 0xFFFFFFFFu); }));
    ASSERT_TRUE(awaitSnapshot([](const RTDirectStats& s) { return rt::load(s.persistDefaultsAck) == 0xFFFFFFFFu; }, 10s));
    EXPECT_TRUE(QuorraToneRTPersistRuntimeDefaultsAndWait(3000));
    // Read without a refresh, so the waiting call is also expected to leave the snapshot showing
    // the new ack.
    EXPECT_EQ(rt::load(engine::snapshot().persistDefaultsAck), 1u);
}

TEST_F(EngineClientDaemonTest, PersistedDefaultsReplaceTheSettingsAndComeBackAfterARestart) {
    startStreaming();
    // Settings away from their defaults, stored by the plug-in as they are taken.
    ASSERT_TRUE(QuorraToneRTSetInstantSync(2));
    ASSERT_TRUE(QuorraToneRTSetLockStableHoldMs(1200));
    // The wait below looks for this one through observedPowerSavingEnabled, not through a field
    // named after the timeout.
    ASSERT_TRUE(QuorraToneRTSetIdleTimeout(300));
    ASSERT_TRUE(QuorraToneRTSetRouterMode(2));
    // The plug-in must have taken these values before the defaults are requested. Otherwise
    // finding defaults later could just mean that the settings never arrived.
    ASSERT_TRUE(awaitSnapshot([](const RTDirectStats& s) {
        return rt::load(s.instantSyncEffective) == 2 && rt::load(s.lockStableHoldMsEffective) == 1200 &&
               rt::load(s.observedPowerSavingEnabled) == 1 && rt::load(s.routerModeEffective) == 2;
    }, 10s));

    EXPECT_TRUE(QuorraToneRTPersistRuntimeDefaultsAndWait(3000));
    // The defaults, including the one whose default differs from the value at construction.
    auto defaultsInUse = [](const RTDirectStats& s) {
        // The first four differ from what was set above (2 to 1, 1200 to 500, 300 to 0, 2 to 0),
        // so this cannot hold before the defaults are applied.
        return rt::load(s.instantSyncEffective) == 1 && rt::load(s.lockStableHoldMsEffective) == 500 &&
               rt::load(s.idleTimeout) == 0 && rt::load(s.routerModeEffective) == 0 &&
               rt::load(s.virtualLatencyOverrideEnabled) == 1;
    };
    EXPECT_TRUE(awaitSnapshot(defaultsInUse, 10s));

    restartDaemon();
    // The restart dropped the signal sources and the connection to the daemon, so devices are
    // looked up and playing is started again.
    startStreaming();
    // The block survives the restart with the defaults still in it, so those fields alone would
    // prove little. restartDaemon zeroes virtualLatencyOverrideEnabled before the new daemon
    // starts, so a 1 here was written by the new plug-in.
    EXPECT_TRUE(awaitSnapshot(defaultsInUse, 10s)) << "the stored defaults did not come back";
}

TEST_F(EngineClientDaemonTest, ARestartedDaemonReusesTheBlockLeftInPlace) {
    startStreaming();
    // A recognisable value, looked for again while no daemon is running.
    ASSERT_TRUE(QuorraToneRTSetLockStableHoldMs(1200));
    ASSERT_TRUE(awaitSnapshot([](const RTDirectStats& s) { return rt::load(s.lockStableHoldMsEffective) == 1200; }, 10s));

    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    struct stat before{};
    // Runs after the old daemon has exited and before restartDaemon clears the live fields, so it
    // sees the block just as it was left.
    restartDaemon([&] {
        // Left in place with the last values, as the audio server leaves it.
        const int fd = shm_open(name.c_str(), O_RDONLY, 0);
        // A fatal failure here leaves only the lambda. restartDaemon checks for it and returns
        // without starting a new daemon.
        ASSERT_GE(fd, 0) << "the block went away with the daemon";
        ASSERT_EQ(fstat(fd, &before), 0);
        close(fd);
        QuorraToneRTUpdateStatsSnapshot();
        EXPECT_EQ(rt::load(engine::snapshot().lockStableHoldMsEffective), 1200u);
    });
    startStreaming();
    // The same object, set up afresh by the new plug-in, and still the one the client reads.
    for (int i = 0; i < 2 * static_cast<int>(engine::kStaleCheckInterval); ++i) QuorraToneRTUpdateStatsSnapshot();
    // The loop covers two check intervals, so the client's staleness check has had its turn. No
    // log line means it never took the block for a replaced one.
    EXPECT_EQ(logged("Detected stale SHM"), 0);
    ASSERT_TRUE(QuorraToneRTSetInstantSync(2));
    EXPECT_TRUE(awaitSnapshot([](const RTDirectStats& s) { return rt::load(s.instantSyncEffective) == 2; }, 10s));
    struct stat after{};
    // Opened by name again, to find the object the name leads to now.
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &after), 0);
    close(fd);
    // Equal inode numbers show that the object was reused, not removed and created again under the
    // same name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, static_cast<off_t>(kRTDirectStatsSize));
}

TEST_F(EngineClientDaemonTest, ABlockLeftTooShortIsReplacedAndTheClientReattachesWithOneLogLine) {
    startStreaming();
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    // What an older build could have left: a smaller object under the same name.
    restartDaemon([&] {
        // Only the name goes away. The client's existing mapping keeps the old object alive, which
        // is how it could go on reading a block that nobody serves.
        ASSERT_EQ(shm_unlink(name.c_str()), 0);
        // O_EXCL makes this fail if the name still exists, so the descriptor is certain to belong
        // to a new object.
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // forgetLiveFields compares the size before it maps, so it leaves this short object
        // untouched for the plug-in to find.
        EXPECT_EQ(ftruncate(fd, 4096), 0);
        close(fd);
    });
    startStreaming();

    // A new request is the real proof of reattachment: the old block may still show the speakers
    // and a callback count from before the restart, but nothing answers requests there any more.
    ASSERT_TRUE(QuorraToneRTSetInstantSync(2));
    EXPECT_TRUE(awaitSnapshot([](const RTDirectStats& s) { return rt::load(s.instantSyncEffective) == 2; }, 10s))
        << "the client kept reading the old block";
    for (int i = 0; i < 2 * static_cast<int>(engine::kStaleCheckInterval); ++i) QuorraToneRTUpdateStatsSnapshot();
    // The extra refreshes give the check further turns. A client that still took its new block for
    // stale would log the line again.
    EXPECT_EQ(logged("Detected stale SHM"), 1);
}

TEST_F(EngineClientDaemonTest, SwitchesByIdAndByUidComplete) {
    startStreaming();
    const AudioObjectID usb = deviceWithUID(kUsbUID);
    ASSERT_NE(usb, 0u);
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceID(usb));
    // Both fields are needed: the first shows that the plug-in has seen this request, the second
    // that the output has really moved.
    EXPECT_TRUE(awaitSnapshot([&](const RTDirectStats& s) {
        return rt::load(s.outputObservedRequestId) == usb && rt::load(s.outputDeviceId) == usb;
    }, 15s));
    EXPECT_EQ(QuorraToneRTOutputDeviceID(), usb);
    // isRunning gives 0xFFFFFFFF when the property cannot be read, so comparing with 1 does not
    // take an error for a running device.
    EXPECT_TRUE(eventually([&] { return isRunning(usb) == 1; }, 10s));

    ASSERT_TRUE(QuorraToneRTSetOutputDeviceUID(kSpeakersUID.c_str()));
    // A request by UID is also observed as a device id, so the same two fields serve for both
    // kinds of switch.
    EXPECT_TRUE(awaitSnapshot([&](const RTDirectStats& s) {
        return rt::load(s.outputObservedRequestId) == speakers_ && rt::load(s.outputDeviceId) == speakers_;
    }, 15s));
    EXPECT_STREQ(QuorraToneRTOutputDeviceName(), "Built-in Speakers");
    // The device switched away from must stop as well, or two outputs would be left running.
    EXPECT_TRUE(eventually([&] { return isRunning(speakers_) == 1 && isRunning(usb) == 0; }, 10s));
}

namespace {

// The loudest band and the band count; -1 when no bands could be read.
int loudestBand() {
    float levels[32] = {};
    std::uint32_t count = 0;
    if (!QuorraToneRTReadSpectrumBands(levels, 32, &count) || count == 0) return -1;
    // Searches only the `count` bands that were filled. Levels of 0.1, 0.7 and 0.2 give 1, and
    // among equal levels the lowest index wins.
    return static_cast<int>(std::max_element(levels, levels + count) - levels);
}

}  // namespace

TEST_F(EngineClientDaemonTest, BandsAndLevelsFollowASineWhileTheHeartbeatIsFreshAndStopWhenItIsOld) {
    using audioserver::TestSignal;
    startStreaming();
    audioserver::SignalSource* low = play(virtual_, {TestSignal::Kind::Sine, 200, 0, 10, 0.5});
    ASSERT_NE(low, nullptr);
    // Posts a new heartbeat on every poll, so metering cannot lapse during the wait, and evaluates
    // `done` only if the post succeeded.
    auto freshFor = [&](auto done) {
        return eventually([&] { return postHeartbeat() && done(); }, 10s);
    };
    int lowBand = -1;
    // The assignment inside the condition keeps the band from the last poll, which the comparison
    // with the higher tone needs.
    ASSERT_TRUE(freshFor([&] { return (lowBand = loudestBand()) >= 0 && peakLeft() > 0.2f; }))
        << "no bands or levels with a fresh heartbeat";
    EXPECT_LT(peakLeft(), 1.0f);

    // A higher tone instead: the loudest band moves up.
    ASSERT_EQ(low->stop(), 0);
    // The first source has been stopped, so only this tone and the silence from startStreaming are
    // in the mix.
    ASSERT_NE(play(virtual_, {TestSignal::Kind::Sine, 6000, 0, 10, 0.5}), nullptr);
    int highBand = -1;
    // Checks only that the band index rises, so the test does not depend on where the band edges
    // lie.
    EXPECT_TRUE(freshFor([&] { return (highBand = loudestBand()) > lowBand; }))
        << "bands did not follow the tone: " << lowBand << " then " << highBand;

    // The heartbeat ages: metering stops once it is 1.5 s old, not before.
    const std::int64_t last = platform::clock().wallMillis();
    // Posted with the very time kept in `last`, so the age measured below is the age of this
    // heartbeat.
    ASSERT_TRUE(QuorraToneRTPostUIHeartbeat(static_cast<std::uint64_t>(last)));
    // Plain eventually, not freshFor, which would renew the heartbeat and keep metering on for
    // ever.
    ASSERT_TRUE(eventually([&] { return loudestBand() < 0 && peakLeft() == 0.0f; }, 10s)) << "metering went on";
    // The lower limit: metering that stopped 900 ms after the heartbeat would pass the wait above
    // but fail here.
    EXPECT_GE(platform::clock().wallMillis() - last, 1500);

    // And a fresh heartbeat brings it back.
    EXPECT_TRUE(freshFor([&] { return loudestBand() >= 0 && peakLeft() > 0.2f; }));
}

TEST_F(EngineClientDaemonTest, PowerStateSleepStopsTheOutputsIoAndWakeRestartsIt) {
    startStreaming();
    ASSERT_TRUE(QuorraToneRTSetPowerState(true));
    ASSERT_TRUE(awaitSnapshot([](const RTDirectStats& s) { return rt::load(s.powerState) == 2; }, 10s));
    // Asks the device itself, since powerState only tells what the plug-in reports about itself.
    EXPECT_TRUE(eventually([&] { return isRunning(speakers_) == 0; }, 10s)) << "the speakers still run while asleep";
    QuorraToneRTUpdateStatsSnapshot();
    // Taken once the speakers have stopped, so growth beyond it belongs to the time after waking.
    const auto callbacksAsleep = rt::load(engine::snapshot().ioProcCallbackCount);

    ASSERT_TRUE(QuorraToneRTSetPowerState(false));
    ASSERT_TRUE(awaitSnapshot([](const RTDirectStats& s) { return rt::load(s.powerState) == 0; }, 10s));
    EXPECT_TRUE(eventually([&] { return isRunning(speakers_) == 1; }, 10s)) << "the speakers did not start again";
    // The margin of 10 rules out a stray late callback: from 5000, the count has to reach 5011.
    EXPECT_TRUE(awaitSnapshot([&](const RTDirectStats& s) {
        return rt::load(s.ioProcCallbackCount) > callbacksAsleep + 10;
    }, 10s)) << "the output's IO proc is not called again";
}

TEST_F(EngineClientDaemonTest, AClientThatDiesMidStreamLeavesTheDaemonServingOthers) {
    startStreaming();
    // A process of its own, so that it can be killed without taking the test's client along.
    const pid_t player = spawn({QUORRA_PLAY_BIN, "--device", kVirtualUID, "--tone", "440", "--seconds", "60"},
                               {"QUORRA_AUDIOD_SOCKET=" + socket_});
    ASSERT_GT(player, 0);
    // Its tone reaches the plug-in's mix.
    EXPECT_TRUE(eventually([&] { return postHeartbeat() && peakLeft() > 0.1f; }, 10s));
    // SIGKILL cannot be caught, so the player gets no chance to stop its IO or say goodbye to the
    // daemon.
    kill(player, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(player, &status, 0), player);
    // The heartbeat is still posted on each poll, so a low peak means the tone has left the mix
    // and not that metering was switched off.
    EXPECT_TRUE(eventually([&] { return postHeartbeat() && peakLeft() < 0.01f; }, 10s))
        << "the dead client's stream is still mixed";

    // The daemon, the plug-in and the other client go on.
    int alive = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. An exited daemon would
    // give its pid instead.
    EXPECT_EQ(waitpid(pid_, &alive, WNOHANG), 0);
    // The test's own silent source, started by startStreaming, is what keeps the virtual device
    // running now.
    EXPECT_EQ(isRunning(virtual_), 1u);
    ASSERT_TRUE(QuorraToneRTSetInstantSync(2));
    EXPECT_TRUE(awaitSnapshot([](const RTDirectStats& s) { return rt::load(s.instantSyncEffective) == 2; }, 10s));
    QuorraToneRTUpdateStatsSnapshot();
    const auto callbacks = rt::load(engine::snapshot().ioProcCallbackCount);
    EXPECT_TRUE(awaitSnapshot([&](const RTDirectStats& s) { return rt::load(s.ioProcCallbackCount) > callbacks + 10; }, 10s));
}
