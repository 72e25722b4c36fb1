// Reading scenario files: every field lands where it belongs, and a malformed file is rejected
// with a message naming the field.

#include "audioserver/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

namespace {

using audioserver::EventAction;
using audioserver::parseScenario;

TEST(ScenarioLoader, TheDefaultScenarioHasTwoDifferentSoundCardsAndALoopback) {
    // The directory macro must expand to a string literal, as it is joined to the file name at
    // compile time.
    const auto parsed = audioserver::loadScenarioFile(QUORRA_SCENARIO_DIR "/default.json");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const auto& s = parsed.scenario;
    // Fatal on purpose: the lines below index devices 0 to 2, which would be out of range on a
    // shorter list.
    ASSERT_EQ(s.devices.size(), 3u);
    const auto& a = s.devices[0];
    const auto& b = s.devices[1];
    EXPECT_EQ(a.kind, audioserver::RealDeviceKind::SoundCard);
    EXPECT_EQ(b.kind, audioserver::RealDeviceKind::SoundCard);
    EXPECT_NE(a.timing.ppm, b.timing.ppm);
    EXPECT_NE(a.outputBuffers, b.outputBuffers);
    EXPECT_NE(a.latencyFrames, b.latencyFrames);
    EXPECT_EQ(s.devices[2].kind, audioserver::RealDeviceKind::Loopback);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.devices[2].name.rfind("QuorraTone", 0), 0u) << "an own device of the product by its name";
    EXPECT_EQ(s.defaultOutput, "speakers");
}

