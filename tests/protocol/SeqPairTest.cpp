/*
 * Checks the reader and the writer of a counter-guarded pair on one thread, with no real race. The
 * read cases give a reader one good pair, then feed it a script of counters and pairs and check
 * the outcome, the pair returned and how many reads of each kind it took. The write cases publish
 * into a plain stats block and check the counter and the values left there.
 */
#include "protocol/SeqPair.h"

#include <gtest/gtest.h>

#include <vector>
#include "tests/support/CaseName.h"

namespace {

// Replays a writer racing the reader: each seq() call returns the next scripted counter, each
// values() call the next scripted pair.
struct ScriptedSource {
    std::vector<std::uint32_t> seqs;
    std::vector<rt::SeqPairValue> values_;
    std::size_t seqReads = 0, valueReads = 0;

    // at() throws once the script runs out, so a reader that looks more often than a case allows
    // fails the test instead of reading past the vector.
    std::uint32_t seq() { return seqs.at(seqReads++); }
    rt::SeqPairValue values() { return values_.at(valueReads++); }
};

constexpr rt::SeqPairValue kOld{100, 1}, kA{200, 2}, kB{300, 3}, kC{400, 4};

struct ReadCase {
    const char* what;
    std::vector<std::uint32_t> seqs;
    std::vector<rt::SeqPairValue> values;
    rt::SeqPairReader::Outcome outcome;
    rt::SeqPairValue result;
    std::size_t seqReads, valueReads;
};
TESTSUPPORT_PRINTS_AS_WHAT(ReadCase)


class SeqPairRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SeqPairRead, FollowsTheThreeTryRule) {
    const auto& c = GetParam();
    rt::SeqPairReader reader;
    ScriptedSource warmup{{2, 2}, {kOld}};
    ASSERT_EQ(reader.read(warmup).outcome, rt::SeqPairReader::Outcome::Fresh);  // last good = kOld

    ScriptedSource source{c.seqs, c.values};
    const auto r = reader.read(source);
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    EXPECT_EQ(r.value, c.result) << c.what;
    EXPECT_EQ(source.seqReads, c.seqReads) << c.what;
    EXPECT_EQ(source.valueReads, c.valueReads) << c.what;
    // Holds for both outcomes: a Fresh read replaces the remembered pair, while a LastGood one
    // must leave kOld from the warm-up in place.
    EXPECT_EQ(reader.lastGood(), c.result) << c.what;
}

using O = rt::SeqPairReader::Outcome;
// In {4, 6, 6} the first try reads 4, kA, then 6 and drops kA. That 6 also opens the second try,
// which reads kB and 6 again and accepts, so two pairs cost three counter reads.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeqPairRead,
    ::testing::Values(
        ReadCase{"stable even counter", {4, 4}, {kA}, O::Fresh, kA, 2, 1},
        ReadCase{"odd counter gives up at once", {5}, {}, O::LastGood, kOld, 1, 0},
        ReadCase{"changed once, then stable", {4, 6, 6}, {kA, kB}, O::Fresh, kB, 3, 2},
        ReadCase{"same even value before and after the third read", {4, 6, 8, 8}, {kA, kB, kC}, O::Fresh, kC, 4, 3},
        ReadCase{"changed at each of three checks", {4, 6, 8, 10}, {kA, kB, kC}, O::LastGood, kOld, 4, 3},
        ReadCase{"changed to odd: the next try gives up", {4, 5}, {kA}, O::LastGood, kOld, 2, 1}),
    testsupport::caseName<ReadCase>);

TEST(SeqPairRead, WithoutAnyGoodPairTheResultIsZero) {
    rt::SeqPairReader reader;
    ScriptedSource odd{{1}, {}};
    const auto r = reader.read(odd);
    EXPECT_EQ(r.outcome, O::LastGood);
    EXPECT_FALSE(reader.hasLastGood());
    EXPECT_EQ(r.value, rt::SeqPairValue{});
}

TEST(SeqPairWrite, CounterIsEvenAfterEachWriteAndGrowsByTwo) {
    RTDirectStats stats{};
    EXPECT_TRUE(rt::publishTimingPair(stats, 111, 222));
    EXPECT_TRUE(rt::publishTimingPair(stats, 333, 444));
    EXPECT_EQ(stats.referenceTimingSeq, 4u);
    rt::SeqPairReader reader;
    rt::TimingPairSource source(stats);
    const auto r = reader.read(source);
    EXPECT_EQ(r.outcome, O::Fresh);
    EXPECT_EQ(r.value, (rt::SeqPairValue{333, 444}));
}

// The publisher must return false and touch neither the counter nor the host time, or its values
// could mix with those of the writer holding the claim.
TEST(SeqPairWrite, AClaimedPairIsLeftToItsWriter) {
    RTDirectStats stats{};
    stats.referenceTimingSeq = 7;  // another writer is between its two increments
    stats.referenceHostTime = 1;
    EXPECT_FALSE(rt::publishTimingPair(stats, 999, 999));
    EXPECT_EQ(stats.referenceTimingSeq, 7u);
    EXPECT_EQ(stats.referenceHostTime, 1u);
}

}  // namespace
