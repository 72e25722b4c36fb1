// The statistics readers. The family getters are driven from the client's own table, but each
// row's field is found by the naming rule (`QuorraToneRT` + Name reads the field Name with its
// first letter in lower case, a trailing ID spelled Id in four fields) in the layout table, so a
// row that names the wrong field or the wrong type fails here.

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/engine/StatsReaders.h"
#include "app/engine/StatsSnapshot.h"
#include "protocol/FieldAccess.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/FieldByName.h"
#include "tests/engine/support/PluginSide.h"

namespace {

using enginetest::EngineTest;
using enginetest::FieldValue;
using enginetest::PluginSide;
using enginetest::PrintTo;

// One getter of the client's tables: its name without the prefix, a call to it, and the value it
// must give with no block attached. FieldValue carries the type along with the value, so a getter
// that returns the wrong type differs too.
struct FamilyRow {
    std::string getter;
    std::function<FieldValue()> get;
    FieldValue unavailable;
};

std::vector<FamilyRow> familyRows() {
    std::vector<FamilyRow> rows;
// The lambda calls the getter later, at each `get()`, so the rows can be built before the snapshot
// is taken. The default is a value-initialised Type, which makes the type part of the expectation.
#define QUORRA_ROW(Name, Type, field) rows.push_back({#Name, [] { return FieldValue{QuorraToneRT##Name()}; }, FieldValue{Type{}}});
// These scalars default to 1 while unavailable, in contrast to the 0.0 of the window values below.
// The variadic part swallows the remaining columns of the table, however many there are.
#define QUORRA_ONE_ROW(Name, ...) rows.push_back({#Name, [] { return FieldValue{QuorraToneRT##Name()}; }, FieldValue{1.0}});
#define QUORRA_ZERO_ROW(Name, ...) rows.push_back({#Name, [] { return FieldValue{QuorraToneRT##Name()}; }, FieldValue{0.0}});
#define QUORRA_FLAG_ROW(Name, ...) rows.push_back({#Name, [] { return FieldValue{QuorraToneRT##Name()}; }, FieldValue{false}});
    // The rows come straight from the client's tables, so a getter added there is tested without a
    // change here, provided its name follows the naming rule.
    QUORRA_STATS_GETTERS(QUORRA_ROW)
    QUORRA_STATS_SCALAR_GETTERS(QUORRA_ONE_ROW)
    QUORRA_STATS_POSITIVE_SCALAR_GETTERS(QUORRA_ONE_ROW)
    QUORRA_STATS_WINDOW_GETTERS(QUORRA_ZERO_ROW)
    QUORRA_STATS_FLAG_GETTERS(QUORRA_FLAG_ROW)
#undef QUORRA_ROW
#undef QUORRA_ONE_ROW
#undef QUORRA_ZERO_ROW
#undef QUORRA_FLAG_ROW
    return rows;
}

std::string fieldFor(const std::string& getter) {
    std::string field = getter;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    field[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(field[0])));
    // The name is tried as it stands first, so a field that keeps its capital ID is found before
    // the ending is rewritten.
    if (enginetest::findField(field)) return field;
    if (field.size() > 2 && field.ends_with("ID")) field.replace(field.size() - 2, 2, "Id");
    // A name without a match is still returned; the caller looks it up again and prints it in its
    // failure message.
    return field;
}

// A value that no other row pokes, of the field's kind.
FieldValue distinctValue(rt::FieldKind kind, int row) {
    // The casts choose the FieldValue alternative. Row 3 gives 1003, -1003, 2^40 + 3, 1003.0f or
    // 1003.5, depending on the kind. A 64-bit value cut to 32 bits would be just 3, and a double
    // passed through an integer would lose its half.
    switch (kind) {
        case rt::FieldKind::U32: return static_cast<std::uint32_t>(1000 + row);
        case rt::FieldKind::I32: return static_cast<std::int32_t>(-1000 - row);
        case rt::FieldKind::U64: return (std::uint64_t{1} << 40) + static_cast<std::uint64_t>(row);
        case rt::FieldKind::F32: return static_cast<float>(1000 + row);
        default: return 1000.5 + row;
    }
}