TEST(ScenarioLoader, ReadsEveryField) {
    // Device A gives only the required uid and name and so relies on defaults, while b sets the
    // optional fields to values that differ from each other. A value stored in the wrong field
    // therefore shows up below.
    const auto parsed = parseScenario(R"({
      "seed": 99, "defaultOutput": "b",
      "devices": [
        {"uid": "A", "name": "Card A"},
        {"key": "b", "uid": "B", "name": "", "manufacturer": "M", "transport": "usb ",
         "outputBuffers": [1, 1], "inputBuffers": [2], "nominalRate": 96000,
         "rates": [44100, [88200, 96000]], "rateChangeDelayMs": 75, "bufferFrames": 64,
         "bufferFrameRange": [14, 512], "latencyFrames": 7, "safetyOffsetFrames": 8, "streamLatencyFrames": 9,
         "clockSources": [{"id": 3, "name": "Word Clock", "kind": "ext "}, {"id": 4}], "clockSource": 4,
         "clockDomain": 5, "hogPid": 1234, "plugged": false,
         "drift": {"ppm": -20.5, "wanderRangePpm": 3, "wanderPpmPerSecond": 0.25},
         "jitterUs": 120, "gaps": {"probability": 0.01, "ms": 40}}
      ],
      "events": [
        {"at": 1.5, "device": "b", "action": "plug"},
        {"at": 2, "device": "b", "action": "rate", "rate": 88200},
        {"at": 3, "device": "A", "action": "driftStep", "ppm": 9},
        {"at": 4, "device": "A", "action": "gap", "ms": 150},
        {"at": 5, "device": "b", "action": "latency", "safetyOffsetFrames": 30},
        {"at": 6, "device": "A", "action": "unplug"},
        {"at": 7, "uid": "Plugin:Device", "action": "stall", "ms": 30}
      ]})");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const auto& s = parsed.scenario;
    EXPECT_EQ(s.seed, 99u);
    EXPECT_EQ(s.devices[0].key, "A");  // the uid when no key is given
    const auto& d = s.devices[1];
    EXPECT_EQ(d.key, "b");
    EXPECT_EQ(d.name, "");
    // The trailing space in "usb " belongs to the four-character code. Without it the text has
    // three characters and is refused, as the transport_not_four_chars case checks.
    EXPECT_EQ(d.transport, kAudioDeviceTransportTypeUSB);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(d.outputBuffers, (std::vector<UInt32>{1, 1}));
    EXPECT_EQ(d.inputBuffers, (std::vector<UInt32>{2}));
    EXPECT_EQ(d.nominalRate, 96000);
    // An entry is either one number or a pair of minimum and maximum, so two entries come out of
    // three numbers. The nominal rate of 96000 is accepted as the upper end of the second range.
    ASSERT_EQ(d.rates.size(), 2u);
    EXPECT_EQ(d.rates[0].mMinimum, 44100);
    EXPECT_EQ(d.rates[1].mMaximum, 96000);
    EXPECT_EQ(d.rateChangeDelayMillis, 75);
    EXPECT_EQ(d.bufferFrames, 64u);
    EXPECT_EQ(d.bufferFrameMin, 14u);
    EXPECT_EQ(d.bufferFrameMax, 512u);
    EXPECT_EQ(d.latencyFrames, 7u);
    EXPECT_EQ(d.safetyOffsetFrames, 8u);
    EXPECT_EQ(d.streamLatencyFrames, 9u);
    ASSERT_EQ(d.clockSources.size(), 2u);
    EXPECT_EQ(d.clockSources[0].name, "Word Clock");
    // The second source gives only its id, so this checks the default kind rather than a value
    // that was read.
    EXPECT_EQ(d.clockSources[1].kind, kAudioClockSourceKindInternal);
    EXPECT_EQ(d.clockSourceId, 4u);
    EXPECT_EQ(d.clockDomain, 5u);
    EXPECT_EQ(d.hogPid, 1234);
    EXPECT_FALSE(d.plugged);
    EXPECT_EQ(d.timing.ppm, -20.5);
    EXPECT_EQ(d.timing.wanderRangePpm, 3);
    EXPECT_EQ(d.timing.wanderPpmPerSecond, 0.25);
    EXPECT_EQ(d.timing.jitterMicros, 120);
    // 0.01 has no exact binary form, yet exact equality holds as long as the parser rounds to the
    // nearest double, just as the compiler does for this literal.
    EXPECT_EQ(d.timing.gapProbability, 0.01);
    EXPECT_EQ(d.timing.gapMillis, 40);
    ASSERT_EQ(s.events.size(), 7u);
    EXPECT_EQ(s.events[0].action, EventAction::Plug);
    // 88200 is the lower end of the range [88200, 96000], so the ends of a range count as listed
    // rates. The rate_event_not_listed case covers a rate outside.
    EXPECT_EQ(s.events[1].rate, 88200);
    EXPECT_EQ(s.events[2].ppm, 9);
    EXPECT_EQ(s.events[3].millis, 150);
    EXPECT_EQ(s.events[4].safetyOffsetFrames, 30u);
    // A latency event may set just some of its values. The one left out stays empty rather than 0,
    // so it can be told apart from a request for zero frames. With none given, the event is
    // refused.
    EXPECT_FALSE(s.events[4].latencyFrames.has_value());
    EXPECT_EQ(s.events[5].action, EventAction::Unplug);
    EXPECT_EQ(s.events[6].action, EventAction::Stall);
    // A stall names its device by UID, and that UID need not belong to a device of the scenario:
    // "Plugin:Device" is not in the list above and still loads.
    EXPECT_EQ(s.events[6].uid, "Plugin:Device");
    EXPECT_EQ(s.events[6].millis, 30);
}

// One malformed input: a label for the test, the scenario text, and a part of the error that must
// appear.
struct BadCase {
    const char* what;
    const char* json;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadCase.
// Failures then show the label instead of raw pointers.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class MalformedScenario : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedScenario, IsRejectedNamingTheField) {
    const auto parsed = parseScenario(GetParam().json);
    ASSERT_FALSE(parsed.ok());
    // A substring is enough, so a case can leave out the end of a message. Most give the path with
    // its index, which ties the error to one entry and not just to a kind of field.
    EXPECT_NE(parsed.error.find(GetParam().message), std::string::npos) << parsed.error;
    // A failed parse must hand out no partly read scenario. This matters most for the event cases,
    // where the devices were valid and the error comes after them.
    EXPECT_TRUE(parsed.scenario.devices.empty());
}

