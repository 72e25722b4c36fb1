// The diagnostics texts from a statistics block written here the way the plug-in writes it: the
// engine client's snapshot reads it, and the blocks must come out exactly as support expects them.

#include <clocale>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/StatsSnapshot.h"
#include "app/panel/diagnostics/CFormat.h"
#include "app/panel/diagnostics/DiagnosticsText.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/FieldByName.h"
#include "tests/engine/support/PluginSide.h"
#include "tests/panel/diagnostics/BusyEngine.h"

namespace {

using enginetest::FieldValue;
using enginetest::PrintTo;
using diagtest::kBusyEngine;
using diagtest::Pokes;

// Plays the plug-in's part: publish() writes named fields into the statistics of plugin_ and has
// the engine client refresh its snapshot, from which the diagnostics formatters take their values.
// A test therefore has to publish, or detach on purpose, before it formats a block. GoogleTest
// builds a new fixture for each test, so pokes made through plugin_ start afresh every time.
class DiagnosticsTextTest : public enginetest::EngineTest {
protected:
    // Applies changes after pokes, so a field named in both ends with the value from changes. A
    // case can then list just what differs from the busy engine.
    void publish(const Pokes& pokes, const Pokes& changes = {}) {
        for (const auto& [field, value] : pokes) enginetest::poke(&plugin_.stats(), field, value);
        for (const auto& [field, value] : changes) enginetest::poke(&plugin_.stats(), field, value);
        // Comes after both loops so that the refreshed snapshot already reflects every poked
        // field.
        QuorraToneRTUpdateStatsSnapshot();
        // A fatal assertion in a helper leaves just the helper: the test is marked as failed, but
        // its body carries on after publish().
        ASSERT_TRUE(QuorraToneRTIsStatsAvailable());
    }
    enginetest::PluginSide plugin_;
};

// Several values are derived. The rate request is 0, so the virtual 48000 Hz is shown, and it is
// Mismatched against the 44100 Hz output. A buffer target of 0 reads Auto, and an active callback
// size of 0 falls back to the 128 physical frames. Misses are checks minus hits, 200 - 150 = 50,
// and the percentage is 150 / 200 = 75.0%. Event source 2 has a name, while deficit source 9
// prints as none.
const char* const kBusyDriver =
    "[Driver]\n"
    "Rate: 48000 Hz (Mismatched)\n"
    "IO Buffer: VTarget:Auto  VProp:512  Push:256\n"
    "           Physical:128  Callback:128\n"
    "Virtual Lat/Saf: 24/16 (manual)\n"
    "Physical Lat/Saf: 30/12\n"
    "\n"
    "[Latency]\n"
    "Real Add Latency: avg 12.50 / p95 20.75 Sample\n"
    "Callback Phase: 3.50  Target: 64 (err=-3)\n"
    "\n"
    "[Underflow]\n"
    "Events: 7  Missing: 100 Sample\n"
    "Buckets: <=4:4  5-16:2  >=17:1\n"
    "Reasons:\n"
    "        no-last-good: 5\n"
    "        no-stock-credit: 6\n"
    "Conceal:\n"
    "        samples: 70\n"
    "        recovered/exhausted: 3/1\n"
    "Last Event:\n"
    "        source: startup-pad-deficit\n"
    "        deficit: 9, interval: 12.5 ms\n"
    "        burst: 2/4\n"
    "Last Deficit Source: none\n"
    "Last Context:\n"
    "        render: 128\n"
    "        payload: 100/120\n"
    "        carry: 10/20\n"
    "        fixed: 30/40\n"
    "Source Totals:\n"
    "        fixed: 11/12\n"
    "        pad: 13/14\n"
    "        payload: 15/16\n"
    "        carry: 17/18\n"
    "Risk/Click: 19/20\n"
    "Arrival Hit/Miss: 150/50 (75.0%)";

// Loads in the statistics are fractions and print times 100, so 0.125 becomes 12.5%. The CoreAudio
// figure comes from the caller, is already a percentage and keeps two decimals. The error line
// gives both counts as soon as one is non-zero, here 2 and 0.
const char* const kBusyStatus =
    "[Status]\n"
    "Elapsed: 42 sec  Idling(Stable) [PS]\n"
    "Errors: Switch Failure (Out:2, Rate:0)\n"
    "Load: Render 25.0%  Callback 50.0%\n"
    "      DSP 12.5%  Control 75.0%  CoreAudio 3.25%\n"
    "Control: Run 50.0%  Pub 25.0%  Prop 12.5%\n"
    "         Rate 0.0%  Proxy 100.0%  Other 37.5%\n"
    "Runtime: UI 50.0%  Dev 25.0%  Rate 12.5%  Buf 0.0%\n"
    "         Clock 75.0%  LatSaf 37.5%  PLL 62.5%  DSP 87.5%\n"
    "         Static 100.0%  Other 50.0%\n"
    "Dev: Alive 25.0%  Resolve 12.5%  Default 0.0%\n"
    "     Virtual 50.0%  Volume 75.0%  Switch 37.5%";

const char* const kBusyPll =
    "[PLL]\n"
    "Learning: 2.5000 ppm\n"
    "Rate:on Phase:off Strength:1.50x Lock:500ms Switch:150ms\n"
    "Rate/Phase: +1.2500 / -0.5000 ppm\n"
    "Total: +0.7500 ppm";

// The block brings its own leading newline, which becomes the blank line before it in the copied
// text. A cursor latency of 0xFFFFFFFF stands for none set, so router mode 2 decides and gives
// stock-overlap; a latency of 48 would turn the line into fixed-target, as a case below shows.
const char* const kBusySync =
    "\n[Sync]\n"
    "Phase: 0.1250 samples\n"
    "p95/p99/max: 1.50/2.25/4.00 samples\n"
    "Control p95/max: 25.0%/50.0%\n"
    "Saturation: 37.5% (11 ev)\n"
    "Router: stock-overlap (overlap=8)";

// Compares whole blocks, so a shift in spacing, line order or rounding shows up here, while the
// parameterised cases look for one fragment each.
TEST_F(DiagnosticsTextTest, BlocksOfABusyEngine) {
    publish(kBusyEngine);
    EXPECT_EQ(diagnostics::formatDriverBlock(), kBusyDriver);
    EXPECT_EQ(diagnostics::formatStatusBlock(42, 3.25f), kBusyStatus);
    EXPECT_EQ(diagnostics::formatPllBlock(), kBusyPll);
    EXPECT_EQ(diagnostics::formatSyncBlock(), kBusySync);
}

TEST_F(DiagnosticsTextTest, NumbersStayInTheCLocaleUnderAGermanEnvironment) {
    publish(kBusyEngine);
    // For a locale it cannot provide, setlocale returns null and changes nothing, so the skip
    // needs no restore.
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (german == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/bootstrap.sh generates it)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // An EXPECT, not an ASSERT: a failure must still reach the call that puts the C locale back.
    EXPECT_STREQ(probe, "1,5") << "the locale did not take effect, so this test would prove nothing";
    // The four texts are built while the decimal comma is in force and compared after the switch
    // back.
    const std::string driver = diagnostics::formatDriverBlock();
    const std::string status = diagnostics::formatStatusBlock(42, 3.25f);
    const std::string pll = diagnostics::formatPllBlock();
    const std::string sync = diagnostics::formatSyncBlock();
    // The locale belongs to the whole process, so leaving it German would carry over into later
    // tests.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(driver, kBusyDriver);
    EXPECT_EQ(status, kBusyStatus);
    EXPECT_EQ(pll, kBusyPll);
    EXPECT_EQ(sync, kBusySync);
}

// Nothing is published here. The name is removed first, so the forced reattach finds no block
// under it, and the update then leaves the statistics unavailable. The assertion confirms that
// state before the default texts are checked.
TEST_F(DiagnosticsTextTest, AnUnavailableBlockShowsDefaultsNotGarbage) {
    plugin_.object().unlinkName();
    QuorraToneRTForceReattachSHM();
    QuorraToneRTUpdateStatsSnapshot();
    ASSERT_FALSE(QuorraToneRTIsStatsAvailable());
    const std::string driver = diagnostics::formatDriverBlock();
    EXPECT_NE(driver.find("Rate: 0 Hz (Internal Quartz)"), std::string::npos) << driver;
    EXPECT_NE(driver.find("VTarget:Auto"), std::string::npos);
    // The newline directly after 0.00 shows that no target follows: the default counts as
    // unresolved, like 0xFFFFFFFF, and not as a target of 0 frames.
    EXPECT_NE(driver.find("Callback Phase: 0.00\n"), std::string::npos) << "an unresolved target prints none";
    EXPECT_NE(driver.find("Arrival Hit/Miss: 0/0 (0.0%)"), std::string::npos);
    // An empty optional for the CoreAudio load must print N/A, which keeps "not measured" apart
    // from a real 0.00%.
    const std::string status = diagnostics::formatStatusBlock(0, std::nullopt);
    EXPECT_NE(status.find("Elapsed: 0 sec  Running(Stable)\nErrors: None\n"), std::string::npos) << status;
    EXPECT_NE(status.find("CoreAudio N/A\n"), std::string::npos);
    // Strength defaults to the neutral multiplier 1.00x, not to 0 like the rates above.
    EXPECT_NE(diagnostics::formatPllBlock().find("Learning: off\nRate:off Phase:off Strength:1.00x"),
              std::string::npos)
        << diagnostics::formatPllBlock();
}

// One line of a block after a change to the busy engine.
struct LineCase {
    const char* label;
    // Fields to overwrite on top of kBusyEngine, written with the same literal types as there.
    Pokes changes;
    // A plain function pointer, so the blocks share one signature; the wrappers below supply the
    // arguments where a formatter needs them.
    std::string (*block)();
    // A fragment to find anywhere in the block. It may span lines, and a trailing newline in it
    // pins the end of a line.
    std::string line;
};
// GoogleTest finds this through the argument's namespace and prints the label; without it, a
// failing case would be shown as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

// Takes WithParamInterface instead of TestWithParam because the fixture already derives from
// testing::Test, and a second Test base would make it ambiguous.
class DiagnosticsLineTest : public DiagnosticsTextTest, public ::testing::WithParamInterface<LineCase> {};

std::string driverBlock() { return diagnostics::formatDriverBlock(); }
std::string syncBlock() { return diagnostics::formatSyncBlock(); }
std::string pllBlock() { return diagnostics::formatPllBlock(); }
// Fixes elapsed time at 0 and leaves the CoreAudio load out, so status cases depend on the
// published fields alone.
std::string statusBlock() { return diagnostics::formatStatusBlock(0, std::nullopt); }

TEST_P(DiagnosticsLineTest, Prints) {
    const LineCase& c = GetParam();
    publish(kBusyEngine, c.changes);
    const std::string text = c.block();
    EXPECT_NE(text.find(c.line), std::string::npos) << "missing \"" << c.line << "\" in:\n" << text;
}

// The cases pin which value wins. A 96000 Hz request is displayed, yet Matched compares the
// virtual and output rates, both 48000. Mirror beats manual, and timeline-only beats an active
// fixed cursor. Without a host time window, avg and p95 both show the callback phase, 3.50. With 5
// hits in 4 checks the misses stop at 0 instead of wrapping below zero, while the percentage still
// reads 125.0%. Saturation is clamped to 0..1, so 1.7 gives 100.0% and -0.2 gives 0.0%.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagnosticsLineTest,
    ::testing::Values(
        LineCase{"UnresolvedTargetPrintsNoTarget", {{"callbackPhaseTargetFrames", 0xFFFFFFFFu}}, driverBlock,
                 "Callback Phase: 3.50\n\n[Underflow]"},
        LineCase{"PositiveTargetErrorHasItsSign", {{"callbackPhaseTargetErrorFrames", std::int32_t{5}}}, driverBlock,
                 "Target: 64 (err=+5)"},
        LineCase{"NoHostTimeWindowShowsThePhaseTwice", {{"hostTimeLatencyValid", 0u}}, driverBlock,
                 "Real Add Latency: avg 3.50 / p95 3.50 Sample"},
        LineCase{"RequestedRateWinsAndMatchedRates",
                 {{"sampleRateRequestHz", 96000u}, {"outputSampleRateHz", 48000u}}, driverBlock,
                 "Rate: 96000 Hz (Matched)"},
        LineCase{"NoVirtualRateIsInternalQuartz", {{"virtualSampleRateHz", 0u}}, driverBlock,
                 "Rate: 44100 Hz (Internal Quartz)"},
        LineCase{"ExplicitTargetAndCallbackFrames",
                 {{"virtualBufferFramesTarget", 256u}, {"activeCallbackFrames", 64u}}, driverBlock,
                 "VTarget:256  VProp:512  Push:256\n           Physical:128  Callback:64"},
        LineCase{"MirrorBeatsManual", {{"mirrorHardwareLatency", 1u}}, driverBlock, "Virtual Lat/Saf: 24/16 (mirror)"},
        LineCase{"NeitherIsZero", {{"virtualLatencyOverrideEnabled", 0u}}, driverBlock,
                 "Virtual Lat/Saf: 24/16 (zero)"},
        LineCase{"ZeroChecksIsZeroPercent", {{"sampleArrivalChecks", std::uint64_t{0}}, {"sampleArrivalHits", std::uint64_t{0}}},
                 driverBlock, "Arrival Hit/Miss: 0/0 (0.0%)"},
        LineCase{"MoreHitsThanChecksGiveNoMisses",
                 {{"sampleArrivalChecks", std::uint64_t{4}}, {"sampleArrivalHits", std::uint64_t{5}}}, driverBlock,
                 "Arrival Hit/Miss: 5/0 (125.0%)"},
        LineCase{"SourceOutsideTheTableIsNone", {{"underflowLastEventSource", 77u}}, driverBlock,
                 "source: none\n"},
        LineCase{"SaturationAboveOneIsCapped", {{"controlSaturationRatio", 1.7}}, syncBlock,
                 "Saturation: 100.0% (11 ev)"},
        LineCase{"NegativeSaturationIsZero", {{"controlSaturationRatio", -0.2}}, syncBlock, "Saturation: 0.0% (11 ev)"},
        LineCase{"TimelineOnlyWinsOverFixed",
                 {{"routerModeEffective", 3u}, {"routerModeRequest", 3u}, {"fixedCursorActive", 1u}}, syncBlock,
                 "Router: timeline-only (overlap=inactive)"},
        LineCase{"ActiveFixedCursor", {{"fixedCursorActive", 1u}}, syncBlock, "Router: fixed-target (overlap=inactive)"},
        LineCase{"ManualFixedCursor", {{"fixedCursorLatencyFrames", 48u}}, syncBlock,
                 "Router: fixed-target (overlap=inactive)"},
        LineCase{"PhaseOnlyWithOverlap", {{"routerModeEffective", 1u}, {"routerModeRequest", 1u}}, syncBlock,
                 "Router: phase-only-overlap (overlap=8)"},
        LineCase{"PhaseOnlyWithoutOverlap",
                 {{"routerModeEffective", 1u}, {"routerModeRequest", 1u}, {"phaseOnlyOverlapFramesRequest", 0u}},
                 syncBlock, "Router: phase-only (overlap=0)"},
        LineCase{"CapWindow", {{"routerModeEffective", 0u}, {"routerModeRequest", 0u}}, syncBlock,
                 "Router: cap-window (overlap=8)"},
        LineCase{"LearningOff", {{"pllLearningEnabledEffective", 0u}}, pllBlock, "Learning: off\n"},
        LineCase{"PowerStateOutsideTheTable",
                 {{"powerState", 9u}, {"phaseLockStatus", 2u}, {"observedPowerSavingEnabled", 0u}}, statusBlock,
                 "Elapsed: 0 sec  -(Resetting)\n"},
        LineCase{"NoSwitchFailures", {{"outputSwitchFailureCount", 0u}}, statusBlock, "Errors: None\n"}),
    enginetest::ByLabel{});

