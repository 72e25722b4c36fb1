// The router's persisted settings: encodings, load rules, the legacy lock-hold key, what a reset
// writes, and how the settings seed the shared block.

#include "driver/router/RouterSettings.h"
#include "driver/router/SettingsTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/driver/support/LogCapture.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeHostStorage.h"

namespace {

using namespace driver::router;

// Checks how router settings travel between three places: the host's stored integers, the
// RouterSettings structure and the shared stats block. The fixture attaches a fake host to a
// context, so tests can plant raw values, run a load or a reset, and inspect what was written and
// in which order. Fixed examples pin the encodings, load rules, log lines and key orders. The
// later tests walk kRows instead, asking each row for its own rule, default and fields, so their
// expectations follow the table.
class StorageFixture : public ::testing::Test {
protected:
    // Members are built in declaration order before this body runs, so the storage already holds
    // the context when the host is attached to it.
    StorageFixture() { host.attach(*context); }

    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    StorageHandle storage = std::make_shared<aspl::Storage>(context);
    testsupport::FakeHostStorage host;
};

// The value 0.125 is exact in binary, so 12.5 is a true tie and goes to 13, or to -13 when
// negative. Rounding loses precision: 13 decodes to 0.13, not 0.125. Non-finite input has no
// encoding, while a finite value too large for 64 bits saturates.
TEST(StorageEncoding, FloatHundredthsRoundHalvesAwayFromZero) {
    EXPECT_EQ(encodeFloatX100(0.125f), 13);
    EXPECT_EQ(encodeFloatX100(-0.125f), -13);
    EXPECT_EQ(encodeFloatX100(6.0f), 600);
    EXPECT_FLOAT_EQ(decodeFloatX100(13), 0.13f);
    EXPECT_EQ(encodeFloatX100(std::numeric_limits<float>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(encodeFloatX100(std::numeric_limits<float>::infinity()), std::nullopt);
    EXPECT_EQ(encodeFloatX100(3e38f), std::numeric_limits<std::int64_t>::max());
}

TEST(StorageEncoding, DoublePicoUnitsTruncateAfterAddingAHalf) {
    EXPECT_EQ(encodeDoubleX1e12(1.0), 1'000'000'000'000);
    // Scaled, this is 1000001234567.8; adding 0.5 and truncating gives 1000001234568.
    EXPECT_EQ(encodeDoubleX1e12(1.0000012345678), 1'000'001'234'568);
    EXPECT_EQ(encodeDoubleX1e12(-2.0), -1'999'999'999'999);  // the half is added before truncating toward zero
    EXPECT_DOUBLE_EQ(decodeDoubleX1e12(250'000'000'000), 0.25);
    EXPECT_EQ(encodeDoubleX1e12(std::nan("")), std::nullopt);
    // 1e10 scaled by 1e12 is 1e22, beyond the 64-bit range of about 9.22e18, so it saturates by
    // sign instead of wrapping.
    EXPECT_EQ(encodeDoubleX1e12(1e10), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(encodeDoubleX1e12(-1e10), std::numeric_limits<std::int64_t>::min());
}

// The rate is rounded to the nearest whole hertz, so small deviations in a reported rate share one
// key. A rate that is not a number or is negative becomes 0.
TEST(StorageEncoding, WarmStartKeyUsesTheRateInWholeHz) {
    EXPECT_EQ(warmStartKey("ABC", 44100.4), "WarmStart_PPM_ABC@44100");
    EXPECT_EQ(warmStartKey("ABC", 47999.5), "WarmStart_PPM_ABC@48000");
    EXPECT_EQ(rateInWholeHz(std::nan("")), 0u);
    EXPECT_EQ(rateInWholeHz(-48000), 0u);
}

// One stored integer and the value it must load as. The accessor returns double so that a single
// table covers integer, float and double settings; 32-bit integers and floats convert to double
// exactly.
struct LoadCase {
    const char* what;
    const char* key;
    std::int64_t stored;
    double (*setting)(const RouterSettings&);
    double expected;
};
TESTSUPPORT_PRINTS_AS_WHAT(LoadCase)

double channelBase(const RouterSettings& s) { return s.outputChannelBase; }
double renderOnly(const RouterSettings& s) { return s.renderOnlyOutputBufferFrames; }
double lockHold(const RouterSettings& s) { return s.lockStableHoldMs; }
double strength(const RouterSettings& s) { return s.pllStrengthMultiplier; }
double clockMode(const RouterSettings& s) { return s.clockMode; }
double driverMode(const RouterSettings& s) { return s.driverMode; }
double idleTimeout(const RouterSettings& s) { return s.idleTimeout; }
double safetyOffset(const RouterSettings& s) { return s.reportedSafetyOffsetFrames; }
// The element index must match the number at the end of the key used in the case, here
// OptimizerEqGain_2.
double eqGain2(const RouterSettings& s) { return s.optimizerEqGainDb[2]; }
double conceal(const RouterSettings& s) { return s.concealSlidingThresholdFrames; }
double fixedCursor(const RouterSettings& s) { return s.fixedCursorLatencyFrames; }
double tune3(const RouterSettings& s) { return s.pllTuningParams[3]; }
double leadCap(const RouterSettings& s) { return s.capAutoLeadMaxFrames; }

// Joins the fake host with the parameter, so each case starts with its own empty storage.
class SettingLoad : public StorageFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingLoad, AppliesTheKeysRule) {
    const auto& c = GetParam();
    // Only this key is stored, so no other key can influence the result.
    host.values[c.key] = c.stored;
    // A refused value leaves the member as constructed, which is what the "not taken" and "out of
    // range" cases expect.
    RouterSettings s;
    ASSERT_TRUE(loadSettingsFromStorage(s, storage));
    EXPECT_DOUBLE_EQ(c.setting(s), c.expected);
}

// This is 4294967296, one more than a 32-bit unsigned integer can hold.
constexpr std::int64_t kTooBigForU32 = 0x1'0000'0000;

// Two kinds of rule show here. Numeric settings are mostly brought to a permitted value: channel
// base 7 drops to the even 6, and 200 to 126. Mode numbers and integers outside the member's type
// are refused, leaving the default. Some values bypass the clamp: 0xFFFFFFFF is kept for the two
// buffer and latency keys that give it a meaning, and a render-only buffer of 0 stays 0 although 8
// rises to 16. A negative strength loads as 1, not as the lower bound 0.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingLoad,
    ::testing::Values(
        LoadCase{"channel base 7 loads as 6", "OutputChannelBase", 7, channelBase, 6},
        LoadCase{"channel base 200 loads as 126", "OutputChannelBase", 200, channelBase, 126},
        LoadCase{"half of the virtual block is kept", "RenderOnlyOutputBufferFrames", 0xFFFFFFFF, renderOnly, 0xFFFFFFFF},
        LoadCase{"render-only buffer 8 loads as 16", "RenderOnlyOutputBufferFrames", 8, renderOnly, 16},
        LoadCase{"render-only buffer 0 stays 0", "RenderOnlyOutputBufferFrames", 0, renderOnly, 0},
        LoadCase{"render-only buffer 9000 loads as 4096", "RenderOnlyOutputBufferFrames", 9000, renderOnly, 4096},
        LoadCase{"lock hold 0 loads as 50", "LockStableHoldMs", 0, lockHold, 50},
        LoadCase{"lock hold 9000 loads as 6000", "LockStableHoldMs", 9000, lockHold, 6000},
        LoadCase{"strength -2 loads as 1", "PllStrengthMultiplier", -2'000'000'000'000, strength, 1.0},
        LoadCase{"strength 12.5 loads as 8", "PllStrengthMultiplier", 12'500'000'000'000, strength, 8.0},
        LoadCase{"strength 0 stays 0", "PllStrengthMultiplier", 0, strength, 0.0},
        LoadCase{"clock mode 3 is not taken", "ClockMode", 3, clockMode, 0},
        LoadCase{"clock mode 2 is taken", "ClockMode", 2, clockMode, 2},
        LoadCase{"driver mode 2 is not taken", "DriverMode", 2, driverMode, 0},
        LoadCase{"a negative value is out of u32 range", "IdleTimeout", -1, idleTimeout, 0},
        LoadCase{"2^32 is out of u32 range", "IdleTimeout", kTooBigForU32, idleTimeout, 0},
        LoadCase{"idle timeout as stored", "IdleTimeout", 300, idleTimeout, 300},
        LoadCase{"safety offset clamps signed", "ReportedSafetyOffsetFrames", -5000, safetyOffset, -4096},
        LoadCase{"2^31 is out of i32 range", "ReportedSafetyOffsetFrames", 0x8000'0000, safetyOffset, 0},
        LoadCase{"a stored 13 reads back as 0.13 dB", "OptimizerEqGain_2", 13, eqGain2, 0.13f},
        LoadCase{"an equalizer gain beyond 12 dB is clamped", "OptimizerEqGain_2", 5000, eqGain2, 12.0},
        LoadCase{"conceal threshold capped at 512", "ConcealSlidingThresholdFrames", 4000, conceal, 512},
        LoadCase{"automatic fixed-cursor latency is kept", "FixedCursorLatencyFrames", 0xFFFFFFFF, fixedCursor, 0xFFFFFFFF},
        LoadCase{"servo coefficient 3", "PllTune_3", 42'000'000, tune3, 4.2e-5},
        LoadCase{"lead cap 40 loads as the run-time cap 32", "CapAutoLeadMaxFrames", 40, leadCap, 32},
        LoadCase{"lead cap 20 as stored", "CapAutoLeadMaxFrames", 20, leadCap, 20}),
    testsupport::caseName<LoadCase>);

// One poll counts as 50 ms: 4 polls give 200 and 119 give 5950. Zero polls still give the 50 ms
// minimum, and 120 reach the 6000 ms maximum. The converted hold is written under the new key
// during the load.
TEST_F(StorageFixture, LegacyConsecutivePollsBecomeTheLockHoldAndAreRewritten) {
    struct Case {
        std::int64_t polls;
        std::uint32_t holdMs;
    } cases[] = {{4, 200}, {0, 50}, {119, 5950}, {120, 6000}};
    for (const auto& c : cases) {
        // The previous round's load wrote LockStableHoldMs, which would take precedence over the
        // polls and hide this case's conversion.
        host.values.clear();
        host.values["LockEnterConsecutivePolls"] = c.polls;
        RouterSettings s;
        loadSettingsFromStorage(s, storage);
        EXPECT_EQ(s.lockStableHoldMs, c.holdMs) << c.polls;
        EXPECT_EQ(std::get<std::int64_t>(host.values.at("LockStableHoldMs")), c.holdMs) << c.polls;
    }
}

// Four polls alone would give 200 ms, so a result of 700 shows that the newer key wins.
TEST_F(StorageFixture, PollsAreIgnoredWhenTheHoldItselfIsStored) {
    host.values["LockStableHoldMs"] = 700;
    host.values["LockEnterConsecutivePolls"] = 4;
    RouterSettings s;
    loadSettingsFromStorage(s, storage);
    EXPECT_EQ(s.lockStableHoldMs, 700u);
}

TEST_F(StorageFixture, TakenSettingsAreLoggedByName) {
    host.values["OutputChannelBase"] = 7;
    host.values["LockedSampleRateHz"] = 96000;
    host.values["VirtualLatencyFrames"] = 20;  // taken silently
    // The capture has to exist before the load, or the first line would be missed.
    testsupport::LogCapture log;
    RouterSettings s;
    loadSettingsFromStorage(s, storage);
    EXPECT_TRUE(log.contains("QuorraToneRT: loading persisted settings from storage"));
    // The log shows the value after the load rule, 6 for a stored 7, and the setting's name, which
    // can differ from the key as the sample rate line below shows.
    EXPECT_TRUE(log.contains("QuorraToneRT: loaded outputChannelBase=6"));
    EXPECT_TRUE(log.contains("QuorraToneRT: loaded lockSampleRateHz=96000"));
    EXPECT_EQ(s.virtualLatencyFrames, 20u);
    // The opening line and two settings make three; a fourth would mean the latency was logged
    // too.
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(StorageFixture, NothingIsReadOrWrittenBeforeTheHostArrives) {
    // The constructor has already attached the host, so it is detached here to recreate the state
    // before its arrival. The planted clock mode must then stay unseen.
    testsupport::FakeHostStorage::detach(*context);
    host.values["ClockMode"] = 2;
    RouterSettings s;
    EXPECT_FALSE(loadSettingsFromStorage(s, storage));
    EXPECT_EQ(s.clockMode, 0u);
    // Writes made without a host are dropped, not queued: nothing reaches the write list.
    PersistUInt32(storage, "ClockMode", 1);
    PersistDouble(storage, "PllStrengthMultiplier", 2.0);
    PersistOutputUID(storage, "UID");
    EXPECT_TRUE(host.writeOrder.empty());
    EXPECT_EQ(LoadPersistedOutputUID(storage), "");
    EXPECT_FALSE(IsStorageReady(nullptr));
}

// An empty string leaves the storage untouched, so persisting one cannot clear a name or UID
// stored earlier. The 700-character name shows that long strings come back without truncation.
TEST_F(StorageFixture, OutputStringsRoundTripAndEmptyOnesAreNotWritten) {
    PersistOutputUID(storage, "");
    EXPECT_TRUE(host.writeOrder.empty());
    const std::string longName(700, 'n');
    PersistOutputName(storage, longName);
    PersistOutputUID(storage, "USB-DAC-1");
    EXPECT_EQ(LoadPersistedOutputName(storage), longName);
    EXPECT_EQ(LoadPersistedOutputUID(storage), "USB-DAC-1");
}

TEST_F(StorageFixture, ResetWritesEveryDefaultKeyInItsOrder) {
    const auto defaults = RouterSettings::runtimeDefaults(37);
    persistDefaultKeys(storage, defaults);
    // These are 33 scalar keys, 16 servo coefficients and 7 equalizer gains, so the indexed keys
    // start at position 33.
    ASSERT_EQ(host.writeOrder.size(), 33u + 16u + 7u);
    EXPECT_EQ(host.writeOrder.front(), "ClockMode");
    EXPECT_EQ(host.writeOrder[2], "LockedSampleRateHz");
    EXPECT_EQ(host.writeOrder[32], "InstantSync");
    EXPECT_EQ(host.writeOrder[33], "PllTune_0");
    EXPECT_EQ(host.writeOrder.back(), "OptimizerEqGain_6");
    // The argument of runtimeDefaults is the virtual safety in frames, so 37 must come back under
    // this key.
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("VirtualSafetyFrames")), 37);
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("VirtualLatencyOverrideEnabled")), 1);
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("LockedSampleRateHz")), 48000);
    // The marker is stored as the positive number 4294967295. Stored as -1 it would be out of the
    // unsigned range and refused on the next load.
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("RenderOnlyOutputBufferFrames")), 0xFFFFFFFF);
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("PllTune_15")), 250'000'000'000);
    // A reset does not write the remembered output device.
    EXPECT_EQ(host.values.count("LastOutputDeviceUID"), 0u);

    // What the reset wrote loads back as the defaults.
    RouterSettings loaded;
    loadSettingsFromStorage(loaded, storage);
    EXPECT_EQ(loaded.virtualSafetyFrames, 37u);
    EXPECT_EQ(loaded.lockedSampleRateHz, 48000u);
    EXPECT_EQ(loaded.pllTuningParams, kBuiltinServoTable);
}

