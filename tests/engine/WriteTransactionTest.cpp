// The write transaction and the request counters it advances, against a block and semaphores
// the test creates as the plug-in would.

#include <cstdint>
#include <functional>
#include <string>

#include "app/engine/EngineRequests.h"
#include "app/engine/SettingsApi.h"
#include "app/engine/WriteTransaction.h"
#include "protocol/FieldAccess.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/FieldByName.h"
#include "tests/engine/support/PluginSide.h"
#include "tests/engine/support/ScriptedIpc.h"

namespace {

using enginetest::EngineTest;
using enginetest::PrintTo;
using enginetest::PluginSide;
using enginetest::ScriptedIpc;

// A new PluginSide creates its semaphores with a count of 0, so the first check sees exactly the
// posts of the one setter above it.
TEST_F(EngineTest, EachWritePostsBothSemaphoresOnce) {
    PluginSide plugin;
    ASSERT_TRUE(QuorraToneRTSetClockMode(1));
    EXPECT_EQ(plugin.controlWakePosts(), 1);
    EXPECT_EQ(plugin.configWakePosts(), 1);

    ASSERT_TRUE(QuorraToneRTSetIdleTimeout(30));
    ASSERT_TRUE(QuorraToneRTResetCounters());
    // Reading the posts drains the semaphore, so this counts what came since the previous check:
    // one post from SetIdleTimeout and one from ResetCounters make 2, not a running total of 3.
    EXPECT_EQ(plugin.controlWakePosts(), 2);
    EXPECT_EQ(plugin.configWakePosts(), 2);
}

// Block and semaphores are all present, so the failure has to come from the arguments. A single
// post on either semaphore would show here, because both counts start at 0.
TEST_F(EngineTest, RefusedArgumentWritesAndPostsNothing) {
    PluginSide plugin;
    EXPECT_FALSE(QuorraToneRTSetPllTuningParam(16, 1.0));
    EXPECT_EQ(plugin.controlWakePosts(), 0);
    EXPECT_EQ(plugin.configWakePosts(), 0);
}

// With semaphores switched off PluginSide creates just the block. The write must still reach it
// and return true, and the absent semaphores must not produce a log line: waking the other side is
// optional, storing the value is not.
TEST_F(EngineTest, WriteSucceedsWithoutEitherSemaphore) {
    PluginSide plugin({.semaphores = false});
    EXPECT_TRUE(QuorraToneRTSetIdleTimeout(42));
    EXPECT_EQ(rt::load(plugin.stats().idleTimeout), 42u);
    EXPECT_TRUE(log_.lines().empty());
}

// The block can be opened here, so the false result must come from the default-constructed action
// itself. The silent log sets this apart from the failures below, which each leave a line.
TEST_F(EngineTest, EmptyActionFailsWithoutALogLine) {
    PluginSide plugin;
    EXPECT_FALSE(MutateRTDirectStats(RTStatsWriteAction{}));
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_EQ(plugin.controlWakePosts(), 0);
}

// Every setter of the tables fails, and says why, while the block is missing.
TEST_F(EngineTest, EverySetterFailsWithTheOpenLineWhileTheBlockIsMissing) {
    // Each entry pairs a setter's name, used in failure messages, with a call that takes no
    // arguments, so setters with different signatures can run in one loop.
    std::vector<std::pair<std::string, std::function<bool()>>> setters;
// The three row macros turn a table row into an entry: #Name gives the text and
// QuorraToneRTSet##Name the function to call. A setter added to one of the tables is therefore
// covered here without an edit. The trailing dots swallow the row's other columns.
#define QUORRA_VALUE_ROW(Name, ...) setters.emplace_back(#Name, [] { return QuorraToneRTSet##Name(1); });
#define QUORRA_FLAG_ROW(Name, ...) setters.emplace_back(#Name, [] { return QuorraToneRTSet##Name(true); });
#define QUORRA_FIXED_ROW(Name, ...) setters.emplace_back(#Name, [] { return QuorraToneRTSet##Name(); });
    QUORRA_VALUE_SETTERS(QUORRA_VALUE_ROW)
    QUORRA_FLAG_SETTERS(QUORRA_FLAG_ROW)
    QUORRA_FIXED_SETTERS(QUORRA_FIXED_ROW)
#undef QUORRA_VALUE_ROW
#undef QUORRA_FLAG_ROW
#undef QUORRA_FIXED_ROW
    setters.emplace_back("OutputChannelBase", [] { return QuorraToneRTSetOutputChannelBase(2); });
    // This call and its neighbours are listed by hand because they are called with other arguments
    // than the row macros pass, or are spelled out separately; a new setter outside the tables has
    // to be added here too.
    setters.emplace_back("PllEnabled", [] { return QuorraToneRTSetPllEnabled(true); });
    setters.emplace_back("OptimizerEqGain", [] { return QuorraToneRTSetOptimizerEqGain(0, 1.0f); });
    setters.emplace_back("ResetCounters", [] { return QuorraToneRTResetCounters(); });

    // No PluginSide exists in this test, so shm_open finds no object and reports ENOENT. The name
    // goes through rt::ipcName because the test process has its own prefix.
    const std::string line = "[QuorraTone] RT stats mutate failed: shm_open(" +
                             rt::ipcName(rt::kDirectStatsShmName) + ") err=" + std::to_string(ENOENT);
    for (const auto& [name, call] : setters) {
        // Clearing before each call ties the count of 1 to this setter; otherwise the lines of
        // earlier setters would add up.
        log_.clear();
        EXPECT_FALSE(call()) << name;
        EXPECT_EQ(log_.count(line), 1u) << name;
    }
    EXPECT_FALSE(QuorraToneRTIsStatsAvailable());
}

// One failing system call and its expected log text. The label becomes the test name through
// ByLabel, and the two flags are copied to the switches of the same name in ScriptedIpc.
struct CallFailureCase {
    const char* label;
    bool failStat;
    bool failMap;
    const char* line;
};

class WriteCallFailureTest : public EngineTest, public ::testing::WithParamInterface<CallFailureCase> {};

TEST_P(WriteCallFailureTest, LogsTheFailedStepAndPostsNothing) {
    PluginSide plugin;
    // The scripted calls must be installed before the setter runs, since the attachment is made
    // during that call. PluginSide maps its block with the plain system calls, so the switches do
    // not affect it.
    ScriptedIpc& calls = scriptedIpc();
    calls.failStat = GetParam().failStat;
    calls.failMap = GetParam().failMap;
    EXPECT_FALSE(QuorraToneRTSetIdleTimeout(9));
    // The streamed text shows the first logged line when the count is wrong; the empty check keeps
    // the index valid when nothing was logged.
    EXPECT_EQ(log_.count(GetParam().line), 1u) << (log_.lines().empty() ? "" : log_.lines()[0]);
    EXPECT_EQ(plugin.controlWakePosts(), 0);
    // A newly created shared-memory object is zero-filled, so 0 here means that the value 9 never
    // arrived.
    EXPECT_EQ(rt::load(plugin.stats().idleTimeout), 0u);
}

// A failing fstat shows up as size=0 in the size check's message, not as an errno. The failing
// mmap sets ENOMEM, which is the 12 in the second line.
INSTANTIATE_TEST_SUITE_P(
    Calls, WriteCallFailureTest,
    ::testing::Values(
        CallFailureCase{"Stat", true, false, "[QuorraTone] RT stats mutate skipped: incompatible shm size=0 expected=7072"},
        CallFailureCase{"Map", false, true, "[QuorraTone] RT stats mutate failed: mmap err=12"}),
    enginetest::ByLabel{});

// --- counters the client advances ---

enum class Counter { OneShot, Plain };

// A request and the block field it must advance. The field is given by name and looked up in the
// layout table, so the expectation does not rest on the code that sends the request.
struct CounterCommand {
    const char* label;
    const char* field;
    Counter kind;
    std::function<bool()> send;
};

struct CounterCase {
    CounterCommand command;
    std::uint32_t before;
};

// The generic PrintTo needs a label directly in the case type; here it sits inside command, so
// this overload is needed.
void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.command.label << " from " << c.before; }

