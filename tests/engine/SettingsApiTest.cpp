// The settings family against a block the test owns: what each setter writes (and nothing
// else), what each getter reads, and the defaults while the snapshot is unavailable. Fields are
// named as strings and found in the layout table, independently of the client's own tables.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/SettingsApi.h"
#include "app/engine/StatsSnapshot.h"
#include "protocol/FieldAccess.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/FieldByName.h"
#include "tests/engine/support/PluginSide.h"

namespace {

using enginetest::EngineTest;
using enginetest::PrintTo;
using enginetest::FieldValue;
using enginetest::PluginSide;

using Writes = std::vector<std::pair<const char*, FieldValue>>;

// Used only as an input, never as an expected result: the strength setter turns it into 1.0, the
// tuning setter refuses it, and getters that find it in the snapshot move on to their next source
// or default.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Shows that the finite check comes before the cap. A strength of 12.0 is capped to 8.0, but plus
// infinity becomes 1.0, the same as NaN and minus infinity.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double. It counts as greater than zero, so the tuning setter must store it
// although it refuses 0.0 and -0.0. Comparing against a small threshold, or flushing subnormals to
// zero, would break these rows.
constexpr double kSubnormal = std::numeric_limits<double>::denorm_min();
// Float versions for the EQ gain setter, which takes a float. Converting the double constants at
// each call would only add noise to the rows.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// Both infinities are refused outright and write nothing, whereas a finite gain out of range is
// accepted and capped: 20.0f is stored as 12.0f and -12.5f as -12.0f.
constexpr float kInff = std::numeric_limits<float>::infinity();

// Every byte of the block starts as this, so a write of 0 shows.
constexpr unsigned char kFill = 0xA5;
// Four kFill bytes read as one 32-bit word, so the two constants must change together. It is the
// starting value of each counter in the filled block, which makes kFilledWord + 1u the expected
// value after one request: 0xA5A5A5A5 becomes 0xA5A5A5A6.
constexpr std::uint32_t kFilledWord = 0xA5A5A5A5u;

// Whether the call must also step resetGeneration. No is a check as well: the counter must then
// keep its filled value.
enum class Reset { No, Advances };

// One row of kSetterCases. The rows come in pairs or groups around a limit, so that both the kept
// and the corrected value are fixed: a rate of 8000 is stored as it is while 7999 becomes 0, and a
// stable hold of 10 becomes 50, 10000 becomes 6000 and 0 becomes 500. When a limit changes, the
// rows on both sides of it have to move.
struct SetterCase {
    const char* label;
    // Kept as a callable because the setter may run only after the test has created and filled the
    // block. A plain value would be computed while the table is built, before any block exists.
    std::function<bool()> call;
    // True also covers a corrected value; an output buffer of 5000 frames succeeds and stores
    // 4096. False means refused, and those rows list no writes. The reverse does not hold: the
    // gain path row succeeds and writes nothing.
    bool result;
    // The literal's type matters, since a FieldValue carries the type along with the number: 2u
    // for 32-bit words, std::int32_t{-4096} for signed fields, std::uint64_t for the heartbeat,
    // 3.5f for gains and 1.0 for doubles.
    Writes writes;  // every field the call must change, with its new value
    // The default lets most rows leave this out. Rows for buffer sizes, the latency strategy, the
    // conceal threshold, the automatic lead cap and the power state ask for Advances, and a new
    // setter of that kind has to say so explicitly.
    Reset reset = Reset::No;
};

// Takes its rows from kSetterCases through ValuesIn, so a new row needs no further code.
class SetterTest : public EngineTest, public ::testing::WithParamInterface<SetterCase> {};

// Works on two images of the block. One is the real block, changed by the setter; the other is a
// private copy, changed by the test from the row. After the call the two must agree byte for byte.
TEST_P(SetterTest, WritesExactlyItsFields) {
    const SetterCase& c = GetParam();
    PluginSide plugin;
    // Comes after the PluginSide is built, since it overwrites whatever the constructor left in
    // the block, and before the copy below, which has to start from the same bytes.
    std::memset(&plugin.stats(), kFill, sizeof(RTDirectStats));
    RTDirectStats expected;
    // A byte copy rather than an assignment: assigning a struct need not carry over its padding,
    // and the memcmp at the end compares padding too.
    std::memcpy(&expected, &plugin.stats(), sizeof expected);
    // Finds each field by its name in the layout table. Going through the client's own tables here
    // would let an error in them appear on both sides and cancel out.
    for (const auto& [field, value] : c.writes) enginetest::poke(&expected, field, value);
    // Relative to the fill, since the setter must add one to whatever it finds. A setter that
    // stored a fixed 1 would fail.
    if (c.reset == Reset::Advances) enginetest::poke(&expected, "resetGeneration", kFilledWord + 1u);

    // Runs only after the expected image is complete, so nothing the setter does can leak into it.
    // EXPECT rather than ASSERT, so the block is still compared when the result is wrong.
    EXPECT_EQ(c.call(), c.result);

    // The memcmp below would catch these differences as well, but only as unequal bytes. This loop
    // names the field and prints both values.
    for (const auto& [field, value] : c.writes)
        EXPECT_TRUE(enginetest::sameBits(enginetest::peek(&plugin.stats(), field), value))
            << field << " is " << enginetest::describe(enginetest::peek(&plugin.stats(), field)) << ", expected "
            << enginetest::describe(value);
    // Checked for all rows, not just those that ask for a reset, so an unwanted step of the
    // counter is reported by name too.
    EXPECT_TRUE(enginetest::sameBits(enginetest::peek(&plugin.stats(), "resetGeneration"),
                                     enginetest::peek(&expected, "resetGeneration")))
        << "resetGeneration";
    // When this fails and the checks above pass, the setter touched something the row does not
    // mention: either the row lacks a field or the setter writes too much.
    EXPECT_EQ(std::memcmp(&plugin.stats(), &expected, sizeof expected), 0) << "a field outside the list changed";
    // Reads as (no writes and no reset) ? 0 : 1. The count does not grow with the number of
    // fields: resetting the tuning defaults changes 17 of them and still posts once. A setter that
    // wrote its fields through separate requests would post more than once.
    const int posts = c.writes.empty() && c.reset == Reset::No ? 0 : 1;
    EXPECT_EQ(plugin.controlWakePosts(), posts);
    // Both wakes are counted, since a successful request has to post each of them once and a
    // refused one neither.
    EXPECT_EQ(plugin.configWakePosts(), posts);
}

// clang-format off
const SetterCase kSetterCases[] = {
    {"ClockMode2", [] { return QuorraToneRTSetClockMode(2); }, true, {{"clockMode", 2u}}},
    {"ClockMode3BecomesFollowOutput", [] { return QuorraToneRTSetClockMode(3); }, true, {{"clockMode", 0u}}},
    {"RateFallback1", [] { return QuorraToneRTSetRateFallbackPolicy(1); }, true, {{"rateFallbackPolicy", 1u}}},
    {"RateFallback2BecomesExact", [] { return QuorraToneRTSetRateFallbackPolicy(2); }, true, {{"rateFallbackPolicy", 0u}}},
    {"Rate7999IsNoRequest", [] { return QuorraToneRTSetSampleRateRequestHz(7999); }, true, {{"sampleRateRequestHz", 0u}}},
    {"Rate1IsNoRequest", [] { return QuorraToneRTSetSampleRateRequestHz(1); }, true, {{"sampleRateRequestHz", 0u}}},
    {"Rate8000", [] { return QuorraToneRTSetSampleRateRequestHz(8000); }, true, {{"sampleRateRequestHz", 8000u}}},
    {"Rate0", [] { return QuorraToneRTSetSampleRateRequestHz(0); }, true, {{"sampleRateRequestHz", 0u}}},
    {"ClockPath2", [] { return QuorraToneRTSetClockPath(2); }, true, {{"clockPathRequest", 2u}}},
    {"ClockPath3BecomesHardCopy", [] { return QuorraToneRTSetClockPath(3); }, true, {{"clockPathRequest", 1u}}},
    {"InstantSync2", [] { return QuorraToneRTSetInstantSync(2); }, true, {{"instantSyncRequest", 2u}}},
    {"InstantSync3BecomesAlignment", [] { return QuorraToneRTSetInstantSync(3); }, true, {{"instantSyncRequest", 1u}}},
    {"ChannelBase127", [] { return QuorraToneRTSetOutputChannelBase(127); }, true, {{"outputChannelBase", 126u}}},
    {"ChannelBase5", [] { return QuorraToneRTSetOutputChannelBase(5); }, true, {{"outputChannelBase", 4u}}},
    {"ChannelBase1000", [] { return QuorraToneRTSetOutputChannelBase(1000); }, true, {{"outputChannelBase", 126u}}},
    {"VirtualBufferAuto", [] { return QuorraToneRTSetVirtualBufferAuto(); }, true,
     {{"virtualBufferFramesTarget", 0u}}, Reset::Advances},
    {"OutputBuffer0IsAutomatic", [] { return QuorraToneRTSetOutputBufferFrames(0); }, true,
     {{"outputBufferFramesTarget", 0u}, {"renderOnlyOutputBufferFramesTarget", 0u}}, Reset::Advances},
    {"OutputBuffer15", [] { return QuorraToneRTSetOutputBufferFrames(15); }, true,
     {{"outputBufferFramesTarget", 16u}, {"renderOnlyOutputBufferFramesTarget", 0u}}, Reset::Advances},
    {"OutputBuffer5000", [] { return QuorraToneRTSetOutputBufferFrames(5000); }, true,
     {{"outputBufferFramesTarget", 4096u}, {"renderOnlyOutputBufferFramesTarget", 0u}}, Reset::Advances},
    {"OutputBufferHalfOfVirtual", [] { return QuorraToneRTSetOutputBufferHalfOfVirtual(); }, true,
     {{"outputBufferFramesTarget", 0u}, {"renderOnlyOutputBufferFramesTarget", 0xFFFFFFFFu}}, Reset::Advances},
    {"LatencyStrategyAsGiven", [] { return QuorraToneRTSetLatencyStrategy(513); }, true,
     {{"latencyStrategy", 513u}}, Reset::Advances},
    {"ConcealThresholdAsGiven", [] { return QuorraToneRTSetConcealSlidingThresholdFrames(100000); }, true,
     {{"concealSlidingThresholdFrames", 100000u}}, Reset::Advances},
    {"CapAutoLead33", [] { return QuorraToneRTSetCapAutoLeadMaxFrames(33); }, true,
     {{"capAutoLeadMaxFrames", 32u}}, Reset::Advances},
    {"RouterMode7", [] { return QuorraToneRTSetRouterMode(7); }, true,
     {{"routerModeRequest", 0u}, {"routerPhaseOnlyModeRequest", 0u}}},
    {"RouterMode1IsPhaseOnly", [] { return QuorraToneRTSetRouterMode(1); }, true,
     {{"routerModeRequest", 1u}, {"routerPhaseOnlyModeRequest", 1u}}},
    {"RouterMode3", [] { return QuorraToneRTSetRouterMode(3); }, true,
     {{"routerModeRequest", 3u}, {"routerPhaseOnlyModeRequest", 0u}}},
    {"PhaseOnlyOn", [] { return QuorraToneRTSetRouterPhaseOnlyMode(true); }, true,
     {{"routerPhaseOnlyModeRequest", 1u}, {"routerModeRequest", 1u}}},
    {"PhaseOnlyOff", [] { return QuorraToneRTSetRouterPhaseOnlyMode(false); }, true,
     {{"routerPhaseOnlyModeRequest", 0u}, {"routerModeRequest", 0u}}},
    {"Overlap65", [] { return QuorraToneRTSetPhaseOnlyOverlapFrames(65); }, true, {{"phaseOnlyOverlapFramesRequest", 64u}}},
    {"SnapOutput4096", [] { return QuorraToneRTSetRouterSnapOutputOffsetFrames(4096); }, true,
     {{"routerSnapOutputOffsetFramesRequest", 4095u}}},
    {"SnapIngress4096", [] { return QuorraToneRTSetRouterSnapIngressOffsetFrames(4096); }, true,
     {{"routerSnapIngressOffsetFramesRequest", 4096u}}},
    {"SnapIngress4097", [] { return QuorraToneRTSetRouterSnapIngressOffsetFrames(4097); }, true,
     {{"routerSnapIngressOffsetFramesRequest", 4096u}}},
    {"PublishChunk0", [] { return QuorraToneRTSetPublishChunkFrames(0); }, true, {{"publishChunkFramesRequest", 1u}}},
    {"PublishChunk513", [] { return QuorraToneRTSetPublishChunkFrames(513); }, true, {{"publishChunkFramesRequest", 512u}}},
    {"MirrorOn", [] { return QuorraToneRTSetMirrorHardwareLatency(true); }, true, {{"mirrorHardwareLatency", 1u}}},
    {"MirrorOff", [] { return QuorraToneRTSetMirrorHardwareLatency(false); }, true, {{"mirrorHardwareLatency", 0u}}},
    {"OverrideCapped", [] { return QuorraToneRTSetVirtualLatencySafetyOverride(true, 5000, 4097); }, true,
     {{"virtualLatencyOverrideEnabled", 1u}, {"virtualLatencyOverrideFrames", 4096u}, {"virtualSafetyOverrideFrames", 4096u}}},
    {"OverrideOff", [] { return QuorraToneRTSetVirtualLatencySafetyOverride(false, 10, 20); }, true,
     {{"virtualLatencyOverrideEnabled", 0u}, {"virtualLatencyOverrideFrames", 10u}, {"virtualSafetyOverrideFrames", 20u}}},
    {"SafetyOffsetMode2Minus5000", [] { return QuorraToneRTSetReportedSafetyOffset(2, -5000); }, true,
     {{"reportedSafetyOffsetMode", 0u}, {"reportedSafetyOffsetFrames", std::int32_t{-4096}}}},
    {"SafetyOffsetOn4097", [] { return QuorraToneRTSetReportedSafetyOffset(1, 4097); }, true,
     {{"reportedSafetyOffsetMode", 1u}, {"reportedSafetyOffsetFrames", std::int32_t{4096}}}},
    {"FixedCursor4097", [] { return QuorraToneRTSetFixedCursorLatencyFrames(4097); }, true,
     {{"fixedCursorLatencyFrames", 4096u}}},
    {"FixedCursorAuto", [] { return QuorraToneRTSetFixedCursorLatencyAuto(); }, true,
     {{"fixedCursorLatencyFrames", 0xFFFFFFFFu}}},
    {"PllOn", [] { return QuorraToneRTSetPllEnabled(true); }, true, {{"pllEnabledRequest", 1u}}},
    {"PllOff", [] { return QuorraToneRTSetPllEnabled(false); }, true, {{"pllEnabledRequest", 0u}}},
    {"LearningOn", [] { return QuorraToneRTSetPllLearningEnabled(true); }, true, {{"pllLearningEnabledRequest", 1u}}},
    {"RateLoopOn", [] { return QuorraToneRTSetPllRateEnabled(true); }, true, {{"pllRateEnabledRequest", 1u}}},
    {"PhaseLoopOff", [] { return QuorraToneRTSetPllPhaseEnabled(false); }, true, {{"pllPhaseEnabledRequest", 0u}}},
    {"StrengthNegative", [] { return QuorraToneRTSetPllStrengthMultiplier(-1.0); }, true,
     {{"pllStrengthMultiplierRequest", 1.0}}},
    {"StrengthNaN", [] { return QuorraToneRTSetPllStrengthMultiplier(kNaN); }, true, {{"pllStrengthMultiplierRequest", 1.0}}},
    {"StrengthPlusInf", [] { return QuorraToneRTSetPllStrengthMultiplier(kInf); }, true,
     {{"pllStrengthMultiplierRequest", 1.0}}},
    {"StrengthMinusInf", [] { return QuorraToneRTSetPllStrengthMultiplier(-kInf); }, true,
     {{"pllStrengthMultiplierRequest", 1.0}}},
    {"Strength12", [] { return QuorraToneRTSetPllStrengthMultiplier(12.0); }, true, {{"pllStrengthMultiplierRequest", 8.0}}},
    {"StrengthJustAbove8", [] { return QuorraToneRTSetPllStrengthMultiplier(8.0000001); }, true,
     {{"pllStrengthMultiplierRequest", 8.0}}},
    {"StrengthZeroKept", [] { return QuorraToneRTSetPllStrengthMultiplier(0.0); }, true,
     {{"pllStrengthMultiplierRequest", 0.0}}},
    {"StrengthMinusZeroKept", [] { return QuorraToneRTSetPllStrengthMultiplier(-0.0); }, true,
     {{"pllStrengthMultiplierRequest", -0.0}}},
    {"StrengthSubnormalKept", [] { return QuorraToneRTSetPllStrengthMultiplier(kSubnormal); }, true,
     {{"pllStrengthMultiplierRequest", kSubnormal}}},
    {"StableHold0Is500", [] { return QuorraToneRTSetLockStableHoldMs(0); }, true, {{"lockStableHoldMsRequest", 500u}}},
    {"StableHold10", [] { return QuorraToneRTSetLockStableHoldMs(10); }, true, {{"lockStableHoldMsRequest", 50u}}},
    {"StableHold10000", [] { return QuorraToneRTSetLockStableHoldMs(10000); }, true, {{"lockStableHoldMsRequest", 6000u}}},
    {"SwitchHold0Kept", [] { return QuorraToneRTSetOutputSwitchLockHoldMs(0); }, true,
     {{"outputSwitchLockHoldMsRequest", 0u}}},
    {"SwitchHold6001", [] { return QuorraToneRTSetOutputSwitchLockHoldMs(6001); }, true,
     {{"outputSwitchLockHoldMsRequest", 6000u}}},
    {"TuningOn", [] { return QuorraToneRTSetPllTuningEnabled(true); }, true, {{"pllTuningEnabled", 1u}}},
    {"TuningParam3", [] { return QuorraToneRTSetPllTuningParam(3, 1e-3); }, true, {{"pllTuningParams[3]", 1e-3}}},
    {"TuningParam15Subnormal", [] { return QuorraToneRTSetPllTuningParam(15, kSubnormal); }, true,
     {{"pllTuningParams[15]", kSubnormal}}},
    {"TuningIndex16Refused", [] { return QuorraToneRTSetPllTuningParam(16, 1.0); }, false, {}},
    {"TuningZeroRefused", [] { return QuorraToneRTSetPllTuningParam(3, 0.0); }, false, {}},
    {"TuningMinusZeroRefused", [] { return QuorraToneRTSetPllTuningParam(3, -0.0); }, false, {}},
    {"TuningNegativeRefused", [] { return QuorraToneRTSetPllTuningParam(3, -1.0); }, false, {}},
    {"TuningNaNRefused", [] { return QuorraToneRTSetPllTuningParam(3, kNaN); }, false, {}},
    {"TuningInfRefused", [] { return QuorraToneRTSetPllTuningParam(3, kInf); }, false, {}},
    {"TuningDefaults", [] { return QuorraToneRTResetPllTuningDefaults(); }, true,
     {{"pllTuningEnabled", 0u},
      {"pllTuningParams[0]", 5e-9}, {"pllTuningParams[1]", 6e-7}, {"pllTuningParams[2]", 3.5e-7},
      {"pllTuningParams[3]", 3.5e-5}, {"pllTuningParams[4]", 2.2e-5}, {"pllTuningParams[5]", 1e-8},
      {"pllTuningParams[6]", 5e-9}, {"pllTuningParams[7]", 1.2e-5}, {"pllTuningParams[8]", 7e-6},
      {"pllTuningParams[9]", 4e-6}, {"pllTuningParams[10]", 2.5e-6}, {"pllTuningParams[11]", 0.006},
      {"pllTuningParams[12]", 0.014}, {"pllTuningParams[13]", 0.004}, {"pllTuningParams[14]", 0.01},
      {"pllTuningParams[15]", 0.25}}},
    {"EqBand6", [] { return QuorraToneRTSetOptimizerEqGain(6, 3.5f); }, true, {{"optimizerEqGainDb[6]", 3.5f}}},
    {"EqBand7Refused", [] { return QuorraToneRTSetOptimizerEqGain(7, 1.0f); }, false, {}},
    {"EqGainAbove12", [] { return QuorraToneRTSetOptimizerEqGain(0, 20.0f); }, true, {{"optimizerEqGainDb[0]", 12.0f}}},
    {"EqGainBelowMinus12", [] { return QuorraToneRTSetOptimizerEqGain(2, -12.5f); }, true, {{"optimizerEqGainDb[2]", -12.0f}}},
    {"EqGainNaNRefused", [] { return QuorraToneRTSetOptimizerEqGain(0, kNaNf); }, false, {}},
    {"EqGainInfRefused", [] { return QuorraToneRTSetOptimizerEqGain(0, kInff); }, false, {}},
    {"EqGainMinusInfRefused", [] { return QuorraToneRTSetOptimizerEqGain(0, -kInff); }, false, {}},
    {"EqOn", [] { return QuorraToneRTSetOptimizerEnabled(true); }, true, {{"optimizerEnabled", 1u}}},
    {"EqModulesAsGiven", [] { return QuorraToneRTSetOptimizerModules(0xDEADBEEF); }, true, {{"optimizerModules", 0xDEADBEEFu}}},
    {"DriverModeAsGiven", [] { return QuorraToneRTSetDriverMode(5); }, true, {{"driverMode", 5u}}},
    {"IdleTimeoutAsGiven", [] { return QuorraToneRTSetIdleTimeout(12345); }, true, {{"idleTimeout", 12345u}}},
    {"GoingToSleep", [] { return QuorraToneRTSetPowerState(true); }, true, {{"powerStateRequest", 1u}}, Reset::Advances},
    {"Awake", [] { return QuorraToneRTSetPowerState(false); }, true, {{"powerStateRequest", 0u}}, Reset::Advances},
    {"PanelInactive", [] { return QuorraToneRTSetUIProcessActive(false); }, true, {{"uiProcessActive", 0u}}},
    {"Heartbeat", [] { return QuorraToneRTPostUIHeartbeat(1'700'000'000'123ull); }, true,
     {{"uiHeartbeatMs", std::uint64_t{1'700'000'000'123ull}}, {"uiProcessActive", 1u}}},
    {"ClearCapStock", [] { return QuorraToneRTClearCapStock(); }, true, {{"capStockClearRequestSeq", kFilledWord + 1u}}},
    {"PhaseTarget5000", [] { return QuorraToneRTApplyPhaseTarget(5000); }, true,
     {{"phaseTargetFrames", 4095u}, {"phaseTargetApplyRequestSeq", kFilledWord + 1u}}},
    {"GainPathWritesNothing", [] { return QuorraToneRTSetGainPathMode(3); }, true, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Setters, SetterTest, ::testing::ValuesIn(kSetterCases), enginetest::ByLabel{});

// --- getters ---

using Pokes = std::vector<std::pair<const char*, FieldValue>>;

// Which state the snapshot is in when the getter runs. Some getters answer differently for the
// two: with both fields zero the output switch hold reads 0, but with no snapshot it reads 150.
enum class Snapshot { Available, Unavailable };

// One row of kGetterCases. Many getters share a pattern: take the effective field if it is valid,
// otherwise the request, otherwise a default. For the clock path, an effective 5 with a request of
// 0 gives 0, and an effective 3 with a request of 9 gives the default 1. Others read one field
// only, so the rows often poke a second, different value to show which one counts.
struct GetterCase {
    const char* label;
    Snapshot snapshot;
    // Fields a row leaves out are expected to read as zero; the row with both stable hold fields
    // at zero pokes nothing at all and relies on that.
    Pokes pokes;
    // Evaluated only after the snapshot has been brought into the state the row asks for.
    std::function<FieldValue()> get;
    // Not always the capped value. A publish chunk request of 700 reads as the default 4, although
    // the setter caps 513 to 512; a snap output offset of 5000, in contrast, is capped to 4095.
    // Each getter's rule has to be looked up in its own rows.
    FieldValue expected;
};

// Some getters have an order of their own. The virtual buffer size takes the target first, then
// the observed size, then the size in use: 256 wins over an observed 512, and 512 wins over 128.
// The resolved cursor latency returns a fixed setting such as 200 directly; in automatic mode it
// accepts a resolved value up to 4096 and gives 0 for 4097 or for one not yet resolved.
class GetterTest : public EngineTest, public ::testing::WithParamInterface<GetterCase> {};

// The pokes reach the snapshot in both cases; an unavailable snapshot then loses its block, so
// its defaults come from the flag and not from zero bytes.
TEST_P(GetterTest, ReadsTheSnapshotWithItsRule) {
    const GetterCase& c = GetParam();
    PluginSide plugin;
    // Writes go to the shared block, not the snapshot, and so must come before the refresh below.
    for (const auto& [field, value] : c.pokes) enginetest::poke(&plugin.stats(), field, value);
    // Getters read the client's snapshot, which takes up the poked values only here.
    QuorraToneRTUpdateStatsSnapshot();
    // Stops the test if the refresh took nothing. Otherwise an Unavailable row could pass without
    // its poked values ever having reached the client.
    ASSERT_TRUE(QuorraToneRTIsStatsAvailable());
    if (c.snapshot == Snapshot::Unavailable) {
        // The name has to go first. Reattaching while it still exists would simply find the block
        // again and leave the snapshot available.
        plugin.object().unlinkName();
        QuorraToneRTForceReattachSHM();
        // Stops here if the snapshot survived, since the getter would then be tested in the wrong
        // state.
        ASSERT_FALSE(QuorraToneRTIsStatsAvailable());
    }
    // Called once, so the value compared is also the value printed on failure.
    const FieldValue got = c.get();
    // Compares bits because == would accept 0.0 for the row that expects a strength of -0.0.
    EXPECT_TRUE(enginetest::sameBits(got, c.expected)) << "got " << enginetest::describe(got) << ", expected " << enginetest::describe(c.expected);
}

// Wraps a getter call in a lambda so that the table stores the call and not its result. Building
// the FieldValue with braces keeps the getter's own return type, which is why on/off getters are
// matched with true or false and numeric ones with literals such as 1u.
#define GET(expr) [] { return FieldValue{expr}; }
// Short names that keep the table rows on one line. Rows with A test how published values are
// judged: a tuning parameter 3 of -1.0 is not usable and reads as its default 3.5e-5, while a
// subnormal one is returned unchanged.
constexpr auto A = Snapshot::Available;
// Apart from the row for tuning index 16, which pokes nothing, the rows with U poke a value that
// would give a different answer from the expected default. A getter that still read the old
// snapshot would therefore fail; the stable hold row pokes 100 and expects 500.
constexpr auto U = Snapshot::Unavailable;

// clang-format off
const GetterCase kGetterCases[] = {
    {"ClockMode", A, {{"clockMode", 2u}}, GET(QuorraToneRTClockMode()), 2u},
    {"ClockModeUnavailable", U, {{"clockMode", 2u}}, GET(QuorraToneRTClockMode()), 0u},
    {"RateFallback", A, {{"rateFallbackPolicy", 1u}}, GET(QuorraToneRTRateFallbackPolicy()), 1u},
    {"SampleRateRequest", A, {{"sampleRateRequestHz", 96000u}}, GET(QuorraToneRTSampleRateRequestHz()), 96000u},
    {"ClockPathUnavailable", U, {{"clockPathEffective", 2u}}, GET(QuorraToneRTClockPath()), 1u},
    {"ClockPathEffective", A, {{"clockPathEffective", 2u}, {"clockPathRequest", 0u}}, GET(QuorraToneRTClockPath()), 2u},
    {"ClockPathBadEffectiveUsesRequest", A, {{"clockPathEffective", 5u}, {"clockPathRequest", 0u}},
     GET(QuorraToneRTClockPath()), 0u},
    {"ClockPathBothBad", A, {{"clockPathEffective", 3u}, {"clockPathRequest", 9u}}, GET(QuorraToneRTClockPath()), 1u},
    {"InstantSyncReadsEffective", A, {{"instantSyncEffective", 2u}, {"instantSyncRequest", 1u}},
     GET(QuorraToneRTInstantSync()), 2u},
    {"ChannelBase", A, {{"outputChannelBase", 6u}, {"outputChannelBaseEffective", 8u}},
     GET(QuorraToneRTOutputChannelBase()), 6u},
    {"VirtualBufferTarget", A, {{"virtualBufferFramesTarget", 256u}, {"observedVirtualIOBufferFrames", 512u}},
     GET(QuorraToneRTVirtualBufferFrames()), 256u},
    {"VirtualBufferObserved", A, {{"observedVirtualIOBufferFrames", 512u}, {"virtualBufferFrames", 128u}},
     GET(QuorraToneRTVirtualBufferFrames()), 512u},
    {"VirtualBufferInUse", A, {{"virtualBufferFrames", 128u}}, GET(QuorraToneRTVirtualBufferFrames()), 128u},
    {"VirtualBufferUnavailable", U, {{"virtualBufferFramesTarget", 256u}}, GET(QuorraToneRTVirtualBufferFrames()), 0u},
    {"VirtualBufferFramesTarget", A, {{"virtualBufferFramesTarget", 64u}}, GET(QuorraToneRTVirtualBufferFramesTarget()), 64u},
    {"OutputBufferTarget", A, {{"outputBufferFramesTarget", 96u}}, GET(QuorraToneRTOutputBufferFramesTarget()), 96u},
    {"RenderOnlyTarget", A, {{"renderOnlyOutputBufferFramesTarget", 0xFFFFFFFFu}},
     GET(QuorraToneRTRenderOnlyOutputBufferFramesTarget()), 0xFFFFFFFFu},
    {"LatencyStrategy", A, {{"latencyStrategy", 24u}}, GET(QuorraToneRTLatencyStrategy()), 24u},
    {"ConcealThreshold", A, {{"concealSlidingThresholdFrames", 300u}}, GET(QuorraToneRTConcealSlidingThresholdFrames()), 300u},
    {"CapAutoLead", A, {{"capAutoLeadMaxFrames", 40u}}, GET(QuorraToneRTCapAutoLeadMaxFrames()), 40u},
    {"RouterModeEffective", A, {{"routerModeEffective", 3u}, {"routerModeRequest", 2u}}, GET(QuorraToneRTRouterMode()), 3u},
    {"RouterModeBadEffective", A, {{"routerModeEffective", 4u}, {"routerModeRequest", 2u}}, GET(QuorraToneRTRouterMode()), 2u},
    {"RouterModeBothBad", A, {{"routerModeEffective", 4u}, {"routerModeRequest", 9u}}, GET(QuorraToneRTRouterMode()), 0u},
    {"PhaseOnlyByMode", A, {{"routerModeRequest", 1u}}, GET(QuorraToneRTRouterPhaseOnlyMode()), true},
    {"PhaseOnlyByFlag", A, {{"routerModeRequest", 2u}, {"routerPhaseOnlyModeRequest", 1u}},
     GET(QuorraToneRTRouterPhaseOnlyMode()), true},
    {"PhaseOnlyNeither", A, {{"routerModeRequest", 2u}, {"routerModeEffective", 1u}},
     GET(QuorraToneRTRouterPhaseOnlyMode()), false},
    {"OverlapCapped", A, {{"phaseOnlyOverlapFramesRequest", 65u}}, GET(QuorraToneRTPhaseOnlyOverlapFrames()), 64u},
    {"SnapOutputCapped", A, {{"routerSnapOutputOffsetFramesRequest", 5000u}}, GET(QuorraToneRTRouterSnapOutputOffsetFrames()), 4095u},
    {"SnapIngressCapped", A, {{"routerSnapIngressOffsetFramesRequest", 5000u}}, GET(QuorraToneRTRouterSnapIngressOffsetFrames()), 4096u},
    {"PublishChunkFallsBackTo4", A, {{"publishChunkFramesEffective", 0u}, {"publishChunkFramesRequest", 700u}},
     GET(QuorraToneRTPublishChunkFrames()), 4u},
    {"PublishChunkRequest", A, {{"publishChunkFramesEffective", 0u}, {"publishChunkFramesRequest", 16u}},
     GET(QuorraToneRTPublishChunkFrames()), 16u},
    {"PublishChunkEffective512", A, {{"publishChunkFramesEffective", 512u}, {"publishChunkFramesRequest", 16u}},
     GET(QuorraToneRTPublishChunkFrames()), 512u},
    {"PublishChunkUnavailable", U, {{"publishChunkFramesEffective", 32u}}, GET(QuorraToneRTPublishChunkFrames()), 4u},
    {"BlockTargetNaNEffective", A, {{"blockTimingTargetSamplesEffective", kNaN}, {"blockTimingTargetSamplesRequest", 10.0}},
     GET(QuorraToneRTBlockTimingTargetSamples()), 10.0},
    {"BlockTargetBothOutOfRange", A, {{"blockTimingTargetSamplesEffective", 32.5}, {"blockTimingTargetSamplesRequest", 3.9}},
     GET(QuorraToneRTBlockTimingTargetSamples()), 8.0},
    {"BlockTargetBound", A, {{"blockTimingTargetSamplesEffective", 4.0}}, GET(QuorraToneRTBlockTimingTargetSamples()), 4.0},
    {"BlockTargetUnavailable", U, {{"blockTimingTargetSamplesEffective", 12.0}}, GET(QuorraToneRTBlockTimingTargetSamples()), 8.0},
    {"BlockServoByEffective", A, {{"blockTimingServoEnabledEffective", 1u}}, GET(QuorraToneRTBlockTimingServoEnabled()), true},
    {"BlockServoByRequest", A, {{"blockTimingServoEnabledRequest", 1u}}, GET(QuorraToneRTBlockTimingServoEnabled()), true},
    {"BlockServoOff", A, {}, GET(QuorraToneRTBlockTimingServoEnabled()), false},
    {"Mirror", A, {{"mirrorHardwareLatency", 1u}}, GET(QuorraToneRTMirrorHardwareLatency()), 1u},
    {"OverrideEnabled", A, {{"virtualLatencyOverrideEnabled", 1u}}, GET(QuorraToneRTVirtualLatencySafetyOverrideEnabled()), 1u},
    {"OverrideLatency", A, {{"virtualLatencyOverrideFrames", 700u}}, GET(QuorraToneRTVirtualLatencyOverrideFrames()), 700u},
    {"OverrideSafety", A, {{"virtualSafetyOverrideFrames", 70u}}, GET(QuorraToneRTVirtualSafetyOverrideFrames()), 70u},
    {"SafetyMode", A, {{"reportedSafetyOffsetMode", 1u}, {"reportedSafetyOffsetModeEffective", 0u}},
     GET(QuorraToneRTReportedSafetyOffsetMode()), 1u},
    {"SafetyFrames", A, {{"reportedSafetyOffsetFrames", std::int32_t{-4096}}},
     GET(QuorraToneRTReportedSafetyOffsetFrames()), std::int32_t{-4096}},
    {"ResolvedSafety", A, {{"resolvedReportedSafetyOffsetFrames", std::int32_t{-12}}},
     GET(QuorraToneRTResolvedReportedSafetyOffsetFrames()), std::int32_t{-12}},
    {"FixedCursorUnavailable", U, {{"fixedCursorLatencyFrames", 100u}}, GET(QuorraToneRTFixedCursorLatencyFrames()), 0xFFFFFFFFu},
    {"FixedCursorAutoUnavailable", U, {{"fixedCursorLatencyFrames", 100u}}, GET(QuorraToneRTFixedCursorLatencyAuto()), true},
    {"FixedCursorFixed", A, {{"fixedCursorLatencyFrames", 100u}}, GET(QuorraToneRTFixedCursorLatencyAuto()), false},
    {"ResolvedCursorNotYetResolved", A, {{"fixedCursorLatencyFrames", 0xFFFFFFFFu}, {"resolvedFixedCursorLatencyFrames", 0xFFFFFFFFu}},
     GET(QuorraToneRTResolvedFixedCursorLatencyFrames()), 0u},
    {"ResolvedCursorAutomatic", A, {{"fixedCursorLatencyFrames", 0xFFFFFFFFu}, {"resolvedFixedCursorLatencyFrames", 4096u}},
     GET(QuorraToneRTResolvedFixedCursorLatencyFrames()), 4096u},
    {"ResolvedCursorAbsurd", A, {{"fixedCursorLatencyFrames", 0xFFFFFFFFu}, {"resolvedFixedCursorLatencyFrames", 4097u}},
     GET(QuorraToneRTResolvedFixedCursorLatencyFrames()), 0u},
    {"ResolvedCursorFixed", A, {{"fixedCursorLatencyFrames", 200u}, {"resolvedFixedCursorLatencyFrames", 300u}},
     GET(QuorraToneRTResolvedFixedCursorLatencyFrames()), 200u},
    {"PllReadsRequest", A, {{"pllEnabledRequest", 1u}, {"pllEnabledEffective", 0u}}, GET(QuorraToneRTPllEnabled()), true},
    {"PllIgnoresEffective", A, {{"pllEnabledEffective", 1u}}, GET(QuorraToneRTPllEnabled()), false},
    {"LearningReadsEffective", A, {{"pllLearningEnabledRequest", 1u}}, GET(QuorraToneRTPllLearningEnabled()), false},
    {"LearningOn", A, {{"pllLearningEnabledEffective", 1u}}, GET(QuorraToneRTPllLearningEnabled()), true},
    {"RateLoopReadsEffective", A, {{"pllRateEnabledEffective", 1u}}, GET(QuorraToneRTPllRateEnabled()), true},
    {"PhaseLoopReadsEffective", A, {{"pllPhaseEnabledRequest", 1u}}, GET(QuorraToneRTPllPhaseEnabled()), false},
    {"StrengthEffective", A, {{"pllStrengthMultiplierEffective", 2.0}, {"pllStrengthMultiplierRequest", 3.0}},
     GET(QuorraToneRTPllStrengthMultiplier()), 2.0},
    {"StrengthNegative", A, {{"pllStrengthMultiplierEffective", -1.0}}, GET(QuorraToneRTPllStrengthMultiplier()), 1.0},
    {"StrengthNaN", A, {{"pllStrengthMultiplierEffective", kNaN}}, GET(QuorraToneRTPllStrengthMultiplier()), 1.0},
    {"StrengthAbove8", A, {{"pllStrengthMultiplierEffective", 9.0}}, GET(QuorraToneRTPllStrengthMultiplier()), 8.0},
    {"StrengthMinusZero", A, {{"pllStrengthMultiplierEffective", -0.0}}, GET(QuorraToneRTPllStrengthMultiplier()), -0.0},
    {"StrengthUnavailable", U, {{"pllStrengthMultiplierEffective", 2.0}}, GET(QuorraToneRTPllStrengthMultiplier()), 1.0},
    {"StableHoldBothZero", A, {}, GET(QuorraToneRTLockStableHoldMs()), 500u},
    {"StableHoldRequest20", A, {{"lockStableHoldMsRequest", 20u}}, GET(QuorraToneRTLockStableHoldMs()), 50u},
    {"StableHoldEffectiveFirst", A, {{"lockStableHoldMsEffective", 100u}, {"lockStableHoldMsRequest", 200u}},
     GET(QuorraToneRTLockStableHoldMs()), 100u},
    {"StableHoldCapped", A, {{"lockStableHoldMsEffective", 7000u}}, GET(QuorraToneRTLockStableHoldMs()), 6000u},
    {"StableHoldUnavailable", U, {{"lockStableHoldMsEffective", 100u}}, GET(QuorraToneRTLockStableHoldMs()), 500u},
    {"SwitchHoldUnavailable", U, {{"outputSwitchLockHoldMsEffective", 300u}}, GET(QuorraToneRTOutputSwitchLockHoldMs()), 150u},
    {"SwitchHoldBothZero", A, {}, GET(QuorraToneRTOutputSwitchLockHoldMs()), 0u},
    {"SwitchHoldRequestCapped", A, {{"outputSwitchLockHoldMsRequest", 7000u}}, GET(QuorraToneRTOutputSwitchLockHoldMs()), 6000u},
    {"SwitchHoldEffective", A, {{"outputSwitchLockHoldMsEffective", 300u}, {"outputSwitchLockHoldMsRequest", 200u}},
     GET(QuorraToneRTOutputSwitchLockHoldMs()), 300u},
    {"TuningEnabled", A, {{"pllTuningEnabled", 1u}}, GET(QuorraToneRTPllTuningEnabled()), true},
    {"TuningParamStored", A, {{"pllTuningParams[3]", 2e-5}}, GET(QuorraToneRTPllTuningParam(3)), 2e-5},
    {"TuningParamSubnormal", A, {{"pllTuningParams[15]", kSubnormal}}, GET(QuorraToneRTPllTuningParam(15)), kSubnormal},
    {"TuningParamNegativeIsDefault", A, {{"pllTuningParams[3]", -1.0}}, GET(QuorraToneRTPllTuningParam(3)), 3.5e-5},
    {"TuningParamNaNIsDefault", A, {{"pllTuningParams[11]", kNaN}}, GET(QuorraToneRTPllTuningParam(11)), 0.006},
    {"TuningParamUnavailable", U, {{"pllTuningParams[3]", 2e-5}}, GET(QuorraToneRTPllTuningParam(3)), 3.5e-5},
    {"TuningIndex16", A, {}, GET(QuorraToneRTPllTuningParam(16)), 0.0},
    {"TuningIndex16Unavailable", U, {}, GET(QuorraToneRTPllTuningParam(16)), 0.0},
    {"EqGain", A, {{"optimizerEqGainDb[6]", 5.5f}}, GET(QuorraToneRTOptimizerEqGain(6)), 5.5f},
    {"EqBand7", A, {{"optimizerEqGainDb[6]", 5.5f}}, GET(QuorraToneRTOptimizerEqGain(7)), 0.0f},
    {"EqGainUnavailable", U, {{"optimizerEqGainDb[0]", 5.5f}}, GET(QuorraToneRTOptimizerEqGain(0)), 0.0f},
    {"EqEnabled", A, {{"optimizerEnabled", 1u}}, GET(QuorraToneRTOptimizerEnabled()), true},
    {"EqEnabledUnavailable", U, {{"optimizerEnabled", 1u}}, GET(QuorraToneRTOptimizerEnabled()), false},
    {"DriverMode", A, {{"driverMode", 1u}}, GET(QuorraToneRTDriverMode()), 1u},
    {"IdleTimeout", A, {{"idleTimeout", 600u}}, GET(QuorraToneRTIdleTimeout()), 600u},
    {"PowerStateIsPublishedState", A, {{"powerState", 2u}, {"powerStateRequest", 0u}}, GET(QuorraToneRTPowerState()), 2u},
    {"PowerStateUnavailable", U, {{"powerState", 2u}}, GET(QuorraToneRTPowerState()), 0u},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Getters, GetterTest, ::testing::ValuesIn(kGetterCases), enginetest::ByLabel{});

// --- setters that patch the snapshot ---

TEST_F(EngineTest, PatchingSettersShowTheirValueBeforeAnyRefresh) {
    // The block exists but nothing has refreshed the snapshot yet, so whatever the getters report
    // below must come from the setters themselves.
    PluginSide plugin;
    ASSERT_FALSE(QuorraToneRTIsStatsAvailable());

    // The PLL getter reads the request field and not the effective one, so the setter has to make
    // the request visible in the snapshot as well.
    ASSERT_TRUE(QuorraToneRTSetPllEnabled(true));
    // The setter alone has made the snapshot available; the test never asks for a refresh.
    EXPECT_TRUE(QuorraToneRTIsStatsAvailable());
    EXPECT_TRUE(QuorraToneRTPllEnabled());

    // Drops what the previous setter left behind. Without this the next availability check would
    // pass even if the setter being tested patched nothing.
    engine::resetSnapshotState();
    ASSERT_TRUE(QuorraToneRTSetLockStableHoldMs(10));
    EXPECT_TRUE(QuorraToneRTIsStatsAvailable());
    EXPECT_EQ(QuorraToneRTLockStableHoldMs(), 50u);  // reads the patched effective value

    // Same reason as above: the third setter has to start from an unavailable snapshot.
    engine::resetSnapshotState();
    ASSERT_TRUE(QuorraToneRTSetOutputSwitchLockHoldMs(7000));
    EXPECT_EQ(QuorraToneRTOutputSwitchLockHoldMs(), 6000u);
    // Looks at the field directly because the getter hides two errors: it caps at 6000 itself and
    // falls back to the request when the effective value is zero. Only this check shows that the
    // capped value reached the effective field.
    EXPECT_EQ(rt::load(engine::snapshot().outputSwitchLockHoldMsEffective), 6000u);
}

// Unlike the setters above, this one must not make an unavailable snapshot available. The test
// therefore runs it twice, before and after a refresh.
TEST_F(EngineTest, ChannelBaseIsPatchedOnlyIntoAnAvailableSnapshot) {
    PluginSide plugin;
    // Succeeds because the block was written; the result says nothing about the snapshot.
    ASSERT_TRUE(QuorraToneRTSetOutputChannelBase(5));
    EXPECT_FALSE(QuorraToneRTIsStatsAvailable());
    // Reads the field directly, since a getter on an unavailable snapshot would return a default
    // and could not show a stray patch.
    EXPECT_EQ(rt::load(engine::snapshot().outputChannelBase), 0u);

    // Takes up the 4 stored by the first call, so the snapshot is now available and holds 4.
    QuorraToneRTUpdateStatsSnapshot();
    rt::store(plugin.stats().outputChannelBase, 0u);  // the plug-in has not taken it up yet
    ASSERT_TRUE(QuorraToneRTSetOutputChannelBase(9));
    // Channel 9 is stored as 8. Without the patch the getter would still return the 4 from the
    // refresh.
    EXPECT_EQ(QuorraToneRTOutputChannelBase(), 8u);
}

// The counterpart to the patching setters: these write the block only, and their value shows up
// with the next refresh.
TEST_F(EngineTest, OtherSettersLeaveTheSnapshotToTheNextRefresh) {
    PluginSide plugin;
    // Makes the snapshot available first, so a missing patch cannot be put down to the snapshot
    // being unavailable, as it could for the channel base.
    QuorraToneRTUpdateStatsSnapshot();
    ASSERT_TRUE(QuorraToneRTSetClockMode(2));
    // A second setter of the same kind, run before the check, so that it too has the chance to
    // disturb the snapshot.
    ASSERT_TRUE(QuorraToneRTSetPllStrengthMultiplier(4.0));
    // The block already holds 2 at this point; the snapshot must still show the 0 from before.
    EXPECT_EQ(QuorraToneRTClockMode(), 0u);
    // Proves that the write did reach the block and was merely not visible yet.
    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_EQ(QuorraToneRTClockMode(), 2u);
}

// No PluginSide exists, so there is no block and the write fails. The patch must depend on the
// write having succeeded; otherwise the client would show a setting the plug-in never received.
TEST_F(EngineTest, FailedPatchingWriteChangesNothing) {
    EXPECT_FALSE(QuorraToneRTSetPllEnabled(true));
    EXPECT_FALSE(QuorraToneRTIsStatsAvailable());
    // Checks the field itself, because the getter would report false for an unavailable snapshot
    // even if the patch had been made.
    EXPECT_EQ(rt::load(engine::snapshot().pllEnabledEffective), 0u);
}

}  // namespace

namespace {

// --- the sticky clip flags: read and cleared in one write ---

struct ClipCase {
    const char* label;
    // Stored as 32-bit words in the block and reported to the caller as bool; nonzero means
    // clipped.
    std::uint32_t left;
    std::uint32_t right;
};

class ClipFlagsTest : public EngineTest, public ::testing::WithParamInterface<ClipCase> {};

// Reads twice. The first read has to report the flags and clear them in the block, and the second
// then has to find nothing.
TEST_P(ClipFlagsTest, ReportsEachSideOnceAndClearsIt) {
    PluginSide plugin;
    rt::store(plugin.stats().optimizerClippedLeft, GetParam().left);
    rt::store(plugin.stats().optimizerClippedRight, GetParam().right);

    // Each output starts as the opposite of the expected answer, so a side the call failed to
    // write is noticed. For a left flag of 1, left starts as false and must become true.
    bool left = !GetParam().left, right = !GetParam().right;
    ASSERT_TRUE(QuorraToneRTReadOptimizerClipped(&left, &right));
    EXPECT_EQ(left, GetParam().left != 0);
    EXPECT_EQ(right, GetParam().right != 0);
    // Looks in the block itself, since clearing only the client's copy would leave the flag set
    // for the next reader.
    EXPECT_EQ(rt::load(plugin.stats().optimizerClippedLeft), 0u);
    EXPECT_EQ(rt::load(plugin.stats().optimizerClippedRight), 0u);

    // Still succeeds: no clipping is a valid answer and not a failure. For a side that was set,
    // the variable holds true from the first read, so false here must have been written anew.
    ASSERT_TRUE(QuorraToneRTReadOptimizerClipped(&left, &right));
    EXPECT_FALSE(left);
    EXPECT_FALSE(right);
}

// All four combinations are covered; the rows with just one side set would fail if left and right
// were swapped.
INSTANTIATE_TEST_SUITE_P(Flags, ClipFlagsTest,
                         ::testing::Values(ClipCase{"Neither", 0, 0}, ClipCase{"Left", 1, 0}, ClipCase{"Right", 0, 1},
                                           ClipCase{"Both", 1, 1}),
                         enginetest::ByLabel{});

// Reading clears both flags in one write, so a call that can report only one side must be refused
// before it touches anything. Otherwise the clipping it could not report would be lost.
TEST_F(EngineTest, ClipFlagsNeedBothPointers) {
    PluginSide plugin;
    rt::store(plugin.stats().optimizerClippedLeft, 1u);
    // Starts as true so that a refused call that wrote false would show.
    bool left = true;
    EXPECT_FALSE(QuorraToneRTReadOptimizerClipped(&left, nullptr));
    EXPECT_TRUE(left);  // untouched
    EXPECT_EQ(rt::load(plugin.stats().optimizerClippedLeft), 1u);
    // No wake either, which confirms that the call was refused before any write.
    EXPECT_EQ(plugin.controlWakePosts(), 0);
}

// A missing block is treated differently from a missing pointer: the call fails too, but it sets
// both outputs to false, so a caller that ignores the result sees no clipping.
TEST_F(EngineTest, ClipFlagsReadFalseWithoutABlock) {
    // Both start as true, so false afterwards can only come from the call.
    bool left = true, right = true;
    EXPECT_FALSE(QuorraToneRTReadOptimizerClipped(&left, &right));
    EXPECT_FALSE(left);
    EXPECT_FALSE(right);
}

}  // namespace
