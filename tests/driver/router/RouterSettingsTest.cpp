// The router's persisted settings: encodings, load rules, the legacy lock-hold key, what a reset
// writes, and how the settings seed the shared block.

#include "driver/router/RouterSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/driver/support/LogCapture.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeHostStorage.h"

namespace {

using namespace driver::router;

class StorageFixture : public ::testing::Test {
protected:
    StorageFixture() { host.attach(*context); }

    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    StorageHandle storage = std::make_shared<aspl::Storage>(context);
    testsupport::FakeHostStorage host;
};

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
    EXPECT_EQ(encodeDoubleX1e12(1.0000012345678), 1'000'001'234'568);
    EXPECT_EQ(encodeDoubleX1e12(-2.0), -1'999'999'999'999);  // the half is added before truncating toward zero
    EXPECT_DOUBLE_EQ(decodeDoubleX1e12(250'000'000'000), 0.25);
    EXPECT_EQ(encodeDoubleX1e12(std::nan("")), std::nullopt);
    EXPECT_EQ(encodeDoubleX1e12(1e10), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(encodeDoubleX1e12(-1e10), std::numeric_limits<std::int64_t>::min());
}

TEST(StorageEncoding, WarmStartKeyUsesTheRateInWholeHz) {
    EXPECT_EQ(warmStartKey("ABC", 44100.4), "WarmStart_PPM_ABC@44100");
    EXPECT_EQ(warmStartKey("ABC", 47999.5), "WarmStart_PPM_ABC@48000");
    EXPECT_EQ(rateInWholeHz(std::nan("")), 0u);
    EXPECT_EQ(rateInWholeHz(-48000), 0u);
}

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
double eqGain2(const RouterSettings& s) { return s.optimizerEqGainDb[2]; }
double conceal(const RouterSettings& s) { return s.concealSlidingThresholdFrames; }
double fixedCursor(const RouterSettings& s) { return s.fixedCursorLatencyFrames; }
double tune3(const RouterSettings& s) { return s.pllTuningParams[3]; }
double leadCap(const RouterSettings& s) { return s.capAutoLeadMaxFrames; }

class SettingLoad : public StorageFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingLoad, AppliesTheKeysRule) {
    const auto& c = GetParam();
    host.values[c.key] = c.stored;
    RouterSettings s;
    ASSERT_TRUE(loadSettingsFromStorage(s, storage));
    EXPECT_DOUBLE_EQ(c.setting(s), c.expected);
}

constexpr std::int64_t kTooBigForU32 = 0x1'0000'0000;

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

TEST_F(StorageFixture, LegacyConsecutivePollsBecomeTheLockHoldAndAreRewritten) {
    struct Case {
        std::int64_t polls;
        std::uint32_t holdMs;
    } cases[] = {{4, 200}, {0, 50}, {119, 5950}, {120, 6000}};
    for (const auto& c : cases) {
        host.values.clear();
        host.values["LockEnterConsecutivePolls"] = c.polls;
        RouterSettings s;
        loadSettingsFromStorage(s, storage);
        EXPECT_EQ(s.lockStableHoldMs, c.holdMs) << c.polls;
        EXPECT_EQ(std::get<std::int64_t>(host.values.at("LockStableHoldMs")), c.holdMs) << c.polls;
    }
}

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
    testsupport::LogCapture log;
    RouterSettings s;
    loadSettingsFromStorage(s, storage);
    EXPECT_TRUE(log.contains("QuorraToneRT: loading persisted settings from storage"));
    EXPECT_TRUE(log.contains("QuorraToneRT: loaded outputChannelBase=6"));
    EXPECT_TRUE(log.contains("QuorraToneRT: loaded lockSampleRateHz=96000"));
    EXPECT_EQ(s.virtualLatencyFrames, 20u);
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(StorageFixture, NothingIsReadOrWrittenBeforeTheHostArrives) {
    testsupport::FakeHostStorage::detach(*context);
    host.values["ClockMode"] = 2;
    RouterSettings s;
    EXPECT_FALSE(loadSettingsFromStorage(s, storage));
    EXPECT_EQ(s.clockMode, 0u);
    PersistUInt32(storage, "ClockMode", 1);
    PersistDouble(storage, "PllStrengthMultiplier", 2.0);
    PersistOutputUID(storage, "UID");
    EXPECT_TRUE(host.writeOrder.empty());
    EXPECT_EQ(LoadPersistedOutputUID(storage), "");
    EXPECT_FALSE(IsStorageReady(nullptr));
}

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
    ASSERT_EQ(host.writeOrder.size(), 33u + 16u + 7u);
    EXPECT_EQ(host.writeOrder.front(), "ClockMode");
    EXPECT_EQ(host.writeOrder[2], "LockedSampleRateHz");
    EXPECT_EQ(host.writeOrder[32], "InstantSync");
    EXPECT_EQ(host.writeOrder[33], "PllTune_0");
    EXPECT_EQ(host.writeOrder.back(), "OptimizerEqGain_6");
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("VirtualSafetyFrames")), 37);
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("VirtualLatencyOverrideEnabled")), 1);
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("LockedSampleRateHz")), 48000);
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("RenderOnlyOutputBufferFrames")), 0xFFFFFFFF);
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("PllTune_15")), 250'000'000'000);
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
    stats.pllModeRequest = 7;
    RouterSettings s;
    s.latencyStrategy = 0xFFFFFFFF;
    s.routerMode = 1;
    s.outputChannelBase = 4;
    s.lockedSampleRateHz = 96000;
    s.reportedSafetyOffsetFrames = -12;
    s.optimizerEqGainDb[6] = 3.5f;
    seedBlockFromSettings(stats, s);
    EXPECT_EQ(stats.latencyStrategy, 8u);
    EXPECT_EQ(stats.routerModeRequest, 1u);
    EXPECT_EQ(stats.routerModeEffective, 1u);
    EXPECT_EQ(stats.routerPhaseOnlyModeRequest, 1u);
    EXPECT_EQ(stats.outputChannelBaseEffective, 4u);
    EXPECT_EQ(stats.sampleRateRequestHz, 96000u);
    EXPECT_EQ(stats.resolvedReportedSafetyOffsetFrames, -12);
    EXPECT_EQ(stats.pllModeRequest, 1u);
    EXPECT_EQ(stats.pllModeEffective, 1u);
    EXPECT_FLOAT_EQ(stats.optimizerEqGainDb[6], 3.5f);
    EXPECT_DOUBLE_EQ(stats.pllTuningParams[11], 0.006);
    EXPECT_EQ(stats.instantSyncEffective, 1u);
    EXPECT_EQ(stats.lockStableHoldMsEffective, 500u);
}

TEST(BlockSeeding, ResetDefaultsTurnTheOverrideOnAndRestoreTheChunk) {
    RTDirectStats stats{};
    stats.publishChunkFramesRequest = 300;
    stats.virtualBufferFramesTarget = 256;
    stats.routerSnapIngressOffsetFramesEffective = 32;
    writeDefaultsToBlock(stats, RouterSettings::runtimeDefaults(24));
    EXPECT_EQ(stats.publishChunkFramesRequest, 16u);
    EXPECT_EQ(stats.virtualBufferFramesTarget, 0u);
    EXPECT_EQ(stats.virtualLatencyOverrideEnabled, 1u);
    EXPECT_EQ(stats.virtualSafetyOverrideFrames, 24u);
    EXPECT_EQ(stats.sampleRateRequestHz, 48000u);
    EXPECT_EQ(stats.routerSnapIngressOffsetFramesEffective, 0u);
    EXPECT_EQ(stats.renderOnlyOutputBufferFramesTarget, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(stats.pllStrengthMultiplierEffective, 1.0);
}

}  // namespace
