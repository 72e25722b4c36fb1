// The latency and safety offset the virtual device reports: mirror, override, the signed offset
// and its automatic form, every clamp; and a publish with an unreadable safety offset.

#include "driver/router/stats/ReportedTiming.h"

#include <gtest/gtest.h>

#include "protocol/FieldAccess.h"
#include "tests/driver/support/RouterFixture.h"
#include "tests/support/CaseName.h"

namespace {

using namespace driver::router;

// Runs computeReportedTiming over a table of inputs and compares all four results, then checks
// through a router that a publish with half-known hardware values leaves the unknown half alone.
// The helper functions take inputs by value and return a changed copy, so they can be nested and a
// row spells out little more than what it is about. The rules behind the table: latency and safety
// come from the mirror, the override or neither, the offset is added to the safety alone, and the
// sum stays between 0 and 4096.
struct TimingCase {
    const char* what;
    ReportedTimingInputs in;
    ReportedTiming expected;
};
TESTSUPPORT_PRINTS_AS_WHAT(TimingCase)

ReportedTimingInputs mirrored(std::uint32_t latency, std::uint32_t safety, std::uint32_t callbackFrames) {
    ReportedTimingInputs in;
    in.mirror = true;
    in.hardwareLatency = latency;
    in.hardwareSafety = safety;
    // Also the automatic offset, since the mode keeps its default: 512 frames turn a safety of 32
    // into 544, and 0 frames leave it at 32.
    in.callbackFrames = callbackFrames;
    return in;
}

ReportedTimingInputs overridden(std::uint32_t latency, std::uint32_t safety) {
    ReportedTimingInputs in;
    in.overrideEnabled = 1;
    in.overrideLatencyFrames = latency;
    in.overrideSafetyFrames = safety;
    // Stand out on purpose: a 999 in a result would mean that the hardware values were used
    // although the override is on.
    in.hardwareLatency = 999;
    in.hardwareSafety = 999;
    return in;
}

ReportedTimingInputs withOffset(ReportedTimingInputs in, std::uint32_t mode, std::int32_t frames) {
    // Mode 1 takes the signed frames. Mode 7 with -50 ignores them and reports the 128 callback
    // frames as the automatic offset.
    in.offsetMode = mode;
    in.offsetFrames = frames;
    return in;
}

ReportedTimingInputs withBuffers(ReportedTimingInputs in, std::uint32_t callbackFrames, std::uint32_t bufferFrames) {
    // Callback frames win when they are not 0: 256 and 512 give 256, while 0 and 512 give 512.
    in.callbackFrames = callbackFrames;
    in.outputBufferFrames = bufferFrames;
    return in;
}

class ReportedTimingRules : public ::testing::TestWithParam<TimingCase> {};

TEST_P(ReportedTimingRules, ComputesWhatTheDeviceReports) {
    const auto& c = GetParam();
    // The order of the limits shows in the results. A safety of 9000 is first cut to 4096, and -96
    // then gives 4000; limiting only the sum of 8904 would give 4096. The offset has its own
    // limit: -5000 becomes -4096, and 100 - 4096 ends at 0.
    const ReportedTiming t = computeReportedTiming(c.in);
    EXPECT_EQ(t.modeEffective, c.expected.modeEffective);
    EXPECT_EQ(t.resolvedOffset, c.expected.resolvedOffset);
    EXPECT_EQ(t.latency, c.expected.latency);
    EXPECT_EQ(t.safety, c.expected.safety);
}

// Expected: {mode effective, resolved offset, latency, safety}.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportedTimingRules,
    ::testing::Values(
        TimingCase{"mirror adds the automatic offset to the hardware safety", mirrored(256, 32, 512), {0, 512, 256, 544}},
        TimingCase{"mirror wins over an override", [] {
                       auto in = mirrored(256, 32, 0);
                       // Both sources are on at once; the expected latency is the mirrored 256 and
                       // not the override's 7.
                       in.overrideEnabled = 1;
                       in.overrideLatencyFrames = 7;
                       return in;
                   }(),
                   {0, 0, 256, 32}},
        TimingCase{"override latency 5000 reports 4096", overridden(5000, 10), {0, 0, 4096, 10}},
        TimingCase{"override safety is capped before the offset", withOffset(overridden(0, 9000), 1, -96), {1, -96, 0, 4000}},
        TimingCase{"a negative offset below the base floors at 0", withOffset(overridden(0, 100), 1, -5000), {1, -4096, 0, 0}},
        TimingCase{"the signed offset is clamped to 4096", withOffset(overridden(0, 0), 1, 5000), {1, 4096, 0, 4096}},
        TimingCase{"the sum is capped at 4096", withOffset(mirrored(0, 4000, 0), 1, 200), {1, 200, 0, 4096}},
        TimingCase{"automatic uses the callback frames first", withBuffers({}, 256, 512), {0, 256, 0, 256}},
        TimingCase{"automatic falls back to the output buffer", withBuffers({}, 0, 512), {0, 512, 0, 512}},
        TimingCase{"automatic is at most 4096", withBuffers({}, 0, 8192), {0, 4096, 0, 4096}},
        TimingCase{"a mode above 1 is automatic and published as 0", withOffset(withBuffers({}, 128, 0), 7, -50), {0, 128, 0, 128}},
        TimingCase{"neither mirror nor override reports only the offset", withOffset({}, 1, 64), {1, 64, 0, 64}}),
    testsupport::caseName<TimingCase>);

using testsupport::RouterFixture;

TEST_F(RouterFixture, AnUnreadableSafetyOffsetKeepsThePublishedOne) {
    build(false);
    // Stands for a value published earlier, which must survive while the hardware safety is
    // unknown.
    rt::store(stats().outputSafetyOffset, 77u);
    rt::store(stats().virtualLatencyOverrideEnabled, 1u);
    rt::store(stats().virtualLatencyOverrideFrames, 40u);
    // The two halves are known separately, so a missing safety offset must not hold back the
    // latency of 40 set through the override.
    router->outputDevice.hardwareLatencyKnown.store(true);
    router->outputDevice.hardwareSafetyKnown.store(false);
    router->publishStaticStats();
    EXPECT_EQ(rt::load(stats().outputSafetyOffset), 77u);
    EXPECT_EQ(rt::load(stats().outputLatency), 40u);  // the known half is still published
}

}  // namespace
