// What callers read from and set on the system object, the sound cards and their streams, through
// the client calls, with the default scenario loaded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <variant>

#include "audioserver/model/Caller.h"
#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/CaseName.h"

namespace {

using namespace testsupport;
using Value = std::variant<UInt32, SInt32, Float64, std::string, std::vector<UInt32>, std::vector<AudioValueRange>>;

// Exercises the simulated audio system through its C client calls: property reads, malformed
// calls, and sets with the notices they cause. Parameterised suites pair a table row with a short
// body that loads the scenario and checks the result, while the fixture tests follow longer
// sequences. Time is simulated, so a change that lands late or a queued notice shows up only after
// the test advances the clock or runs the scheduler. That makes the order set, wait, check
// essential in the later tests.
constexpr auto kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr auto kOutput = kAudioObjectPropertyScopeOutput;
constexpr auto kInput = kAudioObjectPropertyScopeInput;

struct ReadCase {
    const char* what;
    const char* device;  // nullptr: the system object
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    // The alternative held here picks how the property is read as well as what it must equal. The
    // hog owner is therefore SInt32{-1}; a UInt32 would read the same bits as 4294967295 and be a
    // different alternative.
    Value expected;
};

// GoogleTest finds this overload through the argument's type and prints the label in place of the
// raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class PropertyRead : public SimTest, public ::testing::WithParamInterface<ReadCase> {};

// Reads a property into the same alternative that `like` holds; the value inside `like` is ignored
// and only its type matters. A new alternative in Value needs a branch here unless it is a
// fixed-size plain value, which the last branch handles. The outcome of the call goes to `status`,
// so the returned value means something only when that reports success.
Value readAs(const Value& like, AudioObjectID object, const AudioObjectPropertyAddress& a, OSStatus& status) {
    return std::visit(
        [&](const auto& v) -> Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return text(object, a, &status);
            } else if constexpr (std::is_same_v<T, std::vector<UInt32>>) {
                // A stream configuration arrives as an AudioBufferList, not as a flat array of
                // integers, so it can't go through the list branch below. It is reduced to one
                // channel count per buffer: {2, 2} stands for two stereo buffers.
                if (a.mSelector == kAudioDevicePropertyStreamConfiguration) return layout(object, a.mScope, &status);
                return list<UInt32>(object, a, &status);
            } else if constexpr (std::is_same_v<T, std::vector<AudioValueRange>>) {
                return list<AudioValueRange>(object, a, &status);
            } else {
                // Zero-initialised so that a failed read returns a defined value instead of stack
                // contents.
                T out{};
                status = get(object, a, out);
                return out;
            }
        },
        like);
}

// Presence is checked apart from the read, because a property could be readable yet be reported as
// missing. Variants compare equal only when both the alternative and the value match. The doubles
// are compared exactly, with no tolerance.
TEST_P(PropertyRead, GivesTheScenarioValue) {
    loadDefault();
    const auto& c = GetParam();
    const AudioObjectID object = c.device ? device(c.device) : kAudioObjectSystemObject;
    const auto a = addr(c.selector, c.scope);
    EXPECT_TRUE(AudioObjectHasProperty(object, &a));
    // Starts as a failure, so a read path that forgot to report its status would stop at the
    // assertion below.
    OSStatus status = -1;
    const Value got = readAs(c.expected, object, a, status);
    ASSERT_EQ(status, kAudioHardwareNoError);
    EXPECT_TRUE(got == c.expected);
}

// A range whose minimum equals its maximum is a single discrete rate, so these are four separate
// rates and nothing in between, such as 46000, is on offer.
const std::vector<AudioValueRange> kSpeakerRates{{44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}};

