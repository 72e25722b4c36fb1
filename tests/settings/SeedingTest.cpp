// The start-up seeding: without the plug-in every missing key gets its default (and a second run
// writes nothing), the legacy keys are carried over first; with the plug-in every key follows
// the plug-in whatever it held.

#include <cmath>

#include "app/engine/EngineClient.h"
#include "app/settings/SettingsRules.h"
#include "tests/shell/support/ShellSim.h"

namespace settingstest {
namespace {

namespace key = settings::key;

// Calls the start-up sync on a defaults store, then checks what the keys hold afterwards and, for
// the plug-in-less first run, how many writes it took. State is shared through defaults_ and
// trace_, so what a test puts in the store or boots before the call decides which path the sync
// takes. One table of keys and defaults serves twice: as the expected values when the plug-in is
// absent, and as the list of keys to overwrite when it is running.
class SeedingTest : public shelltest::ShellSimTest {
protected:
    std::int64_t stored(const char* name) const { return defaults_.integer(shell::defaultsKey(name)); }
    // Removals count as writes too. The trace isn't cleared here, so the number is a running total
    // and a caller has to compare it with an earlier reading or start from an untouched store.
    std::size_t writes() const {
        return static_cast<std::size_t>(std::count_if(trace_.begin(), trace_.end(), [](const std::string& e) {
            return e.rfind("set ", 0) == 0 || e.rfind("remove ", 0) == 0;
        }));
    }
};

struct Default {
    const char* name;
    double value;
};
// Values are doubles so that whole-number keys and the real-valued strength fit one table. A key
// newly seeded at start-up needs a row here, or the exact write count in the first test fails.
const Default kDefaults[] = {
    {key::LatencyStrategy, 8}, {key::MirrorLatency, 0}, {key::VirtualSafetyMode, 1}, {key::OverrideEnabled, 1},
    {key::OverrideLatency, 0}, {key::OverrideSafety, 0}, {key::SafetyOffsetMode, 0}, {key::SafetyOffset, 0},
    {key::FixedTargetEnabled, 1}, {key::FixedTargetFrames, 0}, {key::ConcealSlidingThreshold, 512},
    {key::CapAutoLeadMax, 0}, {key::OutputBufferFrames, -1}, {key::VirtualBufferFrames, 0}, {key::RouterMode, 0},
    {key::RouterPhaseOnly, 0}, {key::PhaseOnlyOverlap, 0}, {key::RouterSnapOutputOffset, 0},
    {key::RouterSnapIngressOffset, 0}, {key::PowerSavingTimeout, 0}, {key::ClockPath, 1},
    {key::ClockPathMigrated, 1}, {key::PllEnabled, 0}, {key::PllLearningEnabled, 0}, {key::PllRateEnabled, 0},
    {key::PllPhaseEnabled, 0}, {key::PllStrength, 1.0}, {key::LockStableHoldMs, 500},
    {key::OutputSwitchLockHoldMs, 150},
};

TEST_F(SeedingTest, AnEmptyDomainWithoutThePlugInGetsTheDefaultsOnce) {
    ASSERT_FALSE(QuorraToneRTIsStatsAvailable());
    settings::syncDriverBackedDefaultsForStartup(defaults_);
    for (const auto& d : kDefaults) {
        ASSERT_TRUE(defaults_.exists(shell::defaultsKey(d.name))) << d.name;
        EXPECT_EQ(defaults_.real(shell::defaultsKey(d.name)), d.value) << d.name;
    }
    // One write per row: seeding an extra key, or writing one key twice, fails here even when
    // every value above is right.
    EXPECT_EQ(writes(), std::size(kDefaults)) << "exactly the defaults, nothing else";
    for (const char* untouched : {key::SampleRateRequest, key::ClockMode, key::RateFallback, key::LowLatencyMode,
                                  key::PhaseTargetFrames, key::PllTuningEnabled})
        EXPECT_FALSE(defaults_.exists(shell::defaultsKey(untouched))) << untouched;
    const auto first = writes();
    settings::syncDriverBackedDefaultsForStartup(defaults_);
    EXPECT_EQ(writes(), first) << "a second run changes nothing";
}

TEST_F(SeedingTest, PresentKeysStayAndLegacyKeysAreCarriedOver) {
    // A poll is worth 50 ms: 4 gives 200, 0 is raised to 50, and 500 would be 25000 but stops at
    // 6000. The last count exceeds 32 bits and must also end at the cap.
    const struct { std::int64_t polls, ms; } legacy[] = {{4, 200}, {0, 50}, {500, 6000}, {0x1FFFFFFFFll, 6000}};
    for (const auto& c : legacy) {
        // The previous pass left both keys filled, and a present key is kept, so without these
        // removals the second case would still read 200.
        defaults_.remove(shell::defaultsKey(key::LockStableHoldMs));
        defaults_.remove(shell::defaultsKey(key::RouterMode));
        defaults_.setInteger(shell::defaultsKey(key::LockEnterConsecutivePolls), c.polls);
        defaults_.setInteger(shell::defaultsKey(key::RouterPhaseOnly), 1);
        defaults_.setInteger(shell::defaultsKey(key::ClockPath), 2);
        settings::syncDriverBackedDefaultsForStartup(defaults_);
        EXPECT_EQ(stored(key::LockStableHoldMs), c.ms) << c.polls;
        EXPECT_EQ(stored(key::RouterMode), 1) << "the phase-only flag names router mode 1";
        EXPECT_EQ(stored(key::ClockPath), 2) << "a present key is left alone";
    }
    // A present new key wins over the legacy one.
    defaults_.setInteger(shell::defaultsKey(key::LockStableHoldMs), 900);
    // The legacy count left by the loop's last case would convert to 6000, so reading 900 shows
    // that it was not used.
    settings::syncDriverBackedDefaultsForStartup(defaults_);
    EXPECT_EQ(stored(key::LockStableHoldMs), 900);
}

TEST_F(SeedingTest, WithThePlugInEveryKeyFollowsIt) {
    bootPlugin();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QuorraToneRTSetLatencyStrategy(0));
    ASSERT_TRUE(QuorraToneRTSetLockStableHoldMs(20));
    ASSERT_TRUE(QuorraToneRTSetPllStrengthMultiplier(1.37));
    ASSERT_TRUE(QuorraToneRTSetRouterMode(1));
    ASSERT_TRUE(QuorraToneRTSetFixedCursorLatencyAuto());
    ASSERT_TRUE(QuorraToneRTSetCapAutoLeadMaxFrames(16));
    // The sync copies what the plug-in reports at that moment, so wait until a refreshed snapshot
    // shows the requested mode before seeding.
    ASSERT_TRUE(waitUntil([] {
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTRouterMode() == 1;
    }));
    // Whatever the keys held before.
    for (const auto& d : kDefaults) defaults_.setInteger(shell::defaultsKey(d.name), 7777);
    settings::syncDriverBackedDefaultsForStartup(defaults_);
    EXPECT_EQ(stored(key::LatencyStrategy), 8) << "0 from the plug-in is stored as 8";
    // The 20 ms requested above lies under the 50 ms floor, so the stored value is the floor and
    // not the request.
    EXPECT_EQ(stored(key::LockStableHoldMs), 50);
    EXPECT_DOUBLE_EQ(defaults_.real(shell::defaultsKey(key::PllStrength)), 1.37);
    EXPECT_EQ(stored(key::RouterMode), 1);
    EXPECT_EQ(stored(key::RouterPhaseOnly), 1);
    EXPECT_FALSE(defaults_.boolean(shell::defaultsKey(key::FixedTargetEnabled)));
    EXPECT_EQ(stored(key::FixedTargetFrames), 0);
    EXPECT_EQ(stored(key::CapAutoLeadMax), 16);
    EXPECT_EQ(stored(key::ClockPath), static_cast<std::int64_t>(QuorraToneRTClockPath()));
    // 7777 is only a marker that no expected value uses. This loop proves that each key was
    // replaced; the expectations above check particular values.
    for (const auto& d : kDefaults) EXPECT_NE(stored(d.name), 7777) << d.name << " was not written from the plug-in";
}

}  // namespace
}  // namespace settingstest