// Joins string literals at compile time, so the argument must be a literal itself and begin with a
// comma. DEV(R"(, "hogPid": 0)") gives {"devices": [{"uid": "a", "name": "A", "hogPid": 0}]}.
// Cases that change the uid or name, or need events, write out the whole text.
#define DEV(fields) R"({"devices": [{"uid": "a", "name": "A")" fields "}]}"

// Each case should break one rule only, or the error found first may be another one. Some rest on
// defaults: in duplicate_key neither device gives a key, so both take the uid "a" and the second
// is reported under devices[1].key. In buffer_without_channels the index points at the offending
// 0, the second number. 1E400 is well-formed JSON, but too large for a double. GoogleTest needs
// the generated names to be unique within the suite, so a new case needs its own label.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedScenario,
    ::testing::Values(
        BadCase{"not_json", "{\"devices\": [", "not valid JSON"},
        BadCase{"number_overflow", R"({"devices": [], "seed": 1E400})", "not valid JSON"},
        BadCase{"not_an_object", "[]", "scenario: expected an object"},
        BadCase{"no_devices", "{}", "devices: missing"},
        BadCase{"unknown_top_field", R"({"devices": [], "sed": 1})", "sed: unknown field"},
        BadCase{"negative_seed", R"({"devices": [], "seed": -1})", "seed: expected a whole number"},
        BadCase{"unknown_device_field", DEV(R"(, "nominalRat": 48000)"), "devices[0].nominalRat: unknown field"},
        BadCase{"missing_uid", R"({"devices": [{"name": "A"}]})", "devices[0].uid: missing"},
        BadCase{"name_not_a_string", R"({"devices": [{"uid": "a", "name": 5}]})", "devices[0].name: expected a string"},
        BadCase{"rate_not_listed", DEV(R"(, "rates": [48000], "nominalRate": 44000)"),
                "devices[0].nominalRate: 44000 is not among the device's rates"},
        BadCase{"range_upside_down", DEV(R"(, "rates": [[96000, 48000]])"), "devices[0].rates[0]: minimum above maximum"},
        BadCase{"buffer_outside_range", DEV(R"(, "bufferFrameRange": [32, 256], "bufferFrames": 512)"),
                "devices[0].bufferFrames: 512 is outside bufferFrameRange"},
        BadCase{"unknown_kind", DEV(R"(, "kind": "mirror")"), "devices[0].kind: \"mirror\" is not soundCard or loopback"},
        BadCase{"transport_not_four_chars", DEV(R"(, "transport": "usb")"), "devices[0].transport: expected a four-character code"},
        BadCase{"buffer_without_channels", DEV(R"(, "outputBuffers": [2, 0])"), "devices[0].outputBuffers[1]: 0 is outside 1 to 64"},
        BadCase{"no_buffers_at_all", DEV(R"(, "outputBuffers": [])"), "devices[0].outputBuffers: a device needs a buffer"},
        BadCase{"fractional_frames", DEV(R"(, "latencyFrames": 1.5)"), "devices[0].latencyFrames: expected a whole number"},
        BadCase{"negative_jitter", DEV(R"(, "jitterUs": -1)"), "devices[0].jitterUs: -1 is outside"},
        BadCase{"clock_source_not_listed", DEV(R"(, "clockSource": 9)"), "devices[0].clockSource: not one of clockSources"},
        BadCase{"hog_pid_zero", DEV(R"(, "hogPid": 0)"), "devices[0].hogPid"},
        BadCase{"unknown_drift_field", DEV(R"(, "drift": {"ppm": 1, "wobble": 2})"), "devices[0].drift.wobble: unknown field"},
        BadCase{"gap_probability_above_one", DEV(R"(, "gaps": {"probability": 2})"), "devices[0].gaps.probability"},
        BadCase{"duplicate_key", R"({"devices": [{"uid": "a", "name": "A"}, {"uid": "a", "name": "B"}]})",
                "devices[1].key: \"a\" is used by another device"},
        BadCase{"unknown_default_output", R"({"defaultOutput": "zz", "devices": [{"uid": "a", "name": "A"}]})",
                "defaultOutput: no device has the key \"zz\""},
        BadCase{"event_for_unknown_device",
                R"({"devices": [{"uid": "a", "name": "A"}], "events": [{"at": 1, "device": "b", "action": "unplug"}]})",
                "events[0].device: no device has the key \"b\""},
        BadCase{"unknown_action",
                R"({"devices": [{"uid": "a", "name": "A"}], "events": [{"at": 1, "device": "a", "action": "explode"}]})",
                "events[0].action: \"explode\" is not"},
        BadCase{"drift_step_without_ppm",
                R"({"devices": [{"uid": "a", "name": "A"}], "events": [{"at": 1, "device": "a", "action": "driftStep"}]})",
                "events[0].ppm: missing"},
        BadCase{"rate_event_not_listed",
                R"({"devices": [{"uid": "a", "name": "A"}], "events": [{"at": 1, "device": "a", "action": "rate", "rate": 32000}]})",
                "events[0].rate: 32000 is not among the device's rates"},
        BadCase{"event_without_time",
                R"({"devices": [{"uid": "a", "name": "A"}], "events": [{"device": "a", "action": "plug"}]})",
                "events[0].at: missing"},
        BadCase{"stall_by_key",
                R"({"devices": [{"uid": "a", "name": "A"}], "events": [{"at": 1, "device": "a", "action": "stall", "ms": 5}]})",
                "events[0].device: a stall names its device by \"uid\""},
        BadCase{"uid_outside_a_stall",
                R"({"devices": [{"uid": "a", "name": "A"}], "events": [{"at": 1, "uid": "a", "action": "unplug"}]})",
                "events[0].uid: only a stall names its device by UID"},
        BadCase{"stall_without_length",
                R"({"devices": [{"uid": "a", "name": "A"}], "events": [{"at": 1, "uid": "p", "action": "stall"}]})",
                "events[0].ms: missing"},
        BadCase{"latency_event_without_values",
                R"({"devices": [{"uid": "a", "name": "A"}], "events": [{"at": 1, "device": "a", "action": "latency"}]})",
                "events[0].latencyFrames: missing"}),
    testsupport::caseName<BadCase>);

