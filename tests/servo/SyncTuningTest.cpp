// Which tuning entries the servo takes from the block.

#include "driver/servo/SyncTuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/FieldAccess.h"
#include "tests/support/CaseName.h"

namespace {

using driver::servo::kDefaultPllTuningParams;
using driver::servo::SyncTuning;

struct EntryCase {
    const char* what;
    std::uint32_t enabled;
    double value;
    bool taken;
};
TESTSUPPORT_PRINTS_AS_WHAT(EntryCase)

class TuningEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(TuningEntry, IsTakenOnlyWhenPositiveAndFinite) {
    const auto& c = GetParam();
    RTDirectStats stats{};
    rt::store(stats.pllTuningEnabled, c.enabled);
    // Every entry gets the same value, so the loop below proves the rule for each index, and a
    // rejected entry must show the default of its own index.
    for (double& p : stats.pllTuningParams) rt::store(p, c.value);
    const SyncTuning t = SyncTuning::fromBlock(stats);
    for (std::size_t i = 0; i < driver::servo::kPllTuningParamCount; ++i)
        EXPECT_EQ(t[i], c.taken ? c.value : kDefaultPllTuningParams[i]) << c.what << " entry " << i;
}

// The flag counts as on whenever it is not zero, hence the 5. With the flag at 0 even the usable
// 2e-9 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, TuningEntry,
    ::testing::Values(EntryCase{"enabled, positive", 1, 2e-9, true},
                      EntryCase{"enabled with any non-zero flag", 5, 2e-9, true},
                      EntryCase{"disabled", 0, 2e-9, false},
                      EntryCase{"zero", 1, 0.0, false},
                      EntryCase{"negative", 1, -1e-9, false},
                      EntryCase{"NaN", 1, NAN, false},
                      EntryCase{"infinite", 1, std::numeric_limits<double>::infinity(), false}),
    testsupport::caseName<EntryCase>);

// Entry 0 is valid and entry 15 is NaN; the rest keep the 0.0 that stats{} gives them, which is
// not positive. The bad entries must not discard the good one.
TEST(TuningEntry, EachEntryIsJudgedOnItsOwn) {
    RTDirectStats stats{};
    rt::store(stats.pllTuningEnabled, 1u);
    rt::store(stats.pllTuningParams[0], 1e-8);
    rt::store(stats.pllTuningParams[15], NAN);
    const SyncTuning t = SyncTuning::fromBlock(stats);
    EXPECT_EQ(t.coarseGain(), 1e-8);
    EXPECT_EQ(t.deadBandFrames(), kDefaultPllTuningParams[15]);
    // Entries 1 and 2 share one accessor, whose argument picks between them: true gives 1, false
    // gives 2.
    EXPECT_EQ(t.fineGain(true), kDefaultPllTuningParams[1]);
    EXPECT_EQ(t.fineGain(false), kDefaultPllTuningParams[2]);
}

}  // namespace