// Some rows fix rules that are easy to break. Asking an output-only card for its input layout
// succeeds with an empty list and is not an error. The drift of 38 millionths gives a rate scalar
// of 0.999962. The device IDs depend on creation order: 0x40 has one stream at 0x41, so the next
// device is 0x42, and the gap up to 0x46 holds three streams, 0x43 to 0x45. Adding a stream or
// device to the scenario early on shifts the later IDs.
INSTANTIATE_TEST_SUITE_P(
    DefaultScenario, PropertyRead,
    ::testing::Values(
        ReadCase{"uid", "speakers", kAudioDevicePropertyDeviceUID, kGlobal, std::string("QuorraSim:BuiltInSpeakers")},
        ReadCase{"name", "usb", kAudioObjectPropertyName, kGlobal, std::string("USB Audio Interface")},
        ReadCase{"transport", "usb", kAudioDevicePropertyTransportType, kGlobal, kAudioDeviceTransportTypeUSB},
        ReadCase{"alive", "speakers", kAudioDevicePropertyDeviceIsAlive, kGlobal, UInt32{1}},
        ReadCase{"layout_one_stereo_buffer", "speakers", kAudioDevicePropertyStreamConfiguration, kOutput,
                 std::vector<UInt32>{2}},
        ReadCase{"layout_two_stereo_buffers", "usb", kAudioDevicePropertyStreamConfiguration, kOutput,
                 std::vector<UInt32>{2, 2}},
        ReadCase{"input_layout_of_output_only_device", "speakers", kAudioDevicePropertyStreamConfiguration, kInput,
                 std::vector<UInt32>{}},
        ReadCase{"input_layout", "usb", kAudioDevicePropertyStreamConfiguration, kInput, std::vector<UInt32>{2}},
        ReadCase{"nominal_rate_global", "usb", kAudioDevicePropertyNominalSampleRate, kGlobal, Float64{44100}},
        ReadCase{"nominal_rate_output", "speakers", kAudioDevicePropertyNominalSampleRate, kOutput, Float64{48000}},
        ReadCase{"rate_ranges", "speakers", kAudioDevicePropertyAvailableNominalSampleRates, kOutput, kSpeakerRates},
        ReadCase{"buffer_frames", "usb", kAudioDevicePropertyBufferFrameSize, kGlobal, UInt32{256}},
        ReadCase{"buffer_range", "speakers", kAudioDevicePropertyBufferFrameSizeRange, kOutput,
                 std::vector<AudioValueRange>{{15, 4096}}},
        ReadCase{"hog_owner_nobody", "speakers", kAudioDevicePropertyHogMode, kGlobal, SInt32{-1}},
        ReadCase{"latency", "usb", kAudioDevicePropertyLatency, kOutput, UInt32{96}},
        ReadCase{"safety_offset", "usb", kAudioDevicePropertySafetyOffset, kOutput, UInt32{48}},
        ReadCase{"clock_source", "usb", kAudioDevicePropertyClockSource, kGlobal, UInt32{1}},
        ReadCase{"clock_sources", "usb", kAudioDevicePropertyClockSources, kGlobal, std::vector<UInt32>{1, 2}},
        ReadCase{"clock_domain", "usb", kAudioDevicePropertyClockDomain, kGlobal, UInt32{2}},
        ReadCase{"rate_scalar_from_drift", "usb", kAudioDevicePropertyRateScalar, kGlobal, Float64{1.0 - 38e-6}},
        ReadCase{"device_list_in_order", nullptr, kAudioHardwarePropertyDevices, kGlobal,
                 std::vector<UInt32>{0x40, 0x42, 0x46}},  // each device's streams take the IDs after it
        ReadCase{"default_output", nullptr, kAudioHardwarePropertyDefaultOutputDevice, kGlobal, UInt32{0x40}},
        ReadCase{"no_plugins_loaded", nullptr, kAudioHardwarePropertyPlugInList, kGlobal, std::vector<UInt32>{}}),
    caseName<ReadCase>);

// Loads the scenario before each test body, so tests start from the same values and can change
// them freely. The two helpers look the device up by its key on each call instead of relying on
// fixed object IDs.
class Properties : public SimTest {
protected:
    void SetUp() override { loadDefault(); }
    AudioObjectID speakers() const { return device("speakers"); }
    AudioObjectID usb() const { return device("usb"); }
};

// The USB card has two stereo outputs and one stereo input, so the global scope lists all three
// streams while the other scopes list only their own direction. Starting channels count from 1
// within a direction: the first output covers channels 1 and 2, so the second starts at 3.
TEST_F(Properties, StreamsFollowTheLayoutAndAnswerTheirOwnProperties) {
    const auto outputs = list<AudioObjectID>(usb(), addr(kAudioDevicePropertyStreams, kOutput));
    const auto inputs = list<AudioObjectID>(usb(), addr(kAudioDevicePropertyStreams, kInput));
    ASSERT_EQ(outputs.size(), 2u);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(list<AudioObjectID>(usb(), addr(kAudioDevicePropertyStreams)).size(), 3u);
    EXPECT_EQ(value<UInt32>(outputs[1], addr(kAudioStreamPropertyStartingChannel)), 3u);
    // A direction of 1 means input and 0 means output.
    EXPECT_EQ(value<UInt32>(inputs[0], addr(kAudioStreamPropertyDirection)), 1u);
    // The stream's own 12 frames are separate from the 96 the device reports as its latency.
    EXPECT_EQ(value<UInt32>(outputs[0], addr(kAudioStreamPropertyLatency)), 12u);
    // Safety offset and buffer size are device properties, but a stream answers them too, with the
    // same 48 and 256 the device gives.
    EXPECT_EQ(value<UInt32>(outputs[0], addr(kAudioDevicePropertySafetyOffset, kOutput)), 48u);
    EXPECT_EQ(value<UInt32>(outputs[0], addr(kAudioDevicePropertyBufferFrameSize, kOutput)), 256u);
    const auto format = value<AudioStreamBasicDescription>(outputs[0], addr(kAudioStreamPropertyVirtualFormat));
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(value<AudioObjectID>(outputs[0], addr(kAudioObjectPropertyOwner)), usb());
}