// --- what needs no block ---

struct PeriodCase {
    const char* label;
    // Seconds between two ticks; slow and fast are the resulting periods counted in ticks.
    double interval;
    std::int64_t slow, fast;
};
void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.label; }

class UpdatePeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(UpdatePeriodTest, RoundsToTheNearestTick) {
    const auto p = diagnostics::updatePeriods(GetParam().interval);
    EXPECT_EQ(p.slow, GetParam().slow);
    EXPECT_EQ(p.fast, GetParam().fast);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdatePeriodTest,
                         ::testing::Values(PeriodCase{"At24fps", 1.0 / 24, 24, 5},  // 4.8 -> 5
                                           PeriodCase{"At12fps", 1.0 / 12, 12, 2},  // 2.4 -> 2
                                           PeriodCase{"At10fpsAnExactHalfGoesUp", 0.1, 10, 2},
                                           PeriodCase{"At60fps", 1.0 / 60, 60, 12},
                                           PeriodCase{"SlowerThanOncePerSecond", 2.0, 1, 1},
                                           PeriodCase{"ZeroInterval", 0.0, 1, 1},
                                           PeriodCase{"NegativeInterval", -1.0, 1, 1}),
                         enginetest::ByLabel{});

// The two groups run on independent multiples of their periods: tick 24 is due for slow but not
// for fast, and the last fast tick within 48 is 45.
TEST(DiagnosticsSchedule, GroupsFallDueOnTheirTicksOrOnAChange) {
    const diagnostics::UpdatePeriods at24{24, 5};
    // Which of 48 ticks run each group when nothing changes.
    std::vector<std::int64_t> slow, fast;
    for (std::int64_t n = 1; n <= 48; ++n) {
        const auto due = diagnostics::dueGroups(n, at24, false, false, false);
        if (due.slow) slow.push_back(n);
        if (due.fast) fast.push_back(n);
    }
    EXPECT_EQ(slow, (std::vector<std::int64_t>{24, 48}));
    EXPECT_EQ(fast, (std::vector<std::int64_t>{5, 10, 15, 20, 25, 30, 35, 40, 45}));

    // Tick 7 is a multiple of neither 5 nor 24, so only the single flag set in each round can make
    // the groups due, and one flag must trigger both.
    for (auto [stats, init, underflow] : {std::tuple{true, false, false}, std::tuple{false, true, false},
                                          std::tuple{false, false, true}}) {
        const auto due = diagnostics::dueGroups(7, at24, stats, init, underflow);
        EXPECT_TRUE(due.slow && due.fast) << stats << init << underflow;
    }
}