TEST(BlockSeeding, SettingsReachTheirFieldsAndTwins) {
    RTDirectStats stats{};
    // A starting value other than the expected 1 proves that seeding writes this field.
    stats.pllModeRequest = 7;
    RouterSettings s;
    // The block receives 8 for this out-of-range strategy, so the published value may differ from
    // the one held in the settings.
    s.latencyStrategy = 0xFFFFFFFF;
    s.routerMode = 1;
    s.outputChannelBase = 4;
    s.lockedSampleRateHz = 96000;
    s.reportedSafetyOffsetFrames = -12;
    s.optimizerEqGainDb[6] = 3.5f;
    seedBlockFromSettings(stats, s);
    EXPECT_EQ(stats.latencyStrategy, 8u);
    // One router mode feeds three fields: the request, its effective twin and the phase-only
    // request. If seeding missed one, the block would begin with fields that disagree.
    EXPECT_EQ(stats.routerModeRequest, 1u);
    EXPECT_EQ(stats.routerModeEffective, 1u);
    EXPECT_EQ(stats.routerPhaseOnlyModeRequest, 1u);
    EXPECT_EQ(stats.outputChannelBaseEffective, 4u);
    EXPECT_EQ(stats.sampleRateRequestHz, 96000u);
    EXPECT_EQ(stats.resolvedReportedSafetyOffsetFrames, -12);
    EXPECT_EQ(stats.pllModeRequest, 1u);
    EXPECT_EQ(stats.pllModeEffective, 1u);
    EXPECT_FLOAT_EQ(stats.optimizerEqGainDb[6], 3.5f);
    // This and the next two checks use settings left as constructed, so they pin the built-in
    // defaults.
    EXPECT_DOUBLE_EQ(stats.pllTuningParams[11], 0.006);
    EXPECT_EQ(stats.instantSyncEffective, 1u);
    EXPECT_EQ(stats.lockStableHoldMsEffective, 500u);
}