// A translation passes its input and output by pointer inside one struct, and that struct serves
// as the property's data buffer. The size given to the call is therefore that of the struct, not
// that of the ID or the name.
TEST_F(Properties, ClockSourceTranslationsGiveNameAndKind) {
    UInt32 id = 2;
    CFStringRef name = nullptr;
    AudioValueTranslation t{&id, sizeof id, &name, sizeof name};
    UInt32 size = sizeof t;
    const auto a = addr(kAudioDevicePropertyClockSourceNameForIDCFString);
    ASSERT_EQ(AudioObjectGetPropertyData(usb(), &a, 0, nullptr, &size, &t), kAudioHardwareNoError);
    EXPECT_EQ(utf8(name), "S/PDIF");
    // The name comes back with a reference the caller owns, so it has to be released here.
    CFRelease(name);

    UInt32 kind = 0;
    AudioValueTranslation k{&id, sizeof id, &kind, sizeof kind};
    const auto ka = addr(kAudioDevicePropertyClockSourceKindForID);
    ASSERT_EQ(AudioObjectGetPropertyData(usb(), &ka, 0, nullptr, &size, &k), kAudioHardwareNoError);
    EXPECT_EQ(kind, kAudioClockSourceKindExternal);

    // The first translation still points at `id`, so changing the variable changes the question
    // without rebuilding the struct.
    id = 77;  // no such source: the caller falls back to its own defaults
    EXPECT_EQ(AudioObjectGetPropertyData(usb(), &a, 0, nullptr, &size, &t), kAudioHardwareIllegalOperationError);
}

// A count of exactly 1 means the caller holds the sole reference. A string the device also kept
// would show a higher count, and one handed out without a retain could vanish under the caller.
TEST_F(Properties, StringsComeRetainedForTheCaller) {
    CFStringRef uid = nullptr;
    ASSERT_EQ(get(speakers(), addr(kAudioDevicePropertyDeviceUID), uid), kAudioHardwareNoError);
    EXPECT_EQ(CFGetRetainCount(uid), 1);
    CFRelease(uid);
}

// Six bytes hold one whole four-byte ID, as 6 / 4 rounds down to 1. The call succeeds, lowers the
// size to the 4 bytes written, and leaves the second slot at its initial zero. Short buffers are
// an error for single values, but not for lists like this one.
TEST_F(Properties, ListsReturnTheWholeElementsThatFit) {
    AudioObjectID first[2] = {0, 0};
    UInt32 size = sizeof(AudioObjectID) + 2;  // room for one and a half
    const auto a = addr(kAudioHardwarePropertyDevices);
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, first), kAudioHardwareNoError);
    EXPECT_EQ(size, sizeof(AudioObjectID));
    EXPECT_EQ(first[0], speakers());
    EXPECT_EQ(first[1], 0u);
}

// ---- bad input ----

struct BadInputCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table can't capture anything. The device is
    // passed in because its ID is known only once the scenario has been loaded, long after the
    // table is built.
    OSStatus (*call)(AudioObjectID device);
    OSStatus expected;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.what; }

class BadInput : public SimTest, public ::testing::WithParamInterface<BadInputCase> {};

// The text after << is evaluated only when the comparison fails, so a failing case makes its call
// a second time to show the status as four characters. Calls in the table should give the same
// answer when repeated.
TEST_P(BadInput, GetsItsStatusAndNoCrash) {
    loadDefault();
    EXPECT_EQ(GetParam().call(device("speakers")), GetParam().expected) << coreaudio::fourCCString(GetParam().call(device("speakers")));
}