// A 14-character build string loses its last two characters, and any empty part reads Unknown.
TEST(DiagnosticsText, VersionAndBuildBlock) {
    EXPECT_EQ(diagnostics::versionText("1.0.1", "20260904171910"), "1.0.1 (202609041719)");
    EXPECT_EQ(diagnostics::versionText("1.0.1", "2026090417191"), "1.0.1 (2026090417191)");  // 13 stays whole
    EXPECT_EQ(diagnostics::versionText("", ""), "Unknown (Unknown)");

    diagnostics::BuildInfo info{"1.0.1", "20260904171910", std::nullopt, std::nullopt, "1.0.2", "77",
                                "0A1B2C3D-0000-1111-2222-333344445555"};
    EXPECT_EQ(diagnostics::formatBuildBlock(info),
              "[Build]\nMode: Release\nApp: 1.0.1 (202609041719)\nDriver: Not installed\n"
              "Bundled Driver: 1.0.2 (77)\nMachine ID: 0A1B2C3D-0000-1111-2222-333344445555");
    // An empty installed version counts as not installed, just like an absent one. Without a
    // bundled version the app's 1.0.1 takes its place, while the bundled build 77 is kept.
    info.installedVersion = "";
    info.bundledVersion.reset();
    info.machineIdentifier.reset();
    const std::string noVersions = diagnostics::formatBuildBlock(info);
    EXPECT_NE(noVersions.find("Driver: Not installed\nBundled Driver: 1.0.1 (77)\nMachine ID: Unknown"),
              std::string::npos)
        << noVersions;
    // Builds on the edits above. With a version present the driver counts as installed, and only
    // its empty build becomes Unknown.
    info.installedVersion = "0.9";
    info.installedBuild = "";
    EXPECT_NE(diagnostics::formatBuildBlock(info).find("\nDriver: 0.9 (Unknown)\n"), std::string::npos);
}