// Every family getter reads its own field with the field's type: all fields are poked at once
// with distinct values, so a getter reading a neighbour is caught as surely as one reading 0.
TEST_F(EngineTest, EveryFamilyGetterReadsTheFieldItsNameGives) {
    PluginSide plugin;
    const auto rows = familyRows();
    std::vector<FieldValue> poked;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto slot = enginetest::findField(fieldFor(rows[i].getter));
        ASSERT_TRUE(slot) << rows[i].getter << ": no field " << fieldFor(rows[i].getter);
        poked.push_back(distinctValue(slot->kind, static_cast<int>(i)));
        enginetest::poke(&plugin.stats(), fieldFor(rows[i].getter), poked.back());
    }
    // Runs after the pokes because the windowed getters give 0 while their flag is 0. It may
    // overwrite a flag's own distinct value, which does not matter, as flag getters are checked
    // just for true.
    for (const char* valid : {"callbackPhaseValid", "hostTimeLatencyValid", "blockTimingWindowValid",
                              "inputHandoffWindowValid"})
        enginetest::poke(&plugin.stats(), valid, std::uint32_t{1});
    // The getters answer from the snapshot, so it has to be taken after the last poke.
    QuorraToneRTUpdateStatsSnapshot();
    ASSERT_TRUE(QuorraToneRTIsStatsAvailable());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FieldValue got = rows[i].get();
        // A bool can't carry the distinct value, so a nonzero field simply has to read as true.
        if (std::holds_alternative<bool>(got)) {
            EXPECT_TRUE(std::get<bool>(got)) << rows[i].getter;
            continue;
        }
        EXPECT_TRUE(enginetest::sameBits(got, poked[i]))
            << rows[i].getter << " gave " << enginetest::describe(got) << ", its field holds "
            << enginetest::describe(poked[i]) << " (or the result type differs from the field's)";
    }
}

TEST_F(EngineTest, EveryFamilyGetterGivesItsDefaultWhileUnavailable) {
    PluginSide plugin;
    // Fills the block with nonzero bytes, so that a getter still reading old data can't pass for
    // one that gives a default of 0.
    std::memset(&plugin.stats(), 0x41, sizeof(RTDirectStats));
    QuorraToneRTUpdateStatsSnapshot();
    plugin.object().unlinkName();
    // With the name unlinked, the forced reattach finds no block; in the other order it could
    // attach to the same one again.
    QuorraToneRTForceReattachSHM();
    ASSERT_FALSE(QuorraToneRTIsStatsAvailable());
    for (const auto& row : familyRows())
        EXPECT_TRUE(enginetest::sameBits(row.get(), row.unavailable)) << row.getter;
    EXPECT_EQ(QuorraToneRTUnderflowEventCount(), 0u);
    EXPECT_EQ(QuorraToneRTOutputSwitchFailureCount(), 0u);
    EXPECT_EQ(QuorraToneRTCallbackPhaseTargetFrames(), 0xFFFFFFFFu);
}

// --- members with rules of their own ---

using Pokes = std::vector<std::pair<const char*, FieldValue>>;

struct RuleCase {
    const char* label;
    // Fields not listed keep what PluginSide set up. The type of each literal has to fit its
    // field: 1u for a flag, 3.0 for a double.
    Pokes pokes;
    std::function<FieldValue()> get;
    // The type counts as well. The stored count 0x100000005 is expected as 5u, its low 32 bits,
    // while the 32-bit failure count 0xFFFFFFFF is expected as the 64-bit value 4294967295, not
    // sign-extended.
    FieldValue expected;
};

class StatsRuleTest : public EngineTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(StatsRuleTest, Reads) {
    const RuleCase& c = GetParam();
    PluginSide plugin;
    for (const auto& [field, value] : c.pokes) enginetest::poke(&plugin.stats(), field, value);
    QuorraToneRTUpdateStatsSnapshot();
    const FieldValue got = c.get();
    EXPECT_TRUE(enginetest::sameBits(got, c.expected))
        << "got " << enginetest::describe(got) << ", expected " << enginetest::describe(c.expected);
}