TEST(BlockSeeding, ResetDefaultsTurnTheOverrideOnAndRestoreTheChunk) {
    RTDirectStats stats{};
    // These three fields start with values that differ from the expected ones, so a field that the
    // reset forgets fails its check.
    stats.publishChunkFramesRequest = 300;
    stats.virtualBufferFramesTarget = 256;
    stats.routerSnapIngressOffsetFramesEffective = 32;
    writeDefaultsToBlock(stats, RouterSettings::runtimeDefaults(24));
    EXPECT_EQ(stats.publishChunkFramesRequest, 16u);
    EXPECT_EQ(stats.virtualBufferFramesTarget, 0u);
    EXPECT_EQ(stats.virtualLatencyOverrideEnabled, 1u);
    // The argument 24 given to runtimeDefaults arrives here as the safety override.
    EXPECT_EQ(stats.virtualSafetyOverrideFrames, 24u);
    EXPECT_EQ(stats.sampleRateRequestHz, 48000u);
    EXPECT_EQ(stats.routerSnapIngressOffsetFramesEffective, 0u);
    EXPECT_EQ(stats.renderOnlyOutputBufferFramesTarget, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(stats.pllStrengthMultiplierEffective, 1.0);
}

TEST_F(StorageFixture, EveryKeyLoadsInItsFixedOrder) {
    // The planting order does not matter; the log shows the order in which the loader asks for
    // keys. The value 1 also meets the rules: both buffer sizes rise to 16 and the channel base
    // drops to the even 0.
    for (const char* key : {"IdleTimeout", "DriverMode", "ClockMode", "RateFallbackPolicy", "MirrorLatency", "LatencyStrategy",
                            "ConcealSlidingThresholdFrames", "CapAutoLeadMaxFrames", "OutputBufferFrames", "OutputChannelBase",
                            "RenderOnlyOutputBufferFrames", "VirtualLatencyOverrideEnabled", "VirtualLatencyFrames",
                            "VirtualSafetyFrames", "ReportedSafetyOffsetMode", "ReportedSafetyOffsetFrames",
                            "FixedCursorLatencyFrames", "PhaseOnlyOverlapFrames", "RouterMode", "InstantSync", "ClockPath",
                            "PllEnabled", "LockStableHoldMs", "OutputSwitchLockHoldMs", "OptimizerEnabled",
                            "OptimizerModules", "LockedSampleRateHz", "PreSyncMode"})
        host.values[key] = std::int64_t{1};
    // Doubles are stored in units of 1e-12, so this is 2.0 and the 1000000 below is 0.000001.
    host.values["PllStrengthMultiplier"] = std::int64_t{2'000'000'000'000};
    for (int i = 0; i < 16; ++i) host.values["PllTune_" + std::to_string(i)] = std::int64_t{1'000'000};
    testsupport::LogCapture log;
    RouterSettings s;
    loadSettingsFromStorage(s, storage);

    // Keys planted above but absent from this list load without a log line, among them the virtual
    // latency group, PllEnabled and LockStableHoldMs.
    std::vector<std::string> expected = {
        "QuorraToneRT: loading persisted settings from storage",
        "QuorraToneRT: loaded idleTimeout=1",
        "QuorraToneRT: loaded driverMode=1",
        "QuorraToneRT: loaded clockMode=1",
        "QuorraToneRT: loaded rateFallbackPolicy=1",
        "QuorraToneRT: loaded mirrorLatency=1",
        "QuorraToneRT: loaded latencyStrategy=1",
        "QuorraToneRT: loaded concealSlidingThreshold=1",
        "QuorraToneRT: loaded capAutoLeadMaxFrames=1",
        "QuorraToneRT: loaded outputBufferFrames=16",
        "QuorraToneRT: loaded outputChannelBase=0",
        "QuorraToneRT: loaded renderOnlyOutputBufferFrames=16",
        "QuorraToneRT: loaded fixedCursorLatencyFrames=1",
        "QuorraToneRT: loaded phaseOnlyOverlapFrames=1",
        "QuorraToneRT: loaded routerMode=1",
        "QuorraToneRT: loaded instantSync=1",
        "QuorraToneRT: loaded clockPath=1",
        "QuorraToneRT: [Storage] Loaded double 2.000000000000 from key: PllStrengthMultiplier (raw=2000000000000)",
    };
    for (int i = 0; i < 16; ++i)
        expected.push_back("QuorraToneRT: [Storage] Loaded double 0.000001000000 from key: PllTune_" + std::to_string(i) +
                           " (raw=1000000)");
    // The optimizer settings and the sample rate are logged after the servo coefficients, so they
    // cannot be moved up into the list above.
    for (const char* line : {"QuorraToneRT: loaded optimizerEnabled=1", "QuorraToneRT: loaded optimizerModules=1",
                             "QuorraToneRT: loaded lockSampleRateHz=1"})
        expected.emplace_back(line);
    // Comparing the whole list catches a reordered line, an extra one and a missing one alike.
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(s.preSyncMode, 0u) << "never loaded";
    EXPECT_TRUE(host.writeOrder.empty()) << "a load writes only a legacy key's replacement";
}

// The order differs from that of a load, which logs the idle timeout first and the sample rate
// last. PreSyncMode is written here although a load does not take it.
TEST_F(StorageFixture, AResetWritesTheKeysInItsOwnOrder) {
    persistDefaultKeys(storage, RouterSettings::runtimeDefaults(0));
    std::vector<std::string> expected = {
        "ClockMode", "RateFallbackPolicy", "LockedSampleRateHz", "LatencyStrategy", "ConcealSlidingThresholdFrames",
        "CapAutoLeadMaxFrames", "OutputBufferFrames", "OutputChannelBase", "RenderOnlyOutputBufferFrames",
        "VirtualLatencyOverrideEnabled", "VirtualLatencyFrames", "VirtualSafetyFrames", "ReportedSafetyOffsetMode",
        "ReportedSafetyOffsetFrames", "FixedCursorLatencyFrames", "PhaseOnlyOverlapFrames", "RouterMode", "ClockPath",
        "PllEnabled", "PllLearningEnabled", "PllRateEnabled", "PllPhaseEnabled", "PllStrengthMultiplier",
        "LockStableHoldMs", "OutputSwitchLockHoldMs", "PllTuningEnabled", "MirrorLatency", "PreSyncMode", "IdleTimeout",
        "DriverMode", "OptimizerEnabled", "OptimizerModules", "InstantSync"};
    for (int i = 0; i < 16; ++i) expected.push_back("PllTune_" + std::to_string(i));
    for (int i = 0; i < 7; ++i) expected.push_back("OptimizerEqGain_" + std::to_string(i));
    EXPECT_EQ(host.writeOrder, expected);
}

// Every row of the settings table, whatever its type: a stored value passes the row's load rule,
// a reset writes the row's default into its key and fields, seeding writes the value in use into
// its fields. Rows added later are walked the same way.
class SettingsTable : public StorageFixture {
protected:
    template <class T>
    static std::int64_t encoded(T value) {
        // The encoders return an empty optional for non-finite input, so the dereference requires
        // finite values. Integers widen unchanged, which keeps 0xFFFFFFFF positive.
        if constexpr (std::is_same_v<T, double>)
            return *encodeDoubleX1e12(value);
        else if constexpr (std::is_same_v<T, float>)
            return *encodeFloatX100(value);
        else
            return value;
    }
    template <class T>
    static T decoded(std::int64_t raw) {
        // The integer cast would wrap a number outside T, where the loader refuses it, so the
        // stored value must fit T.
        if constexpr (std::is_same_v<T, double>)
            return decodeDoubleX1e12(raw);
        else if constexpr (std::is_same_v<T, float>)
            return decodeFloatX100(raw);
        else
            return static_cast<T>(raw);
    }
    // Stored values around and beyond every rule's edges.
    template <class T>
    static std::vector<std::int64_t> probes() {
        // Many of these sit one past a limit: 33 over 32, 127 over 126, 513 over 512, 4097 over
        // 4096 and 6001 over 6000. All fit the member's type, so only the row's own rule decides
        // the outcome, not the range check before it.
        if constexpr (std::is_same_v<T, std::uint32_t>)
            return {0, 1, 2, 3, 4, 7, 15, 33, 65, 127, 513, 4097, 6001, 0xFFFFFFFE, 0xFFFFFFFF};
        else if constexpr (std::is_same_v<T, std::int32_t>)
            return {-5000, -4096, -1, 0, 4097, 0x7FFFFFFF};
        else if constexpr (std::is_same_v<T, double>)
            return {-2'000'000'000'000, 0, 500'000'000'000, 12'500'000'000'000};
        else
            return {-5000, -13, 0, 13, 1199, 5000};
    }

    // Every value in use, as plain numbers, to see which ones a step touched.
    static std::vector<double> everyValue(const RouterSettings& s) {
        // Values are collected in table order with arrays spread out, so the same position means
        // the same setting in any two results.
        std::vector<double> values;
        for (const auto& row : kRows)
            std::visit(
                [&](const auto& r) {
                    // Only scalar rows have `fields`; indexed rows have a single `field`. The test
                    // for that name picks the branch at compile time, here and in the tests below.
                    if constexpr (requires { r.fields; })
                        values.push_back(static_cast<double>(s.*r.member));
                    else
                        for (auto v : s.*r.member) values.push_back(static_cast<double>(v));
                },
                row);
        return values;
    }
};

// A row's key, value in use and element count, scalar or indexed alike.
template <class T>
std::string keyOf(const ScalarSetting<T>& row, std::size_t) {
    return row.key;
}
template <class T, std::size_t N>
std::string keyOf(const IndexedSetting<T, N>& row, std::size_t index) {
    // The row holds only the prefix: "PllTune_" with index 3 becomes "PllTune_3".
    return row.key + std::to_string(index);
}
template <class T>
T valueOf(const RouterSettings& s, const ScalarSetting<T>& row, std::size_t) {
    return s.*row.member;
}
template <class T, std::size_t N>
T valueOf(const RouterSettings& s, const IndexedSetting<T, N>& row, std::size_t index) {
    // The parentheses are needed because a subscript binds tighter than the member-pointer
    // operator. The index is not checked here and must stay below N.
    return (s.*row.member)[index];
}
template <class T>
constexpr std::size_t elementsOf(const ScalarSetting<T>&) {
    // A scalar counts as one element, so a loop over indexes runs once for it and needs no
    // separate branch.
    return 1;
}
template <class T, std::size_t N>
constexpr std::size_t elementsOf(const IndexedSetting<T, N>&) {
    return N;
}

TEST_F(SettingsTable, EveryRowLoadsThroughItsRule) {
    // Freshly constructed settings serve as the reference for values that a rule refuses.
    const RouterSettings construction;
    const std::vector<double> untouched = everyValue(construction);
    for (const auto& row : kRows)
        std::visit(
            [&](const auto& r) {
                using T = std::remove_cvref_t<decltype(valueOf(construction, r, 0))>;
                // A row without a load rule is not read from storage, so there is nothing to
                // compare.
                if (r.load == nullptr) return;
                for (std::size_t index = 0; index < elementsOf(r); ++index)
                    for (const std::int64_t raw : probes<T>()) {
                        // Leftovers from the previous probe would load as well and break the count
                        // of changed values.
                        host.values.clear();
                        const std::string key = keyOf(r, index);
                        host.values[key] = raw;
                        RouterSettings s;
                        ASSERT_TRUE(loadSettingsFromStorage(s, storage));
                        // The rule returns an optional. For the channel base, a stored 127 is
                        // expected as 126; an empty result means refusal, and the constructed
                        // value must remain.
                        const auto taken = r.load(decoded<T>(raw));
                        EXPECT_EQ(valueOf(s, r, index), taken ? *taken : valueOf(construction, r, index))
                            << key << " stored " << raw;
                        // Loading one key moves one value at most.
                        const std::vector<double> now = everyValue(s);
                        // The count may be zero, when the rule refuses the value or yields the
                        // default. Two or more would mean that a key also wrote into another row's
                        // member.
                        std::size_t changed = 0;
                        for (std::size_t i = 0; i < now.size(); ++i) changed += now[i] != untouched[i];
                        EXPECT_LE(changed, 1u) << key << " stored " << raw;
                    }
            },
            row);
}

TEST_F(SettingsTable, AResetRestoresEveryRowsDefaultInStorageAndBlock) {
    // A safety value of 37 makes the run-time defaults recognizable in both storage and block.
    const RouterSettings defaults = RouterSettings::runtimeDefaults(37);
    RTDirectStats stats;
    std::memset(&stats, 0x5A, sizeof stats);  // nothing in the block is a default
    persistDefaultKeys(storage, defaults);
    writeDefaultsToBlock(stats, defaults);

    for (const auto& row : kRows)
        std::visit(
            [&](const auto& r) {
                if constexpr (requires { r.fields; }) {
                    const auto value = defaults.*r.member;
                    ASSERT_TRUE(host.values.count(r.key)) << r.key;
                    // Storage receives the encoded default itself, while the block may show a
                    // converted form of it, so the two are checked separately.
                    EXPECT_EQ(std::get<std::int64_t>(host.values.at(r.key)), encoded(value)) << r.key;
                    // A row without a `published` function shows its value unchanged.
                    const auto shown = r.published ? r.published(value) : value;
                    EXPECT_EQ(stats.*r.fields[0], shown) << r.key;
                    // The second field is optional, and some rows mark it as left alone by a
                    // reset, so it is checked only where a reset is expected to write it.
                    if (r.fields[1] && !r.resetSkipsTwin) {
                        EXPECT_EQ(stats.*r.fields[1], shown) << r.key << " twin";
                    }
                } else {
                    for (std::size_t i = 0; i < (defaults.*r.member).size(); ++i) {
                        const std::string key = keyOf(r, i);
                        ASSERT_TRUE(host.values.count(key)) << key;
                        EXPECT_EQ(std::get<std::int64_t>(host.values.at(key)), encoded((defaults.*r.member)[i])) << key;
                        // Array elements go into the block unconverted, at the same index.
                        EXPECT_EQ((stats.*r.field)[i], (defaults.*r.member)[i]) << key;
                    }
                }
            },
            row);

    // What the reset wrote loads back as the defaults, over any other values in use.
    RouterSettings loaded;
    // These differ from the defaults across integer, float and double members, so a key that
    // failed to load would leave its old value visible.
    loaded.idleTimeout = 99;
    loaded.virtualSafetyFrames = 1;
    loaded.optimizerEqGainDb[4] = 6.0f;
    loaded.pllTuningParams[9] = 0.5;
    loaded.lockStableHoldMs = 3000;
    loadSettingsFromStorage(loaded, storage);
    // Rows that are not loaded pass only because their constructed value equals the run-time
    // default. Changing one of those defaults alone would fail here.
    EXPECT_EQ(everyValue(loaded), everyValue(defaults));
}

TEST(SettingsTableSeeding, EveryRowSeedsItsFields) {
    RouterSettings s;
    // A distinct value per member, so that a row seeding from the wrong member shows.
    double next = 1;
    // Values are put straight into the members, so no load rule can clamp two of them to the same
    // number.
    for (const auto& row : kRows)
        std::visit(
            [&](const auto& r) {
                if constexpr (requires { r.fields; })
                    s.*r.member = static_cast<std::remove_cvref_t<decltype(s.*r.member)>>(next++);
                else
                    for (auto& v : s.*r.member) v = static_cast<std::remove_cvref_t<decltype(v)>>(next++ / 8);
            },
            row);
    RTDirectStats stats{};
    seedBlockFromSettings(stats, s);
    for (const auto& row : kRows)
        std::visit(
            [&](const auto& r) {
                if constexpr (requires { r.fields; }) {
                    // The row's conversion is applied to the expectation too, because seeding
                    // publishes the converted value.
                    const auto shown = r.published ? r.published(s.*r.member) : s.*r.member;
                    EXPECT_EQ(stats.*r.fields[0], shown) << r.key;
                    // The twin is checked wherever one exists, including rows whose twin a reset
                    // skips: that exception does not apply to seeding.
                    if (r.fields[1]) {
                        EXPECT_EQ(stats.*r.fields[1], shown) << r.key << " twin";
                    }
                } else {
                    for (std::size_t i = 0; i < (s.*r.member).size(); ++i)
                        EXPECT_EQ((stats.*r.field)[i], (s.*r.member)[i]) << keyOf(r, i);
                }
            },
            row);
}

TEST(SettingsTableShape, KeysAndMembersAreOneRowEach) {
    std::vector<std::string> keys;
    std::vector<std::size_t> members;
    const RouterSettings s;
    // Pointers to members of different types cannot be compared directly, so each member is
    // identified by its byte offset from the start of one settings object.
    const auto* base = reinterpret_cast<const char*>(&s);
    for (const auto& row : kRows)
        std::visit(
            [&](const auto& r) {
                keys.emplace_back(r.key);
                // For an indexed row this is the offset of the whole array, so an array counts as
                // one member.
                members.push_back(static_cast<std::size_t>(reinterpret_cast<const char*>(&(s.*r.member)) - base));
                if constexpr (requires { r.fields; }) {
                    // A scalar row needs at least its first field, since the seeding and reset
                    // tests read it without a null check.
                    EXPECT_NE(r.fields[0], nullptr) << r.key << " seeds no field";
                    // Requests for the other rows are accepted through the load rule, so only rows
                    // taken by hand may go without one.
                    if (r.take != TakeStep::ByHand) {
                        EXPECT_NE(r.load, nullptr) << r.key << " has no rule to take a request by";
                    }
                }
            },
            row);
    // Each pair is compared once, which lets the failure message name both keys. A shared key
    // would make two rows overwrite each other in storage, and a shared member would do so in the
    // settings.
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            EXPECT_NE(keys[i], keys[j]);
            EXPECT_NE(members[i], members[j]) << keys[i] << " and " << keys[j] << " share a member";
        }
}

}  // namespace