// Empty texts are dropped, but the blank lines after the third and fourth texts stay, which is why
// the last case ends in two newlines. The blank line after the first text goes away with it, and
// the second text is followed directly by the third.
TEST(DiagnosticsText, CopiedTextKeepsItsFixedBlankLines) {
    EXPECT_EQ(diagnostics::formattedStats({"B", "", "S", "D", "P", "\nY"}), "B\n\nS\n\nD\n\nP\n\nY");
    // No build text: no blank line for it; the fixed ones stay.
    EXPECT_EQ(diagnostics::formattedStats({"", "", "S", "D", "P", "\nY"}), "S\n\nD\n\nP\n\nY");
    EXPECT_EQ(diagnostics::formattedStats({"B", "E", "S", "", "", ""}), "B\n\nE\nS\n\n");
}

struct FormatCase {
    const char* label;
    // got is computed while the cases are being built, before the test body runs, so the body
    // merely compares two strings.
    std::string got, expected;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }
class CFormatTest : public ::testing::TestWithParam<FormatCase> {};
TEST_P(CFormatTest, Formats) { EXPECT_EQ(GetParam().got, GetParam().expected); }

using diagnostics::cFormat;
// 18446744073709551615 is the largest 64-bit unsigned value and would be cut if read as 32 bits.
// 0.25 is an exact tie and goes to the even digit, 0.2. A missing argument or one of the wrong
// kind prints ? in its place and formatting goes on. 1e300 needs 301 digits before the point, so
// it would overrun a small fixed buffer; comparing the first four characters avoids spelling them
// all out.
INSTANTIATE_TEST_SUITE_P(
    Cases, CFormatTest,
    ::testing::Values(FormatCase{"Unsigned", cFormat("%u|%llu", {7u, std::uint64_t{18446744073709551615ull}}),
                                 "7|18446744073709551615"},
                      FormatCase{"SignedWithPlus", cFormat("%+d %+d %d", {5, -5, -5}), "+5 -5 -5"},
                      FormatCase{"FixedRoundsHalfToEven", cFormat("%.1f %.1f %.2f", {0.25, 0.35, 2.0 / 3}),
                                 "0.2 0.3 0.67"},  // 0.35 is just below .35 in binary
                      FormatCase{"PlusOnReals", cFormat("%+.4f %+.4f", {0.0, -1.5}), "+0.0000 -1.5000"},
                      FormatCase{"DefaultPrecision", cFormat("%f", {1.5}), "1.500000"},
                      FormatCase{"NotFinite", cFormat("%.2f", {1.0 / 0.0}), "inf"},
                      FormatCase{"TextAndPercent", cFormat("%@ %s %%", {"a", "b"}), "a b %"},
                      FormatCase{"MissingArgument", cFormat("%u %u", {1u}), "1 ?"},
                      FormatCase{"WrongKind", cFormat("%u %@", {"x", 2u}), "? ?"},
                      FormatCase{"HugeDouble", cFormat("%.1f", {1e300}).substr(0, 4), "1000"}),
    enginetest::ByLabel{});

}  // namespace
