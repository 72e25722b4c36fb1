// The adaptive lead's rule table, run as one sequence of calls against the render counters, and
// the concealment lead and strict lead beside it.

#include "driver/servo/StrictAdaptiveLead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/FieldAccess.h"
#include "tests/servo/ServoBlock.h"

namespace {

using driver::servo::StrictAdaptiveLead;

// Counter growth per call; each row runs `calls` times and then checks the lead.
struct Row {
    const char* what;
    int calls;
    // Growth per call, not totals. Misses are the checks that were not hits, so 10000 checks with
    // 9995 hits are 5 misses.
    std::uint64_t checks, hits, deficit, concealed;
    std::uint32_t level;
    // The lead expected after the last of the row's calls; values in between are not checked.
    double lead;
    std::uint32_t cap = 32;
    // A value of 0 or more overwrites the running total once, before the row's first call; -1
    // leaves it alone.
    std::int64_t deficitTotalBecomes = -1;  // a counter that goes backwards
};

// The block is initialised and the cap stored before reset() reads it, so the first update()
// measures its growth from this starting state.
class LeadFixture : public ::testing::Test {
protected:
    LeadFixture() {
        servotest::initialiseServoBlock(stats);
        rt::store(stats.capAutoLeadMaxFrames, 32u);  // latency strategy 8: step 4, need = 12 - level
        lead.reset(&stats);
    }

    // Adds the growth to the running totals and then updates once, as the lead works from the
    // difference to the totals it saw last. The level is a plain reading and is overwritten. Mode
    // 0 is the one in which the lead adapts.
    void call(std::uint64_t checks, std::uint64_t hits, std::uint64_t deficit, std::uint64_t concealed,
              std::uint32_t level, std::uint32_t mode = 0) {
        rt::store(stats.sampleArrivalChecks, rt::load(stats.sampleArrivalChecks) + checks);
        rt::store(stats.sampleArrivalHits, rt::load(stats.sampleArrivalHits) + hits);
        rt::store(stats.underflowDeficitFramesTotal, rt::load(stats.underflowDeficitFramesTotal) + deficit);
        rt::store(stats.concealSamplesTotal, rt::load(stats.concealSamplesTotal) + concealed);
        rt::store(stats.currentBufferLevel, level);
        lead.update(&stats, mode);
    }

    // Lead, holds and counters carry over from row to row, so a row's expected value depends on
    // the ones before it: inserting or moving a row changes those that follow.
    void run(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            rt::store(stats.capAutoLeadMaxFrames, r.cap);
            if (r.deficitTotalBecomes >= 0)
                rt::store(stats.underflowDeficitFramesTotal, static_cast<std::uint64_t>(r.deficitTotalBecomes));
            for (int i = 0; i < r.calls; ++i) call(r.checks, r.hits, r.deficit, r.concealed, r.level);
            EXPECT_DOUBLE_EQ(lead.lead(), r.lead) << r.what;
            // The published lead is in whole frames, rounded to the nearest, hence the added half
            // before the cast.
            EXPECT_EQ(rt::load(stats.adaptiveLeadFrames), static_cast<std::uint32_t>(r.lead + 0.5)) << r.what;
        }
    }

    RTDirectStats stats{};
    StrictAdaptiveLead lead;
};

// Level 10 needs 12 - 10 = 2 frames, so 3 becomes 5; level 0 needs 12 but is held to the step of
// 4, so 5 becomes 9. In the last row the deficit total drops from 11 to 3 and counts as 3 new
// frames; a wrapped difference would have raised the lead by the full 4.
TEST_F(LeadFixture, FollowsTheRuleTable) {
    run({
        {"a deficit of 10 frames raises the lead by 4", 1, 100, 100, 10, 0, 20, 4},
        {"the raise hold keeps it through 50 quiet calls", 50, 100, 100, 0, 0, 20, 4},
        {"then a quiet call lets it fall by 1", 1, 100, 100, 0, 0, 20, 3},
        {"39 more quiet calls keep it", 39, 100, 100, 0, 0, 20, 3},
        {"the 40th falls by 1", 1, 100, 100, 0, 0, 20, 2},
        {"misses at the threshold raise it by 1", 1, 10000, 9995, 0, 0, 20, 3},
        {"misses below the threshold are a quiet call", 1, 10000, 9996, 0, 0, 20, 3},
        {"a low FIFO raises it by the need", 1, 100, 100, 0, 0, 10, 5},
        {"an empty FIFO raises it by at most 4", 1, 100, 100, 0, 0, 0, 9},
        {"a FIFO well above the strategy drops it by 2", 1, 100, 100, 0, 0, 30, 7},
        {"a call without arrival checks drops it by 1", 1, 0, 0, 0, 0, 30, 6},
        {"the cap limits it", 1, 100, 100, 0, 0, 0, 5, 5},
        {"a deficit starts the floor hold", 1, 100, 100, 1, 0, 30, 6},
        {"without checks it falls, but not below 1 while the floor holds", 10, 0, 0, 0, 0, 30, 1},
        {"calls with checks count the floor hold down", 7, 100, 100, 0, 0, 30, 1},
        {"once it is over the lead reaches 0", 1, 100, 100, 0, 0, 30, 0},
        {"a deficit counter that went backwards counts from 0", 1, 100, 100, 0, 0, 30, 3, 32, 3},
    });
}