// The table is initialised before a test has published its block, so the call is wrapped in a
// lambda and runs inside the test body, after the pokes and the snapshot.
#define GET(expr) [] { return FieldValue{expr}; }

// clang-format off
const RuleCase kRuleCases[] = {
    // Windowed values read as 0 while their window is not valid, whatever the field holds.
    {"CallbackPhaseInvalid", {{"callbackPhaseSamples", 3.0}}, GET(QuorraToneRTCallbackPhaseSamples()), 0.0},
    {"CallbackPhaseValid", {{"callbackPhaseSamples", 3.0}, {"callbackPhaseValid", 1u}}, GET(QuorraToneRTCallbackPhaseSamples()), 3.0},
    {"HostLatencyAvgInvalid", {{"hostTimeLatencyAvgSamples", 3.0}}, GET(QuorraToneRTHostTimeLatencyAvgSamples()), 0.0},
    {"HostLatencyP95Valid", {{"hostTimeLatencyP95Samples", 4.0}, {"hostTimeLatencyValid", 1u}},
     GET(QuorraToneRTHostTimeLatencyP95Samples()), 4.0},
    {"HostLatencyP95OtherFlag", {{"hostTimeLatencyP95Samples", 4.0}, {"blockTimingWindowValid", 1u}},
     GET(QuorraToneRTHostTimeLatencyP95Samples()), 0.0},
    {"BlockP99Invalid", {{"blockTimingP99Samples", 9.0}}, GET(QuorraToneRTBlockTimingP99Samples()), 0.0},
    {"BlockAvgValid", {{"blockTimingAvgSamples", 8.5}, {"blockTimingWindowValid", 1u}}, GET(QuorraToneRTBlockTimingAvgSamples()), 8.5},
    {"BlockMaxOtherFlag", {{"blockTimingMaxSamples", 9.0}, {"inputHandoffWindowValid", 1u}},
     GET(QuorraToneRTBlockTimingMaxSamples()), 0.0},
    {"HandoffAvgInvalid", {{"inputHandoffAvgSamples", 2.0}}, GET(QuorraToneRTInputHandoffAvgSamples()), 0.0},
    {"HandoffP99Valid", {{"inputHandoffP99Samples", 2.5}, {"inputHandoffWindowValid", 1u}},
     GET(QuorraToneRTInputHandoffP99Samples()), 2.5},
    {"HandoffMaxOtherFlag", {{"inputHandoffMaxSamples", 2.0}, {"hostTimeLatencyValid", 1u}},
     GET(QuorraToneRTInputHandoffMaxSamples()), 0.0},
    // Base rate scalars of 0 or below read as 1.
    {"LearnedZero", {{"learnedBaseRateScalar", 0.0}}, GET(QuorraToneRTLearnedBaseRateScalar()), 1.0},
    {"LearnedNegative", {{"learnedBaseRateScalar", -0.5}}, GET(QuorraToneRTLearnedBaseRateScalar()), 1.0},
    {"LearnedPositive", {{"learnedBaseRateScalar", 1.0001}}, GET(QuorraToneRTLearnedBaseRateScalar()), 1.0001},
    {"CurrentZero", {{"currentBaseRateScalar", 0.0}}, GET(QuorraToneRTCurrentBaseRateScalar()), 1.0},
    // The plain rate scalars are read as they stand.
    {"RateScalarZero", {{"rateScalar", 0.0}}, GET(QuorraToneRTRateScalar()), 0.0},
    {"UnderflowCountLow32Bits", {{"underflowEventCount", std::uint64_t{0x100000005ull}}},
     GET(QuorraToneRTUnderflowEventCount()), 5u},
    {"SwitchFailuresWidened", {{"outputSwitchFailureCount", 0xFFFFFFFFu}},
     GET(QuorraToneRTOutputSwitchFailureCount()), std::uint64_t{0xFFFFFFFFu}},
    {"InitEventsAlwaysZero", {{"underflowEventCount", std::uint64_t{9}}}, GET(QuorraToneRTInitEventCount()), std::uint64_t{0}},
    {"PhaseTargetResolved", {{"callbackPhaseTargetFrames", 96u}}, GET(QuorraToneRTCallbackPhaseTargetFrames()), 96u},
    {"HostLatencyFlag", {{"hostTimeLatencyValid", 2u}}, GET(QuorraToneRTHostTimeLatencyValid()), true},
    {"FixedCursorInactive", {}, GET(QuorraToneRTFixedCursorActive()), false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rules, StatsRuleTest, ::testing::ValuesIn(kRuleCases), enginetest::ByLabel{});

// --- output levels ---

TEST_F(EngineTest, OutputLevelsFillOnlyTheGivenPointers) {
    PluginSide plugin;
    // Four different powers of two, all exactly representable, so swapped channels or a peak
    // returned as an RMS show up under exact comparison.
    rt::store(plugin.stats().outputPeakL, 0.5f);
    rt::store(plugin.stats().outputPeakR, 0.25f);
    rt::store(plugin.stats().outputRmsL, 0.125f);
    rt::store(plugin.stats().outputRmsR, 0.0625f);
    QuorraToneRTUpdateStatsSnapshot();

    float peakL = -1, peakR = -1, rmsL = -1, rmsR = -1;
    ASSERT_TRUE(QuorraToneRTReadOutputLevels(&peakL, &peakR, &rmsL, &rmsR));
    EXPECT_EQ(peakL, 0.5f);
    EXPECT_EQ(peakR, 0.25f);
    EXPECT_EQ(rmsL, 0.125f);
    EXPECT_EQ(rmsR, 0.0625f);

    float onlyRmsR = -1;
    EXPECT_TRUE(QuorraToneRTReadOutputLevels(nullptr, nullptr, nullptr, &onlyRmsR));
    EXPECT_EQ(onlyRmsR, 0.0625f);
    // With no pointers at all the call still reports that levels are available.
    EXPECT_TRUE(QuorraToneRTReadOutputLevels(nullptr, nullptr, nullptr, nullptr));
}

// The plug-in's block may hold anything: a meter only ever sees 0..1.
TEST_F(EngineTest, OutputLevelsOutsideTheUnitRangeAreClamped) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Infinity reads as 0 like NaN, not as full scale, while finite values are clamped: 1.5 to 1
    // and -0.5 to 0.
    const struct {
        float stored, read;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {kInf, 0.0f}, {-kInf, 0.0f},
        {-0.5f, 0.0f}, {1.5f, 1.0f}, {0.75f, 0.75f},
    };
    PluginSide plugin;
    for (const auto& c : cases) {
        rt::store(plugin.stats().outputPeakL, c.stored);
        rt::store(plugin.stats().outputPeakR, c.stored);
        rt::store(plugin.stats().outputRmsL, c.stored);
        rt::store(plugin.stats().outputRmsR, c.stored);
        // Each stored value needs a fresh snapshot, or the reader would return the levels of the
        // previous case.
        QuorraToneRTUpdateStatsSnapshot();
        float levels[4] = {-1, -1, -1, -1};
        ASSERT_TRUE(QuorraToneRTReadOutputLevels(&levels[0], &levels[1], &levels[2], &levels[3]));
        for (float v : levels) EXPECT_EQ(v, c.read) << "stored " << c.stored;
    }
}

// No PluginSide exists here, so nothing is published. The result is false even with four null
// pointers, a call that succeeds while a block is attached.
TEST_F(EngineTest, OutputLevelsWriteNothingWhileUnavailable) {
    float peakL = -1, rmsR = -1;
    EXPECT_FALSE(QuorraToneRTReadOutputLevels(&peakL, nullptr, nullptr, &rmsR));
    EXPECT_EQ(peakL, -1.0f);
    EXPECT_EQ(rmsR, -1.0f);
    EXPECT_FALSE(QuorraToneRTReadOutputLevels(nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
