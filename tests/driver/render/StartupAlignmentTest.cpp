// The arithmetic of a start: snap offsets per mode, the alignment test, the pad search (against
// a brute-force search), and the lock hold.

#include <gtest/gtest.h>

#include "driver/router/render/StartupAlignment.h"

namespace {

using namespace driver::router;

// Checks the calculations that decide where playback may start, each as a pure function with plain
// numbers. They build on one another: the mode rules select the snap offsets, the offsets give the
// phase and the minimum that the write position must meet, and the pad search finds how many
// frames to add when it does not. The lock hold is separate and turns a requested time into
// callbacks.
ModeRules rules(std::uint32_t mode, bool legacyPhaseOnly = false) {
    return resolveModeRules(mode, 0, legacyPhaseOnly, 0);
}

TEST(ModeRules, PhaseOnlyByModeFlagOrRequest) {
    // The arguments are the requested mode, the router's own mode, the legacy flag and the
    // phase-only request. The own mode counts only when the request is out of range, and if it is
    // out of range too, as with 77, the cap window is used.
    EXPECT_TRUE(resolveModeRules(1, 0, false, 0).phaseOnly);
    EXPECT_TRUE(resolveModeRules(0, 0, true, 0).phaseOnly) << "legacy flag with mode 0";
    EXPECT_FALSE(resolveModeRules(2, 0, true, 0).phaseOnly) << "the legacy flag only qualifies mode 0";
    EXPECT_TRUE(resolveModeRules(3, 0, false, 7).phaseOnly) << "a non-zero phase-only request";
    EXPECT_EQ(resolveModeRules(9, 3, false, 0).mode, RouterMode::TimelineOnly) << "out-of-range request: own mode";
    EXPECT_EQ(resolveModeRules(9, 77, false, 0).mode, RouterMode::CapWindow);
    EXPECT_TRUE(rules(2).cursorContinuity);
    EXPECT_TRUE(rules(3).cursorTimelineOnly);
}

// The phase is the ingress offset modulo the push size p, so 300 with pushes of 256 gives 44, and
// it is 0 when p is 0. Stock overlap ignores the applied output offset of 99 and takes p, kept
// between 1 and m.
TEST(WaitForFillOffsets, FollowTheModeTable) {
    struct Case {
        const char* what;
        ModeRules rules;
        std::uint32_t p, m, appliedOut, appliedIn;
        std::uint32_t s, i, phase;
    } cases[] = {
        {"cap window, offset 0: one period", rules(0), 512, 512, 0, 0, 512, 0, 0},
        {"cap window, offset 4", rules(0), 512, 512, 4, 32, 4, 32, 32},
        {"cap window, offset above M", rules(0), 480, 512, 9000, 0, 512, 0, 0},
        {"phase-only, offset 0: four", rules(1), 512, 512, 0, 0, 4, 512, 0},
        {"phase-only, M at or below the offset", rules(1), 256, 256, 256, 0, 4, 256, 0},
        {"phase-only, offset below M", rules(1), 512, 512, 16, 40, 16, 40, 40},
        {"stock overlap: push frames, at most M", rules(2), 480, 512, 99, 32, 480, 32, 32},
        {"stock overlap without pushes", rules(2), 0, 512, 99, 32, 1, 32, 0},
        {"timeline only, offset 0", rules(3), 256, 512, 0, 300, 512, 300, 44},
    };
    for (const auto& c : cases) {
        const SnapOffsets o = waitForFillOffsets(c.rules, c.p, c.m, c.appliedOut, c.appliedIn);
        EXPECT_EQ(o.output, c.s) << c.what;
        EXPECT_EQ(o.ingress, c.i) << c.what;
        EXPECT_EQ(o.ingressPhase, c.phase) << c.what;
    }
}

TEST(Alignment, WritePositionOnThePhaseAndAtLeastTheOffset) {
    EXPECT_TRUE(writeIsAligned(1024, 512, 0, 512));
    EXPECT_FALSE(writeIsAligned(1024, 512, 32, 512));
    // 256 mod 512 is on the phase, so only the minimum of 512 rejects it.
    EXPECT_FALSE(writeIsAligned(256, 512, 256, 512)) << "not yet S frames written";
    EXPECT_TRUE(writeIsAligned(700, 0, 0, 512)) << "no push size: only the offset counts";
}

TEST(PadSearch, LimitIsTheCommonPeriodPlusACallback) {
    // 512 and 480 first meet at 7680, and one callback of 512 more makes 8192. Within a common
    // period the write position passes through the phases it can reach.
    EXPECT_EQ(padSearchLimit(512, 480), 8192u);
    EXPECT_EQ(padSearchLimit(512, 512), 1024u);
    EXPECT_EQ(padSearchLimit(4096, 4095), kMaxPadFrames) << "clamped";
    EXPECT_EQ(padSearchLimit(0, 0), 1u);
}

// Tries each pad in turn as the reference for the calculated one. It starts at 1, so a write
// position already on the phase gets a whole period, and 0 is free to mean that no pad within the
// limit fits.
std::uint32_t bruteForcePad(std::uint64_t write, std::uint32_t p, std::uint32_t phase, std::uint64_t minWrite,
                            std::uint32_t limit) {
    // A period of 1 puts each position on the phase and avoids a division by zero.
    const std::uint64_t period = p == 0 ? 1 : p;
    for (std::uint32_t k = 1; k <= limit; ++k)
        if ((write + k) % period == phase % period && write + k >= minWrite) return k;
    return 0;
}

TEST(PadSearch, FindsTheSmallestPadLikeASearchWould) {
    struct Case {
        std::uint64_t write;
        std::uint32_t p, phase;
        std::uint64_t minWrite;
        std::uint32_t limit;
    } cases[] = {
        {960, 480, 32, 512, 8192},   // 32
        {960, 480, 0, 512, 8192},    // already on the phase: a whole period
        {100, 480, 32, 512, 8192},   // 412 reaches the phase but not S: one period more
        {0, 512, 0, 512, 1024},      // 512
        {5000, 0, 0, 512, 10},       // no period: one frame
        {100, 0, 0, 512, 1000},      // no period: up to S
        {961, 480, 960 % 480, 0, 8},  // the phase is 479 frames away: beyond the limit
        {123456789, 441, 17, 0, 16383},
    };
    for (const auto& c : cases)
        EXPECT_EQ(smallestPadFrames(c.write, c.p, c.phase, c.minWrite, c.limit),
                  bruteForcePad(c.write, c.p, c.phase, c.minWrite, c.limit))
            << c.write << " " << c.p << " " << c.phase;
    // Two literal results, since the comparison above would also pass if both sides made the same
    // mistake: 960 is on phase 0 and needs 32 more, while 961 would need 479, beyond the limit of
    // 8.
    EXPECT_EQ(smallestPadFrames(960, 480, 32, 512, 8192), 32u);
    EXPECT_EQ(smallestPadFrames(961, 480, 0, 0, 8), 0u);
}

// Without a request, or with a request of 0, the hold is 500 ms; other values are kept between 50
// and 6000. Callbacks are rounded up, so 96000 Hz for 50 ms is 4800 frames, which takes two
// callbacks of 4096.
TEST(LockHold, HoldFromTheRequestAndItsCallbacks) {
    EXPECT_EQ(lockHoldMs(false, 1234), 500u);
    EXPECT_EQ(lockHoldMs(true, 0), 500u);
    EXPECT_EQ(lockHoldMs(true, 7), 50u);
    EXPECT_EQ(lockHoldMs(true, 51), 51u);
    EXPECT_EQ(lockHoldMs(true, 99999), 6000u);
    EXPECT_EQ(lockHoldCallbacks(48000.0f, 500, 512), 47u) << "ceil(24000 / 512)";
    EXPECT_EQ(lockHoldCallbacks(500.0f, 500, 512), 47u) << "rates up to 1000 Hz read as 48000";
    EXPECT_EQ(lockHoldCallbacks(96000.0f, 50, 4096), 2u);
    EXPECT_EQ(lockHoldCallbacks(44100.0f, 50, 4096), 1u) << "at least one";
}

}  // namespace