// Each row brings one of the reasons that raise the lead in the rule table, so the cap has to win
// over all three.
TEST_F(LeadFixture, ACapOfZeroKeepsTheLeadAtZero) {
    run({
        {"deficits", 5, 100, 100, 10, 0, 0, 0, 0},
        {"misses", 5, 10000, 9000, 0, 0, 0, 0, 0},
        {"an empty FIFO", 5, 100, 100, 0, 0, 0, 0, 0},
    });
}

TEST_F(LeadFixture, AnyOtherModeResetsFromFreshSnapshots) {
    call(100, 100, 10, 0, 20);
    ASSERT_EQ(lead.lead(), 4);
    // The deficit grows by 10 in this call too, so the lead must be cleared and the new total
    // still taken as the snapshot.
    call(100, 100, 10, 0, 20, 2);
    EXPECT_EQ(lead.lead(), 0);
    EXPECT_EQ(rt::load(stats.adaptiveLeadFrames), 0u);
    call(0, 0, 0, 0, 20);  // the deficit seen in mode 2 is not counted again
    EXPECT_EQ(lead.lead(), 0);
}

struct ExtraRow {
    const char* what;
    int calls;
    std::uint64_t deficit, concealed;
    double extra;
};

// The steps add up as 0.5 + 0.75 = 1.25, then 1.75 held to 1.5. The row with both causes restarts
// the hold, so the 14 quiet calls count from there; after them 1.5 falls by 0.125 a call and needs
// 12 calls to reach 0.
TEST_F(LeadFixture, TheConcealmentLeadRisesAndDecaysAfterItsHold) {
    const std::vector<ExtraRow> rows{
        {"4 concealed samples add half a frame", 1, 0, 4, 0.5},
        {"many add at most 0.75", 1, 0, 100, 1.25},
        {"a deficit adds 0.5, up to 1.5 in all", 1, 1, 0, 1.5},
        {"both at once stay at 1.5", 1, 1, 1, 1.5},
        {"the 14-call hold keeps it", 14, 0, 0, 1.5},
        {"then it shrinks by 0.125 a call", 1, 0, 0, 1.375},
        {"down to 0", 11, 0, 0, 0.0},
        {"and no further", 3, 0, 0, 0.0},
    };
    for (const ExtraRow& r : rows) {
        for (int i = 0; i < r.calls; ++i) call(100, 100, r.deficit, r.concealed, 20);
        EXPECT_DOUBLE_EQ(lead.extraLead(), r.extra) << r.what;
    }
}

struct PairRow {
    const char* what;
    std::uint64_t pairs, pairSum, splitA, splitB, splitC;
    double strict;
};

// First row: the average is 0.4 x 5 = 2 and the base 0.9 x 2 + 0.18 x 2 = 2.16. In the fourth, 12
// x 0.47 = 5.64 comes on top of a base of 1.28592. A ratio of 1000 puts the average at 400 or
// more, so the last row ends on the limit.
TEST_F(LeadFixture, TheStrictLeadFollowsThePairRatio) {
    // Averages are worked by hand from the rule: average = 0.4 x ratio + 0.6 x average,
    // base = 0.9 x average + 0.18 x accumulated average.
    const std::vector<PairRow> rows{
        {"a pair ratio of 5", 1, 5, 0, 0, 0, 2.16},
        {"a ratio of 0 lets it fall by at most 0.2", 2, 0, 0, 0, 0, 1.96},
        {"no pairs: it decays by 0.2", 0, 0, 0, 0, 0, 1.76},
        {"a B share of one half adds 12 x 0.47", 1, 0, 1, 1, 0, 6.92592},
        {"the third split counter lifts it to at least 8", 1, 0, 0, 0, 1, 8.0},
        {"a huge ratio is clamped to 32", 1, 1000, 0, 0, 0, 32.0},
    };
    for (const PairRow& r : rows) {
        // The ratio comes from the growth of sum over count, so both totals must be advanced
        // before the call below; a row with no new pairs has no ratio at all.
        rt::store(stats.sampleArrivalPairCount, rt::load(stats.sampleArrivalPairCount) + r.pairs);
        rt::store(stats.sampleArrivalPairSum, rt::load(stats.sampleArrivalPairSum) + r.pairSum);
        rt::store(stats.sampleArrivalSplitA, rt::load(stats.sampleArrivalSplitA) + r.splitA);
        rt::store(stats.sampleArrivalSplitB, rt::load(stats.sampleArrivalSplitB) + r.splitB);
        rt::store(stats.sampleArrivalSplitC, rt::load(stats.sampleArrivalSplitC) + r.splitC);
        call(100, 100, 0, 0, 20);
        EXPECT_NEAR(lead.strictLead(), r.strict, 1e-9) << r.what;
    }
}

}  // namespace
