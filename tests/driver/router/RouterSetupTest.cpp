// Setup with and without storage, the learned warm-start ratio, and the reset to defaults, as
// the router runs them against the shared block and host storage.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/posix/SharedMapping.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "tests/driver/support/RouterFixture.h"

namespace {

using testsupport::RouterFixture;

TEST_F(RouterFixture, SetupWithoutStorageWritesNothingAndSeedsTheBlockWithDefaults) {
    host.values["ClockMode"] = 2;  // not visible: the host has not initialised the driver yet
    build(false);
    EXPECT_TRUE(host.writeOrder.empty());
    ASSERT_NE(router->stats(), nullptr);
    EXPECT_EQ(stats().layoutVersion, 91u);
    EXPECT_EQ(stats().clockMode, 0u);
    EXPECT_EQ(stats().routerRunning, 1u);
    EXPECT_EQ(stats().latencyStrategy, 8u);
    EXPECT_EQ(stats().pllModeRequest, 1u);
    EXPECT_EQ(stats().publishChunkFramesEffective, 16u);
    EXPECT_DOUBLE_EQ(stats().blockTimingTargetSamplesRequest, 8.0);
    EXPECT_EQ(stats().routerSnapIngressOffsetFramesRequest, 32u);
    EXPECT_EQ(stats().renderOnlyOutputBufferFramesTarget, 0xFFFFFFFFu);
    EXPECT_EQ(stats().resolvedLatencyTargetFrames, 0xFFFFFFFFu);
    EXPECT_EQ(stats().observedVirtualIOBufferFrames, 512u);
    EXPECT_DOUBLE_EQ(stats().rateScalar, 1.0);
    EXPECT_DOUBLE_EQ(stats().pllTuningParams[15], 0.25);
    EXPECT_TRUE(log.contains("QuorraToneRT: setup begin initialOutput=0"));
    EXPECT_TRUE(log.contains("QuorraToneRT: stats shm setup ready fd="));
}

TEST_F(RouterFixture, LoadingOnceStorageIsReadyReachesSettingsAndBlock) {
    build(false);
    host.values["ClockMode"] = 2;
    host.values["OutputChannelBase"] = 7;
    host.attach(*context);
    router->loadPersistedSettings();
    EXPECT_EQ(router->settings().clockMode, 2u);
    EXPECT_EQ(stats().clockMode, 2u);
    EXPECT_EQ(stats().outputChannelBaseEffective, 6u);
}

TEST_F(RouterFixture, ShutdownClearsTheRunningFlagAndLeavesTheBlock) {
    build(false);
    router.reset();
    posix::SharedMapping mapping;
    auto* left = static_cast<RTDirectStats*>(
        mapping.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize, posix::SharedMapping::Access::ReadOnly));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(rt::load(left->routerRunning), 0u);
    EXPECT_TRUE(log.contains("QuorraToneRT: stats shm close"));
}

class LearnedRatio : public RouterFixture {
protected:
    void SetUp() override {
        build(true);
        rt::writeString(stats().outputDeviceUid, "DAC");
        rt::store(stats().pllLearningEnabledRequest, 1u);
        rt::store(stats().phaseLockStatus, 0u);
        rt::store(stats().currentBaseRateScalar, 1.0000025);
    }
    void passAfter(double seconds) {
        clock.advanceNanos(static_cast<std::int64_t>(seconds * 1e9));
        router->persistLearnedScalarIfStable();
    }
    std::size_t writes() const { return host.writeOrder.size(); }
    static constexpr const char* kKey = "WarmStart_PPM_DAC@48000";
};