// Ten thousand devices started a thread each and ended in bad_alloc; the bound refuses them.
TEST(ScenarioLoader, MoreDevicesThanTheBoundAreRefused) {
    // Numbers the uids d0, d1 and so on. Equal uids would also be equal keys, and the text would
    // be refused as a duplicate before it showed anything about the bound.
    const auto withDevices = [](std::size_t count) {
        std::string json = R"({"devices": [)";
        for (std::size_t i = 0; i < count; ++i) {
            // The comma goes before every device but the first, as JSON allows none after the
            // last.
            if (i > 0) json += ",";
            json += R"({"uid": "d)";
            json += std::to_string(i);
            json += R"(", "name": "D"})";
        }
        json += "]}";
        return json;
    };
    // Exactly the bound must still load, which pins the comparison: one step stricter fails here,
    // one step looser fails on the case below.
    const auto atBound = parseScenario(withDevices(audioserver::kMaxScenarioDevices));
    EXPECT_TRUE(atBound.ok()) << atBound.error;
    EXPECT_EQ(atBound.scenario.devices.size(), audioserver::kMaxScenarioDevices);
    const auto above = parseScenario(withDevices(audioserver::kMaxScenarioDevices + 1));
    // The numbers are written out, so changing the bound means changing this text too: 65 is the
    // bound plus one.
    EXPECT_EQ(above.error, "devices: 65 devices; a scenario holds at most 64");
    EXPECT_TRUE(above.scenario.devices.empty());
}

TEST(ScenarioLoader, AMissingFileIsNamed) {
    // The directory does not exist either, so the read fails whatever the rights of the user
    // running the test. The path must lead the message.
    const auto parsed = audioserver::loadScenarioFile("/nonexistent/scenario.json");
    EXPECT_EQ(parsed.error, "/nonexistent/scenario.json: cannot be read");
}

}  // namespace