// Reads the nominal rate while claiming `room` bytes of space, and checks that a failed call
// leaves both outputs alone. If the value or the size moved, it returns a made-up status that
// matches no expected one, so the case fails even when the real status was right. The variable
// behind it is a full 8 bytes whatever `room` says.
OSStatus readRate(AudioObjectID object, AudioObjectPropertyAddress a, UInt32 room) {
    Float64 rate = -1;
    UInt32 size = room;
    const OSStatus s = AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, &rate);
    if (s != kAudioHardwareNoError && (rate != -1 || size != room)) return static_cast<OSStatus>(coreaudio::fourCC("BUG!"));  // failure wrote a value
    return s;
}

// The cases separate kinds of refusal that callers may treat differently. Missing pointers are
// illegal operations, an ID with no object behind it is a bad object, a wrong byte count is a bad
// size, and a selector, scope or element the object lacks is an unknown property. Each call has
// one thing wrong with it, so the expected status points at a single check.
INSTANTIATE_TEST_SUITE_P(
    Calls, BadInput,
    ::testing::Values(
        BadInputCase{"null_address",
                     [](AudioObjectID d) {
                         Float64 v;
                         UInt32 s = sizeof v;
                         return AudioObjectGetPropertyData(d, nullptr, 0, nullptr, &s, &v);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"null_size",
                     [](AudioObjectID d) {
                         Float64 v;
                         const auto a = addr(kAudioDevicePropertyNominalSampleRate);
                         return AudioObjectGetPropertyData(d, &a, 0, nullptr, nullptr, &v);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"null_output",
                     [](AudioObjectID d) {
                         UInt32 s = 8;
                         const auto a = addr(kAudioDevicePropertyNominalSampleRate);
                         return AudioObjectGetPropertyData(d, &a, 0, nullptr, &s, nullptr);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"null_size_out_for_size",
                     [](AudioObjectID d) {
                         const auto a = addr(kAudioDevicePropertyNominalSampleRate);
                         return AudioObjectGetPropertyDataSize(d, &a, 0, nullptr, nullptr);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"unknown_object",
                     [](AudioObjectID) { return readRate(0x7777, addr(kAudioDevicePropertyNominalSampleRate), 8); },
                     kAudioHardwareBadObjectError},
        BadInputCase{"object_zero",
                     [](AudioObjectID) { return readRate(0, addr(kAudioDevicePropertyNominalSampleRate), 8); },
                     kAudioHardwareBadObjectError},
        BadInputCase{"buffer_smaller_than_value",
                     [](AudioObjectID d) { return readRate(d, addr(kAudioDevicePropertyNominalSampleRate), 4); },
                     kAudioHardwareBadPropertySizeError},
        BadInputCase{"buffer_smaller_than_layout",
                     [](AudioObjectID d) {
                         // Eight bytes are too few for an AudioBufferList with one buffer, which
                         // takes 24 on a 64-bit build. The call must fail instead of returning a
                         // partial layout, unlike the device list, which may be cut short at an
                         // element.
                         unsigned char bytes[8];
                         UInt32 s = sizeof bytes;
                         const auto a = addr(kAudioDevicePropertyStreamConfiguration, kOutput);
                         return AudioObjectGetPropertyData(d, &a, 0, nullptr, &s, bytes);
                     },
                     kAudioHardwareBadPropertySizeError},
        BadInputCase{"unknown_selector", [](AudioObjectID d) { return readRate(d, addr(coreaudio::fourCC("zzzz")), 8); },
                     kAudioHardwareUnknownPropertyError},
        BadInputCase{"scope_the_property_lacks",
                     [](AudioObjectID d) { return readRate(d, addr(kAudioDevicePropertyLatency, kInput), 8); },
                     kAudioHardwareUnknownPropertyError},
        BadInputCase{"element_other_than_main",
                     [](AudioObjectID d) { return readRate(d, addr(kAudioDevicePropertyNominalSampleRate, kGlobal, 1), 8); },
                     kAudioHardwareUnknownPropertyError},
        BadInputCase{"set_with_wrong_size",
                     [](AudioObjectID d) {
                         // The property is an 8-byte Float64, so a 4-byte integer is refused by
                         // size even though 44100 is a rate the device supports. No conversion
                         // takes place.
                         const UInt32 rate = 44100;
                         return set(d, addr(kAudioDevicePropertyNominalSampleRate), rate);
                     },
                     kAudioHardwareBadPropertySizeError},
        BadInputCase{"set_of_read_only_property",
                     [](AudioObjectID d) { return set(d, addr(kAudioDevicePropertyLatency, kOutput), UInt32{3}); },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"set_with_null_data",
                     [](AudioObjectID d) {
                         const auto a = addr(kAudioDevicePropertyBufferFrameSize);
                         return AudioObjectSetPropertyData(d, &a, 0, nullptr, 4, nullptr);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"qualifier_size_without_data",
                     [](AudioObjectID d) {
                         // A qualifier size of 4 promises data that the null pointer doesn't
                         // supply. The property takes no qualifier, yet the mismatch is still
                         // refused.
                         UInt32 s = 0;
                         const auto a = addr(kAudioDevicePropertyBufferFrameSize);
                         return AudioObjectGetPropertyDataSize(d, &a, 4, nullptr, &s);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"settable_without_output",
                     [](AudioObjectID d) {
                         const auto a = addr(kAudioDevicePropertyBufferFrameSize);
                         return AudioObjectIsPropertySettable(d, &a, nullptr);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"translation_of_wrong_size",
                     [](AudioObjectID d) {
                         // This property is read through an AudioValueTranslation, so passing the
                         // bare 4-byte ID is a size error and the ID isn't mistaken for the
                         // struct.
                         UInt32 id = 1;
                         UInt32 s = sizeof id;
                         const auto a = addr(kAudioDevicePropertyClockSourceKindForID);
                         return AudioObjectGetPropertyData(d, &a, 0, nullptr, &s, &id);
                     },
                     kAudioHardwareBadPropertySizeError},
        BadInputCase{"listener_without_proc",
                     [](AudioObjectID d) {
                         const auto a = addr(kAudioDevicePropertyDeviceIsAlive);
                         return AudioObjectAddPropertyListener(d, &a, nullptr, nullptr);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"listener_for_unknown_property",
                     [](AudioObjectID d) {
                         // The callback is valid, so the property itself must be what is refused.
                         // Registration fails at once instead of leaving a listener that could
                         // never be called.
                         const auto a = addr(coreaudio::fourCC("zzzz"));
                         return AudioObjectAddPropertyListener(
                             d, &a, [](AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*) -> OSStatus { return 0; },
                             nullptr);
                     },
                     kAudioHardwareUnknownPropertyError},
        BadInputCase{"removing_a_listener_never_added",
                     [](AudioObjectID d) {
                         // The property exists and the callback is valid, but the pair was never
                         // registered. Removal reports that instead of quietly succeeding.
                         const auto a = addr(kAudioDevicePropertyDeviceIsAlive);
                         return AudioObjectRemovePropertyListener(
                             d, &a, [](AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*) -> OSStatus { return 0; },
                             nullptr);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"io_proc_null",
                     [](AudioObjectID d) {
                         AudioDeviceIOProcID id = nullptr;
                         return AudioDeviceCreateIOProcID(d, nullptr, nullptr, &id);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"io_proc_id_out_null",
                     [](AudioObjectID d) {
                         // The callback is fine, but without a place to return the ID the caller
                         // could never start or destroy what was created.
                         return AudioDeviceCreateIOProcID(
                             d,
                             [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                                AudioBufferList*, const AudioTimeStamp*, void*) -> OSStatus { return 0; },
                             nullptr, nullptr);
                     },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"io_proc_on_system_object",
                     [](AudioObjectID) {
                         // The system object exists but is not a device, hence the bad device
                         // status and not the bad object one used for unknown IDs.
                         AudioDeviceIOProcID id = nullptr;
                         return AudioDeviceCreateIOProcID(
                             kAudioObjectSystemObject,
                             [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                                AudioBufferList*, const AudioTimeStamp*, void*) -> OSStatus { return 0; },
                             nullptr, &id);
                     },
                     kAudioHardwareBadDeviceError},
        BadInputCase{"start_of_null_proc", [](AudioObjectID d) { return AudioDeviceStart(d, nullptr); },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"start_of_unknown_proc",
                     [](AudioObjectID d) { return AudioDeviceStart(d, reinterpret_cast<AudioDeviceIOProcID>(0x5151)); },
                     kAudioHardwareIllegalOperationError},
        BadInputCase{"destroy_of_unknown_proc",
                     [](AudioObjectID d) {
                         // This ID was never issued and does not point at readable memory. It has
                         // to be compared with the known IDs, because following it as a pointer
                         // would crash the test.
                         return AudioDeviceDestroyIOProcID(d, reinterpret_cast<AudioDeviceIOProcID>(0x5151));
                     },
                     kAudioHardwareIllegalOperationError}),
    caseName<BadInputCase>);

// A plain TEST with no simulation fixture, so there is no audio system to answer. Object 0x40
// would be the default output once the scenario is loaded, yet here the calls must report not
// running instead of a bad object. The presence check has no status to return, so it answers
// false.
TEST(NoAudioSystem, EveryCallFailsAsNotRunning) {
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    const auto a = addr(kAudioDevicePropertyNominalSampleRate);
    EXPECT_EQ(AudioObjectGetPropertyData(0x40, &a, 0, nullptr, &size, &rate), kAudioHardwareNotRunningError);
    EXPECT_FALSE(AudioObjectHasProperty(0x40, &a));
    AudioDeviceIOProcID id = nullptr;
    EXPECT_EQ(AudioDeviceCreateIOProcID(
                  0x40,
                  [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                     AudioBufferList*, const AudioTimeStamp*, void*) -> OSStatus { return 0; },
                  nullptr, &id),
              kAudioHardwareNotRunningError);
    // A failed creation must leave the ID null, or a caller could go on to use a handle that
    // stands for nothing.
    EXPECT_EQ(id, nullptr);
}

// ---- sets ----

TEST_F(Properties, RateSetOfAnUnlistedRateFailsAndChangesNothing) {
    // Registered before the sets, so a notice sent by either of them would be caught.
    ListenerLog log;
    log.listen(speakers(), addr(kAudioDevicePropertyNominalSampleRate));
    EXPECT_EQ(set(speakers(), addr(kAudioDevicePropertyNominalSampleRate), Float64{46000}),
              kAudioDeviceUnsupportedFormatError);
    // NaN compares false with everything, so a check that only asks whether a rate lies below or
    // above a range would let it through.
    EXPECT_EQ(set(speakers(), addr(kAudioDevicePropertyNominalSampleRate), Float64{std::nan("")}),
              kAudioDeviceUnsupportedFormatError);
    // Accepted rates land late, so checking straight after the set would prove little. Waiting a
    // full second gives a wrongly queued change time to show itself.
    advance(1s);
    EXPECT_EQ(value<Float64>(speakers(), addr(kAudioDevicePropertyNominalSampleRate)), 48000.0);
    EXPECT_TRUE(log.heard().empty());
}

// The USB card takes 120 ms to change rate. A successful set means only that the request was
// accepted: at 119 ms the old 44100 still reads back with no notice, and at 121 ms both the new
// rate and exactly one notice are there. The streams' physical format must move along with the
// device.
TEST_F(Properties, RateSetTakesEffectAfterTheDeviceDelayThenNotifies) {
    ListenerLog log;
    log.listen(usb(), addr(kAudioDevicePropertyNominalSampleRate));
    const UInt64 t0 = mach_absolute_time();
    ASSERT_EQ(set(usb(), addr(kAudioDevicePropertyNominalSampleRate), Float64{96000}), kAudioHardwareNoError);
    advance(119ms);
    EXPECT_EQ(value<Float64>(usb(), addr(kAudioDevicePropertyNominalSampleRate)), 44100.0);
    EXPECT_TRUE(log.heard().empty());
    advance(2ms);
    EXPECT_EQ(value<Float64>(usb(), addr(kAudioDevicePropertyNominalSampleRate)), 96000.0);
    const auto heard = log.heard();
    ASSERT_EQ(heard.size(), 1u);
    // The notice is stamped when the change lands, not when the clock stops at 121 ms. Integer
    // division drops any fraction of a millisecond, so 120 is expected.
    EXPECT_EQ(AudioConvertHostTimeToNanos(heard[0].hostTime - t0) / 1'000'000, 120u);
    EXPECT_EQ(value<AudioStreamBasicDescription>(list<AudioObjectID>(usb(), addr(kAudioDevicePropertyStreams, kOutput))[0],
                                                 addr(kAudioStreamPropertyPhysicalFormat))
                  .mSampleRate,
              96000.0);
}

// A device holds one pending rate. The first set would land at 120 ms; the second, made at 60 ms,
// restarts the 120 ms wait and is due at 180. At 160 ms the rate is still 44100, which shows the
// first was dropped, and at 190 ms it is 48000.
TEST_F(Properties, ALaterRateSetReplacesOneStillPending) {
    ASSERT_EQ(set(usb(), addr(kAudioDevicePropertyNominalSampleRate), Float64{96000}), kAudioHardwareNoError);
    advance(60ms);
    ASSERT_EQ(set(usb(), addr(kAudioDevicePropertyNominalSampleRate), Float64{48000}), kAudioHardwareNoError);
    advance(100ms);  // the first set would have landed here
    EXPECT_EQ(value<Float64>(usb(), addr(kAudioDevicePropertyNominalSampleRate)), 44100.0);
    advance(30ms);
    EXPECT_EQ(value<Float64>(usb(), addr(kAudioDevicePropertyNominalSampleRate)), 48000.0);
}

struct FrameSizeCase {
    const char* what;
    UInt32 requested;
    // The value that must read back after the set, which succeeds even for requests outside the
    // range.
    UInt32 applied;
};

void PrintTo(const FrameSizeCase& c, std::ostream* os) { *os << c.what; }

class BufferFrameSize : public SimTest, public ::testing::WithParamInterface<FrameSizeCase> {};

// Out-of-range requests are clamped, not refused: 8 and 0 become 15, and 9999 becomes 4096. The
// new size reads back immediately, on the device and its stream alike, whereas a rate change takes
// time.
TEST_P(BufferFrameSize, IsClampedToTheRangeAndNotifiesDeviceAndStreams) {
    loadDefault();
    const AudioObjectID d = device("speakers");  // range 15..4096, 512 now
    const AudioObjectID stream = list<AudioObjectID>(d, addr(kAudioDevicePropertyStreams, kOutput))[0];
    ListenerLog log;
    log.listen(d, addr(kAudioDevicePropertyBufferFrameSize, kOutput));
    log.listen(stream, addr(kAudioDevicePropertyBufferFrameSize, kOutput));
    ASSERT_EQ(set(d, addr(kAudioDevicePropertyBufferFrameSize), GetParam().requested), kAudioHardwareNoError);
    EXPECT_EQ(value<UInt32>(d, addr(kAudioDevicePropertyBufferFrameSize)), GetParam().applied);
    EXPECT_EQ(value<UInt32>(stream, addr(kAudioDevicePropertyBufferFrameSize, kOutput)), GetParam().applied);
    // Notices wait in the scheduler even though the value has already changed; without this call
    // the counts would be read before delivery.
    scheduler_.runDue();
    // The device starts at 512, so a set that ends there changes nothing and must stay silent. The
    // comparison uses the applied value, because a clamped request can differ from what was asked.
    const std::size_t expected = GetParam().applied == 512 ? 0 : 1;
    EXPECT_EQ(log.count(d, kAudioDevicePropertyBufferFrameSize), expected);
    EXPECT_EQ(log.count(stream, kAudioDevicePropertyBufferFrameSize), expected);
}

INSTANTIATE_TEST_SUITE_P(Requests, BufferFrameSize,
                         ::testing::Values(FrameSizeCase{"below_range", 8, 15}, FrameSizeCase{"zero", 0, 15},
                                           FrameSizeCase{"inside", 128, 128}, FrameSizeCase{"above_range", 9999, 4096},
                                           FrameSizeCase{"unchanged", 512, 512}),
                         caseName<FrameSizeCase>);

// Buffer size belongs to the device as a whole, so setting it through the second output stream
// changes what the device reports.
TEST_F(Properties, StreamBufferSizeSetReachesTheDevice) {
    const AudioObjectID stream = list<AudioObjectID>(usb(), addr(kAudioDevicePropertyStreams, kOutput))[1];
    ASSERT_EQ(set(stream, addr(kAudioDevicePropertyBufferFrameSize, kOutput), UInt32{1024}), kAudioHardwareNoError);
    EXPECT_EQ(value<UInt32>(usb(), addr(kAudioDevicePropertyBufferFrameSize)), 1024u);
}

// Ownership goes by the calling process. The owner may take the device and give it back with -1,
// but once another process holds it, this one can neither take it nor release it.
TEST_F(Properties, HogModeBelongsToOneProcess) {
    const SInt32 me = static_cast<SInt32>(getpid());
    const auto hog = addr(kAudioDevicePropertyHogMode);
    ASSERT_EQ(set(speakers(), hog, me), kAudioHardwareNoError);
    EXPECT_EQ(value<SInt32>(speakers(), hog), me);
    EXPECT_EQ(set(speakers(), hog, SInt32{-1}), kAudioHardwareNoError);
    EXPECT_EQ(value<SInt32>(speakers(), hog), -1);
    {
        // Calls inside this block count as coming from process 4242. The closing brace restores
        // the real caller, while the ownership taken here remains.
        audioserver::ScopedCaller other(4242);  // another process takes it
        ASSERT_EQ(set(speakers(), hog, SInt32{4242}), kAudioHardwareNoError);
    }
    EXPECT_EQ(set(speakers(), hog, me), kAudioDevicePermissionsError);
    EXPECT_EQ(set(speakers(), hog, SInt32{-1}), kAudioDevicePermissionsError);
    // The device is held by 4242 at this point, yet the answer is an illegal operation and not a
    // permissions error. Naming a third process is wrong whoever owns the device.
    EXPECT_EQ(set(speakers(), hog, SInt32{4243}), kAudioHardwareIllegalOperationError);  // not for someone else
    EXPECT_EQ(value<SInt32>(speakers(), hog), 4242);
}

// The owner comes straight from the device description, with no set call and no such caller
// involved. That lets a scenario begin with a device already held by someone else.
TEST_F(Properties, ScenarioCanStartWithAForeignHogOwner) {
    audioserver::RealDeviceSpec spec;
    spec.key = spec.uid = "held";
    spec.name = "Held Device";
    spec.hogPid = 31337;
    const AudioObjectID d = system_.addRealDevice(spec);
    EXPECT_EQ(value<SInt32>(d, addr(kAudioDevicePropertyHogMode)), 31337);
}

// The card lists sources 1 and 2 and starts on 1. The refused 9 must not cause a notice, so the
// single one counted belongs to the change to 2.
TEST_F(Properties, ClockSourceSetAcceptsOnlyListedSources) {
    ListenerLog log;
    log.listen(usb(), addr(kAudioDevicePropertyClockSource));
    EXPECT_EQ(set(usb(), addr(kAudioDevicePropertyClockSource), UInt32{9}), kAudioHardwareIllegalOperationError);
    ASSERT_EQ(set(usb(), addr(kAudioDevicePropertyClockSource), UInt32{2}), kAudioHardwareNoError);
    scheduler_.runDue();
    EXPECT_EQ(value<UInt32>(usb(), addr(kAudioDevicePropertyClockSource)), 2u);
    EXPECT_EQ(log.count(usb(), kAudioDevicePropertyClockSource), 1u);
}

// One real change is followed by a repeat and three refusals, all before the scheduler runs. The
// final count of 1 therefore covers them together, and the default must still be the USB card.
TEST_F(Properties, DefaultOutputSetNotifiesAndRefusesWhatCannotPlay) {
    ListenerLog log;
    const auto dOut = addr(kAudioHardwarePropertyDefaultOutputDevice);
    log.listen(kAudioObjectSystemObject, dOut);
    ASSERT_EQ(set(kAudioObjectSystemObject, dOut, usb()), kAudioHardwareNoError);
    EXPECT_EQ(set(kAudioObjectSystemObject, dOut, usb()), kAudioHardwareNoError);  // unchanged: no second notice
    EXPECT_EQ(set(kAudioObjectSystemObject, dOut, AudioObjectID{0x7777}), kAudioHardwareBadDeviceError);
    EXPECT_EQ(set(kAudioObjectSystemObject, dOut, AudioObjectID{0}), kAudioHardwareBadDeviceError);
    audioserver::RealDeviceSpec mic;
    mic.key = mic.uid = "mic";
    mic.name = "Microphone";
    // With no output buffers and one single-channel input, the device exists but can't play. It is
    // refused as an illegal operation, while an ID that names no device gives a bad device status.
    mic.outputBuffers = {};
    mic.inputBuffers = {1};
    const AudioObjectID micId = system_.addRealDevice(mic);
    EXPECT_EQ(set(kAudioObjectSystemObject, dOut, micId), kAudioHardwareIllegalOperationError);
    scheduler_.runDue();
    EXPECT_EQ(value<AudioObjectID>(kAudioObjectSystemObject, dOut), usb());
    EXPECT_EQ(log.count(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice), 1u);
}

// Whether a property can be set and whether it exists are separate questions: the UID exists but
// is read-only, while volume is absent altogether.
TEST_F(Properties, SettableAndHasAnswerFromTheTable) {
    Boolean settable = 2;
    const auto rate = addr(kAudioDevicePropertyNominalSampleRate);
    ASSERT_EQ(AudioObjectIsPropertySettable(speakers(), &rate, &settable), kAudioHardwareNoError);
    EXPECT_TRUE(settable);
    const auto uid = addr(kAudioDevicePropertyDeviceUID);
    // The variable still holds true from the rate query, so reading false below proves this call
    // wrote its answer.
    ASSERT_EQ(AudioObjectIsPropertySettable(speakers(), &uid, &settable), kAudioHardwareNoError);
    EXPECT_FALSE(settable);
    const auto volume = addr(kAudioDevicePropertyVolumeScalar, kOutput);
    EXPECT_FALSE(AudioObjectHasProperty(speakers(), &volume));  // real cards keep their own volume
}

}  // namespace