TEST_F(LearnedRatio, WaitsForTenLockedSecondsThenPersistsMovesAboveTwoTenthsPpm) {
    router->persistLearnedScalarIfStable();  // locked from now
    passAfter(9.9);
    EXPECT_EQ(writes(), 0u);
    passAfter(0.1);
    ASSERT_EQ(writes(), 1u);
    EXPECT_EQ(host.writeOrder[0], kKey);
    EXPECT_DOUBLE_EQ(stats().learnedBaseRateScalar, 1.0000025);

    rt::store(stats().currentBaseRateScalar, 1.0000025 + 1e-7);
    passAfter(1);
    EXPECT_EQ(writes(), 1u) << "a move of 1e-7 waits";
    rt::store(stats().currentBaseRateScalar, 1.0000025 + 3e-7);
    passAfter(1);
    EXPECT_EQ(writes(), 2u) << "a move of 3e-7 is written at once";
    rt::store(stats().currentBaseRateScalar, 1.0000025 + 3.5e-7);
    passAfter(29);
    EXPECT_EQ(writes(), 2u);
    passAfter(1);
    EXPECT_EQ(writes(), 3u) << "30 s after the last write it is written again";
    EXPECT_TRUE(log.contains("QuorraToneRT: [App] Persisted stable learned scalar"));
}

TEST_F(LearnedRatio, LosingLockRestartsTheTenSeconds) {
    router->persistLearnedScalarIfStable();
    passAfter(8);
    rt::store(stats().phaseLockStatus, 1u);
    passAfter(1);
    rt::store(stats().phaseLockStatus, 0u);
    passAfter(1);
    passAfter(9.9);
    EXPECT_EQ(writes(), 0u);
    passAfter(0.1);
    EXPECT_EQ(writes(), 1u);
}

TEST_F(LearnedRatio, NothingWithoutUidLearningOrRate) {
    struct Case {
        const char* what;
        void (*change)(LearnedRatio&);
    } cases[] = {
        {"no output uid", [](LearnedRatio& t) { rt::writeString(t.stats().outputDeviceUid, ""); }},
        {"learning off", [](LearnedRatio& t) { rt::store(t.stats().pllLearningEnabledRequest, 0u); }},
        {"no rate", [](LearnedRatio& t) { t.router->currentOutputNominalRate.store(0.0); }},
        {"ratio not finite", [](LearnedRatio& t) { rt::store(t.stats().currentBaseRateScalar, std::nan("")); }},
    };
    for (const auto& c : cases) {
        SetUp();
        c.change(*this);
        router->persistLearnedScalarIfStable();
        passAfter(60);
        EXPECT_EQ(writes(), 0u) << c.what;
        router.reset();
        host.writeOrder.clear();
    }
}

TEST_F(RouterFixture, ResetToDefaultsWritesBlockAndKeysAndAsksForReprime) {
    build(true);
    rt::store(stats().outputHardwareSafetyOffset, 48u);
    rt::store(stats().clockMode, 2u);
    rt::store(stats().optimizerEqGainDb[3], 6.0f);
    host.values["LastOutputDeviceUID"] = std::string("kept");
    router->persistRuntimeDefaults();
    EXPECT_EQ(stats().clockMode, 0u);
    EXPECT_EQ(stats().virtualSafetyOverrideFrames, 48u);
    EXPECT_FLOAT_EQ(stats().optimizerEqGainDb[3], 0.0f);
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("VirtualSafetyFrames")), 48);
    EXPECT_EQ(std::get<std::string>(host.values.at("LastOutputDeviceUID")), "kept");
    EXPECT_TRUE(router->reprimeRequested.load());
    EXPECT_EQ(router->settings().lockedSampleRateHz, 48000u);
}

TEST_F(RouterFixture, ResetWithoutStorageWarnsButStillResetsTheBlock) {
    build(false);
    rt::store(stats().clockMode, 2u);
    router->persistRuntimeDefaults();
    EXPECT_TRUE(log.contains("QuorraToneRT: default persist requested but driver storage is unavailable"));
    EXPECT_EQ(stats().clockMode, 0u);
    EXPECT_TRUE(host.writeOrder.empty());
}

}  // namespace
