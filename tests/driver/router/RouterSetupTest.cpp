// Setup with and without storage, the learned warm-start ratio, and the reset to defaults, as
// the router runs them against the shared block and host storage.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "platform/posix/SharedMapping.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "tests/driver/support/RouterFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/ForeignInodeIpc.h"

namespace {

using testsupport::RouterFixture;

// Builds a router through the fixture, drives it by direct calls on a simulated clock, and reads
// the outcome in the shared stats block, in the host's stored values with the order of their
// writes, and in the log. build(false) starts the router without usable storage and build(true)
// with it, so the same call can be checked for what it stores and for what it does when it cannot
// store. The learned-ratio tests share a fixture that meets the conditions for storing. The last
// group maps the block by name a second time, to compare what another process would open with the
// pointer the router holds.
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
    EXPECT_DOUBLE_EQ(stats().learnedBaseRateScalar, 1.0) << "the first publish of the counters";
    EXPECT_EQ(stats().referenceTimingSeq, 2u) << "the timing pair published once";
    EXPECT_TRUE(log.contains("QuorraToneRT: setup begin initialOutput=0"));
    EXPECT_TRUE(log.contains("QuorraToneRT: stats shm setup ready fd="));
}

TEST_F(RouterFixture, LoadingOnceStorageIsReadyReachesSettingsAndBlock) {
    build(false);
    host.values["ClockMode"] = 2;
    host.values["OutputChannelBase"] = 7;
    // The router was built without storage, so the values set above reach it only through the
    // attach and the load that follows; the attach has to come first.
    host.attach(*context);
    router->loadPersistedSettings();
    EXPECT_EQ(router->settings().clockMode, 2u);
    EXPECT_EQ(stats().clockMode, 2u);
    // The stored 7 is published as 6, so the effective base is not a plain copy of the stored
    // value.
    EXPECT_EQ(stats().outputChannelBaseEffective, 6u);
}

TEST_F(RouterFixture, ShutdownClearsTheRunningFlagAndLeavesTheBlock) {
    build(false);
    // With the router gone there is no router->stats() to ask, so the block is looked up by its
    // name below.
    router.reset();
    posix::SharedMapping mapping;
    auto* left = static_cast<RTDirectStats*>(
        mapping.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize, posix::SharedMapping::Access::ReadOnly));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(rt::load(left->routerRunning), 0u);
    EXPECT_TRUE(log.contains("QuorraToneRT: stats shm close"));
}

// Starts from a state in which the ratio may be stored: storage attached, an output UID, learning
// on, lock held and a ratio 2.5 ppm above 1. The refused cases take one condition away at a time.
class LearnedRatio : public RouterFixture {
protected:
    void SetUp() override {
        build(true);
        rt::writeString(stats().outputDeviceUid, "DAC");
        rt::store(stats().pllLearningEnabledRequest, 1u);
        // 0 is the locked value; the test that loses lock stores 1.
        rt::store(stats().phaseLockStatus, 0u);
        rt::store(stats().currentBaseRateScalar, 1.0000025);
    }
    // Moves the clock before the check, so the check sees the time as already gone by. 9.9 s and
    // then 0.1 s add up to exactly ten seconds in whole nanoseconds.
    void passAfter(double seconds) {
        clock.advanceNanos(static_cast<std::int64_t>(seconds * 1e9));
        router->persistLearnedScalarIfStable();
    }
    std::size_t writes() const { return host.writeOrder.size(); }
    // Made of the UID stored in SetUp and the output rate, so another output or rate has a key of
    // its own.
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

    // 0.1 ppm away from the stored ratio and one second after the write: too small and too early.
    rt::store(stats().currentBaseRateScalar, 1.0000025 + 1e-7);
    passAfter(1);
    EXPECT_EQ(writes(), 1u) << "a move of 1e-7 waits";
    rt::store(stats().currentBaseRateScalar, 1.0000025 + 3e-7);
    passAfter(1);
    EXPECT_EQ(writes(), 2u) << "a move of 3e-7 is written at once";
    // Only 0.05 ppm from the last written ratio, so the size of the move cannot cause the third
    // write. Time alone does: nothing at 29 s, a write at 30 s.
    rt::store(stats().currentBaseRateScalar, 1.0000025 + 3.5e-7);
    passAfter(29);
    EXPECT_EQ(writes(), 2u);
    passAfter(1);
    EXPECT_EQ(writes(), 3u) << "30 s after the last write it is written again";
    EXPECT_TRUE(log.contains("QuorraToneRT: [App] Persisted stable learned scalar"));
}

// By the check that still expects no write, 8 + 1 + 1 + 9.9 = 19.9 s have passed, but only the
// last 9.9 s lie after the check that saw the lock again.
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
        {"no rate", [](LearnedRatio& t) { t.router->outputDevice.currentOutputNominalRate.store(0.0); }},
        {"ratio not finite", [](LearnedRatio& t) { rt::store(t.stats().currentBaseRateScalar, std::nan("")); }},
    };
    for (const auto& c : cases) {
        // Rebuilds the router and puts back the fields the previous case spoiled; the nominal rate
        // comes back with the new router.
        SetUp();
        c.change(*this);
        router->persistLearnedScalarIfStable();
        // Six times the ten seconds needed, so a missing write is due to the changed condition and
        // not to time.
        passAfter(60);
        EXPECT_EQ(writes(), 0u) << c.what;
        // The router goes before the record is emptied, so a write made on its way out would not
        // be counted in the next case.
        router.reset();
        host.writeOrder.clear();
    }
}