class CounterTest : public EngineTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, AdvancesFromWhatTheBlockHolds) {
    const CounterCase& c = GetParam();
    PluginSide plugin;
    // An empty sleep keeps a request that polls for an answer from spending real time, as nothing
    // in this test answers. TearDown puts the default back.
    engine::setPollSleep([](std::chrono::milliseconds) {});
    enginetest::poke(&plugin.stats(), c.command.field, c.before);

    // The result is ignored on purpose: the counter must advance whether or not the call reports
    // success.
    c.command.send();

    // From 5 both kinds give 6. From 0xFFFFFFFF the unsigned sum is 0, which a Plain counter keeps
    // and a OneShot counter skips to 1.
    std::uint32_t expected = c.before + 1u;  // wraps through 0
    if (c.command.kind == Counter::OneShot && expected == 0) expected = 1;  // 0 is never a request
    // The comparison includes the type, so the field must also be a 32-bit unsigned one in the
    // layout.
    EXPECT_TRUE(enginetest::sameBits(enginetest::peek(&plugin.stats(), c.command.field), expected));
}

// Several commands may share a field: the power state and buffer size setters are expected to
// advance resetGeneration just as ResetCounters does.
const CounterCommand kCounterCommands[] = {
    {"ResetCounters", "resetGeneration", Counter::Plain, [] { return QuorraToneRTResetCounters(); }},
    {"ResetLearningState", "learningResetRequestSeq", Counter::OneShot, [] { return QuorraToneRTResetLearningState(); }},
    {"ClearCapStock", "capStockClearRequestSeq", Counter::OneShot, [] { return QuorraToneRTClearCapStock(); }},
    {"ApplyPhaseTarget", "phaseTargetApplyRequestSeq", Counter::OneShot, [] { return QuorraToneRTApplyPhaseTarget(8); }},
    {"PersistDefaults", "persistDefaultsRequestSeq", Counter::OneShot,
     [] { return QuorraToneRTPersistRuntimeDefaultsAndWait(0); }},
    {"SetPowerState", "resetGeneration", Counter::Plain, [] { return QuorraToneRTSetPowerState(true); }},
    {"SetOutputBufferFrames", "resetGeneration", Counter::Plain, [] { return QuorraToneRTSetOutputBufferFrames(64); }},
};

// Crosses the commands with three starting values: 0 for a fresh block, 5 for an ordinary step and
// the maximum for the wrap.
std::vector<CounterCase> counterCases() {
    std::vector<CounterCase> cases;
    for (const auto& command : kCounterCommands)
        for (std::uint32_t before : {0u, 5u, 0xFFFFFFFFu}) cases.push_back({command, before});
    return cases;
}

// Test names must be unique within the suite, so the start value is added to the label, as in
// ResetCounters_from_4294967295.
std::string counterCaseName(const ::testing::TestParamInfo<CounterCase>& param) {
    return std::string(param.param.command.label) + "_from_" + std::to_string(param.param.before);
}

INSTANTIATE_TEST_SUITE_P(Counters, CounterTest, ::testing::ValuesIn(counterCases()), counterCaseName);

}  // namespace