TEST_F(RouterFixture, ResetToDefaultsWritesBlockAndKeysAndAsksForReprime) {
    build(true);
    rt::store(stats().outputHardwareSafetyOffset, 48u);
    rt::store(stats().clockMode, 2u);
    rt::store(stats().optimizerEqGainDb[3], 6.0f);
    // A key outside the reset; it must still read "kept" afterwards, which shows that the store is
    // not simply wiped.
    host.values["LastOutputDeviceUID"] = std::string("kept");
    router->persistRuntimeDefaults();
    EXPECT_EQ(stats().clockMode, 0u);
    // The virtual safety is taken from the hardware safety offset set above, not from a constant,
    // and the same 48 goes to storage.
    EXPECT_EQ(stats().virtualSafetyOverrideFrames, 48u);
    EXPECT_FLOAT_EQ(stats().optimizerEqGainDb[3], 0.0f);
    EXPECT_EQ(std::get<std::int64_t>(host.values.at("VirtualSafetyFrames")), 48);
    EXPECT_EQ(std::get<std::string>(host.values.at("LastOutputDeviceUID")), "kept");
    EXPECT_TRUE(router->signals.reprimeRequested.load());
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

// --- the block under its name ---

// What another process can do to the block between two control passes.
enum class NameEvent { Untouched, ReplacedOwn, ReplacedForeign, Unlinked, Shrunk };

// setUpAgain is also the expected presence of the log line about a lost name.
struct NameCase {
    const char* what;
    NameEvent event;
    bool setUpAgain;
};
TESTSUPPORT_PRINTS_AS_WHAT(NameCase)

class BlockUnderItsName : public RouterFixture, public ::testing::WithParamInterface<NameCase> {
protected:
    // A new object full of garbage under the name; its inode.
    ino_t replace(mode_t mode) {
        // Removes the name only; the router's mapping of the old object stays valid. Without this,
        // O_EXCL would make shm_open fail on the existing name.
        shm_unlink(name.c_str());
        const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, mode);
        EXPECT_GE(fd, 0);
        // shm_open applies the umask to its mode, so 0666 could arrive narrower; this sets the
        // exact bits.
        fchmod(fd, mode);
        EXPECT_EQ(ftruncate(fd, kRTDirectStatsSize), 0);
        void* p = mmap(nullptr, kRTDirectStatsSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // With garbage throughout, the right values found later under the name must have been
        // written by the router.
        std::memset(p, 0xAB, kRTDirectStatsSize);
        munmap(p, kRTDirectStatsSize);
        struct stat st {};
        fstat(fd, &st);
        close(fd);
        return st.st_ino;
    }

    testsupport::ForeignInodeIpc fake;
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
};

TEST_P(BlockUnderItsName, RouterAndNameAgreeAfterTheNextControlPass) {
    const NameCase& c = GetParam();
    ipc = &fake;
    build(false);
    RTDirectStats* inUse = router->stats();
    ASSERT_NE(inUse, nullptr);
    switch (c.event) {
        case NameEvent::Untouched: break;
        case NameEvent::ReplacedOwn: replace(0600); break;
        case NameEvent::ReplacedForeign: fake.foreign = replace(0666); break;
        case NameEvent::Unlinked: shm_unlink(name.c_str()); break;
        case NameEvent::Shrunk: {
            const int fd = shm_open(name.c_str(), O_RDWR, 0);
            ASSERT_GE(fd, 0);
            // The name still leads to the same object, so comparing identities would not show this
            // change; the size has to be looked at.
            ASSERT_EQ(ftruncate(fd, 0), 0);
            close(fd);
            break;
        }
    }

    router->controlLoopPass(clock.steadyNanos());

    // Together with the marker below, this means that a replacement block has to appear at the old
    // address.
    EXPECT_EQ(router->stats(), inUse) << "the audio threads hold this pointer";
    EXPECT_EQ(log.contains("QuorraToneRT: stats shm under its name is no longer ours"), c.setUpAgain);
    posix::SharedMapping named(fake);
    const posix::SharedMapping::Options owned{.wholeObject = false, .requireOwner = true};
    auto* s = static_cast<RTDirectStats*>(named.map(name, kRTDirectStatsSize, posix::SharedMapping::Access::ReadWrite, owned));
    ASSERT_NE(s, nullptr) << "no whole block of ours under the name";
    EXPECT_EQ(rt::load(s->layoutVersion), 91u);
    EXPECT_EQ(rt::load(s->routerRunning), 1u);
    EXPECT_EQ(rt::load(s->latencyStrategy), 8u) << "seeded from the settings in use";
    // Two separate blocks could both hold 91 and 8. A marker written through the router's pointer
    // and read through the second mapping shows that the memory is shared.
    rt::store(inUse->primerFrames, 4242u);
    EXPECT_EQ(rt::load(s->primerFrames), 4242u) << "the router writes into another block than the one under the name";
}

INSTANTIATE_TEST_SUITE_P(
    Events, BlockUnderItsName,
    ::testing::Values(NameCase{"untouched", NameEvent::Untouched, false},
                      NameCase{"replaced by another of this user", NameEvent::ReplacedOwn, true},
                      NameCase{"replaced by a world writable one of another user", NameEvent::ReplacedForeign, true},
                      NameCase{"unlinked", NameEvent::Unlinked, true},
                      NameCase{"truncated to nothing", NameEvent::Shrunk, true}),
    testsupport::caseName<NameCase>);

}  // namespace
