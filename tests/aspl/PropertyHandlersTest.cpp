// The kit's property handlers, reached the way the server reaches them: through the driver's
// table by object ID.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "platform/coreaudio/cf/CFString.h"
#include "platform/coreaudio/cf/CFURL.h"
#include "tests/aspl/support/KitTree.h"
#include "tests/support/CaseName.h"

namespace {

using coreaudio::fourCC;

// Names an object by its role. The case table is built before any tree exists, so it can't contain
// the IDs themselves.
enum class Target { Plugin, Device, Output, Input, Volume, Mute, Unknown };

// Looks the role up in the tree of the running test, since IDs belong to the objects made for that
// test.
AudioObjectID idOf(const testsupport::KitTree& t, Target target) {
    switch (target) {
        case Target::Plugin: return aspl::kPlugInObjectID;
        case Target::Device: return t.device->GetID();
        case Target::Output: return t.output->GetID();
        case Target::Input: return t.input->GetID();
        case Target::Volume: return t.volume->GetID();
        case Target::Mute: return t.mute->GetID();
        case Target::Unknown: return 999;
    }
    // Reached only for a value outside the enum; 0 is kAudioObjectUnknown.
    return 0;
}

using IDs = std::vector<Target>;
using Expected = std::variant<std::monostate, UInt32, Float32, Float64, IDs>;

// One property read and its expected outcome. `capacity` is the buffer size announced to the
// driver, which may be too small on purpose, and `status` is what the read must return.
struct ReadCase {
    const char* what;
    Target target;
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    UInt32 capacity;
    OSStatus status;
    // The alternative held sets the type and so the exact byte count expected, not just the value.
    // Cases that expect an error leave it empty.
    Expected value;
};
TESTSUPPORT_PRINTS_AS_WHAT(ReadCase)

constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;
constexpr AudioObjectPropertyScope kIn = kAudioObjectPropertyScopeInput;

// Builds a new tree for each case, so no case sees the state left by another.
class KitRead : public ::testing::TestWithParam<ReadCase> {
protected:
    testsupport::KitTree tree;
};

TEST_P(KitRead, AnswersThroughTheTable) {
    const ReadCase& c = GetParam();
    const AudioObjectID id = idOf(tree, c.target);
    const AudioObjectPropertyAddress address{c.selector, c.scope, kAudioObjectPropertyElementMain};
    // Eight spare bytes follow the announced capacity, so there is a marker byte to look at even
    // when the answer fills the buffer completely.
    std::vector<std::uint8_t> buffer(c.capacity + 8, 0xEE);
    UInt32 written = 0;
    const OSStatus status =
        tree.table->GetPropertyData(tree.table->self, id, 0, &address, 0, nullptr, c.capacity, &written, buffer.data());
    ASSERT_EQ(status, c.status) << coreaudio::fourCCString(static_cast<UInt32>(status));
    // A failed read has no value to compare, and the size and presence checks below apply only to
    // properties that exist.
    if (status != kAudioHardwareNoError) return;
    ASSERT_LE(written, c.capacity);
    // Looks at the first byte after the reported end. In the 7-byte stream list case 4 bytes are
    // reported, so buffer[4] must still be the marker.
    EXPECT_EQ(buffer[written], 0xEE) << "wrote past what it reported";

    // The size query and HasProperty get the same address, so the three entries must agree on
    // which properties exist.
    UInt32 sized = 0;
    ASSERT_EQ(tree.table->GetPropertyDataSize(tree.table->self, id, 0, &address, 0, nullptr, &sized), kAudioHardwareNoError);
    EXPECT_TRUE(tree.table->HasProperty(tree.table->self, id, 0, &address));

    std::visit(
        [&](const auto& expected) {
            using T = std::decay_t<decltype(expected)>;
            if constexpr (std::is_same_v<T, IDs>) {
                std::vector<AudioObjectID> want;
                // Turns the roles into this tree's IDs, keeping their order, which the comparison
                // below checks too.
                for (Target t : expected) want.push_back(idOf(tree, t));
                std::vector<AudioObjectID> got(written / sizeof(AudioObjectID));
                std::memcpy(got.data(), buffer.data(), written);
                EXPECT_EQ(got, want);
                // The size query answers the whole list, which a short buffer cuts to whole entries.
                if (c.capacity >= sized) {
                    // For the list cut short at 7 bytes, `sized` is 8 and `written` is 4, so this
                    // check is left out; with 64 bytes of room the two must match.
                    EXPECT_EQ(sized, written);
                }
            } else if constexpr (!std::is_same_v<T, std::monostate>) {
                // Catches an answer of the wrong width, such as 4 bytes where a Float64 needs 8;
                // it must pass before the copy below.
                ASSERT_EQ(written, sizeof(T));
                EXPECT_EQ(sized, sizeof(T));
                T got{};
                // Copied out because a byte buffer may not be aligned for T.
                std::memcpy(&got, buffer.data(), sizeof(T));
                EXPECT_EQ(got, expected);
            }
        },
        c.value);
}

// A capacity of 64 leaves ample room for the ID lists, while 7 holds one 4-byte ID and a useless
// remainder. An owner that is not known in advance is written as a list of one, since a single ID
// has the same bytes. A scalar does not get cut like a list: 3 bytes for a 4-byte latency is an
// error.
INSTANTIATE_TEST_SUITE_P(
    Kit, KitRead,
    ::testing::Values(
        ReadCase{"device_class", Target::Device, kAudioObjectPropertyClass, kGlobal, 4, 0, UInt32{kAudioDeviceClassID}},
        ReadCase{"device_owner_is_the_plugin", Target::Device, kAudioObjectPropertyOwner, kGlobal, 4, 0, UInt32{1}},
        ReadCase{"device_latency", Target::Device, kAudioDevicePropertyLatency, kOut, 4, 0, UInt32{11}},
        ReadCase{"device_safety_offset", Target::Device, kAudioDevicePropertySafetyOffset, kOut, 4, 0, UInt32{22}},
        ReadCase{"device_rate", Target::Device, kAudioDevicePropertyNominalSampleRate, kGlobal, 8, 0, Float64{48000}},
        ReadCase{"device_not_running", Target::Device, kAudioDevicePropertyDeviceIsRunning, kGlobal, 4, 0, UInt32{0}},
        ReadCase{"device_transport_virtual", Target::Device, kAudioDevicePropertyTransportType, kGlobal, 4, 0,
                 UInt32{fourCC("virt")}},
        ReadCase{"device_period_defaults_to_a_second", Target::Device, aspl::kPropertyZeroTimeStampPeriod, kGlobal, 4, 0,
                 UInt32{48000}},
        ReadCase{"streams_global_scope_lists_both", Target::Device, kAudioDevicePropertyStreams, kGlobal, 64, 0,
                 IDs{Target::Output, Target::Input}},
        ReadCase{"streams_output_scope", Target::Device, kAudioDevicePropertyStreams, kOut, 64, 0, IDs{Target::Output}},
        ReadCase{"streams_input_scope", Target::Device, kAudioDevicePropertyStreams, kIn, 64, 0, IDs{Target::Input}},
        ReadCase{"streams_list_cut_to_whole_entries", Target::Device, kAudioDevicePropertyStreams, kGlobal, 7, 0,
                 IDs{Target::Output}},
        ReadCase{"controls", Target::Device, aspl::kPropertyControlList, kGlobal, 64, 0, IDs{Target::Volume, Target::Mute}},
        ReadCase{"owned_objects", Target::Device, aspl::kPropertyOwnedObjects, kGlobal, 64, 0,
                 IDs{Target::Output, Target::Input, Target::Volume, Target::Mute}},
        ReadCase{"device_volume_output", Target::Device, kAudioDevicePropertyVolumeScalar, kOut, 4, 0, Float32{1.0f}},
        ReadCase{"device_volume_input_has_no_control", Target::Device, kAudioDevicePropertyVolumeScalar, kIn, 4,
                 kAudioHardwareUnknownPropertyError, {}},
        ReadCase{"device_mute_output", Target::Device, kAudioDevicePropertyMute, kOut, 4, 0, UInt32{0}},
        ReadCase{"short_buffer", Target::Device, kAudioDevicePropertyLatency, kOut, 3, kAudioHardwareBadPropertySizeError,
                 {}},
        ReadCase{"unknown_selector", Target::Device, fourCC("zzzz"), kGlobal, 4, kAudioHardwareUnknownPropertyError, {}},
        ReadCase{"unknown_object", Target::Unknown, kAudioObjectPropertyClass, kGlobal, 4, kAudioHardwareBadObjectError,
                 {}},
        ReadCase{"output_stream_direction", Target::Output, kAudioStreamPropertyDirection, kGlobal, 4, 0, UInt32{0}},
        ReadCase{"input_stream_direction", Target::Input, kAudioStreamPropertyDirection, kGlobal, 4, 0, UInt32{1}},
        ReadCase{"stream_owner_is_the_device", Target::Output, kAudioObjectPropertyOwner, kGlobal, 4, 0,
                 IDs{Target::Device}},
        ReadCase{"stream_unknown_selector", Target::Output, fourCC("zzzz"), kGlobal, 4,
                 kAudioHardwareUnknownPropertyError, {}},
        ReadCase{"volume_scalar", Target::Volume, aspl::kPropertyLevelScalar, kGlobal, 4, 0, Float32{1.0f}},
        ReadCase{"volume_scope", Target::Volume, aspl::kPropertyControlScope, kGlobal, 4, 0, UInt32{kOut}},
        ReadCase{"volume_class", Target::Volume, kAudioObjectPropertyClass, kGlobal, 4, 0,
                 UInt32{aspl::kClassVolumeControl}},
        ReadCase{"mute_value", Target::Mute, aspl::kPropertyBooleanValue, kGlobal, 4, 0, UInt32{0}},
        ReadCase{"plugin_devices", Target::Plugin, kAudioHardwarePropertyDevices, kGlobal, 64, 0, IDs{Target::Device}},
        ReadCase{"plugin_class", Target::Plugin, kAudioObjectPropertyClass, kGlobal, 4, 0, UInt32{kAudioPlugInClassID}}),
    testsupport::caseName<ReadCase>);

// Serves the tests that a single read can't express: writes, strings, records of variable length
// and missing arguments. The two helpers go through the driver's table as well.
class KitProperties : public ::testing::Test {
protected:
    testsupport::KitTree tree;
    aspl::DriverInterface& t = *tree.table;

    // Returns "?" when the read fails or reports another size, so a comparison with the expected
    // text fails visibly.
    std::string readString(AudioObjectID id, AudioObjectPropertySelector selector) {
        const AudioObjectPropertyAddress a{selector, kGlobal, 0};
        CFStringRef s = nullptr;
        UInt32 size = 0;
        if (t.GetPropertyData(t.self, id, 0, &a, 0, nullptr, sizeof s, &size, &s) != 0 || size != sizeof s) return "?";
        std::string text = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
        // The reader owns the reference it was given and has to release it; the text has been
        // copied by now.
        CFRelease(s);
        return text;
    }
    // Passes the status back unchanged. The size is separate from the data so that a test can
    // announce a wrong one.
    OSStatus write(AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope,
                   const void* data, UInt32 size) {
        const AudioObjectPropertyAddress a{selector, scope, 0};
        return t.SetPropertyData(t.self, id, 0, &a, 0, nullptr, size, data);
    }
};

TEST_F(KitProperties, StringsAreNewObjectsWithTheDeviceIdentity) {
    const AudioObjectID d = tree.device->GetID();
    EXPECT_EQ(readString(d, kAudioObjectPropertyName), "Test Device");
    EXPECT_EQ(readString(d, kAudioObjectPropertyManufacturer), "Test Maker");
    EXPECT_EQ(readString(d, kAudioDevicePropertyDeviceUID), "uid-1");
    // The plug-in object answers the manufacturer property too, with the same text as its device.
    EXPECT_EQ(readString(aspl::kPlugInObjectID, kAudioObjectPropertyManufacturer), "Test Maker");
}

TEST_F(KitProperties, StreamConfigurationHasABufferPerStreamOfTheScope) {
    const AudioObjectID d = tree.device->GetID();
    // The expected channel count of each buffer, in order. The global scope lists the output
    // stream's 2 channels before the input stream's 1.
    struct Case {
        AudioObjectPropertyScope scope;
        std::vector<UInt32> channels;
    } cases[] = {{kOut, {2}}, {kIn, {1}}, {kGlobal, {2, 1}}};
    for (const Case& c : cases) {
        const AudioObjectPropertyAddress a{kAudioDevicePropertyStreamConfiguration, c.scope, 0};
        UInt32 size = 0;
        // The record grows with the number of streams, so its size has to be asked for before a
        // buffer is made.
        ASSERT_EQ(t.GetPropertyDataSize(t.self, d, 0, &a, 0, nullptr, &size), 0);
        std::vector<std::uint8_t> record(size);
        UInt32 written = 0;
        ASSERT_EQ(t.GetPropertyData(t.self, d, 0, &a, 0, nullptr, size, &written, record.data()), 0);
        ASSERT_EQ(written, size);
        const auto* list = reinterpret_cast<const AudioBufferList*>(record.data());
        ASSERT_EQ(list->mNumberBuffers, c.channels.size());
        for (std::size_t i = 0; i < c.channels.size(); ++i) EXPECT_EQ(list->mBuffers[i].mNumberChannels, c.channels[i]);
        // One byte too few is refused outright, unlike an ID list, which is cut to the entries
        // that fit: half a record would be of no use to the reader.
        EXPECT_EQ(t.GetPropertyData(t.self, d, 0, &a, 0, nullptr, size - 1, &written, record.data()),
                  kAudioHardwareBadPropertySizeError);
    }
}

TEST_F(KitProperties, MissingPointersAreRefused) {
    const AudioObjectID d = tree.device->GetID();
    const AudioObjectPropertyAddress a{kAudioDevicePropertyLatency, kGlobal, 0};
    UInt32 size = 0, value = 0;
    bool settable = false;
    // Has no status to return, so a missing address simply reads as no such property.
    EXPECT_FALSE(t.HasProperty(t.self, d, 0, nullptr));
    EXPECT_EQ(t.GetPropertyData(t.self, d, 0, nullptr, 0, nullptr, 4, &size, &value), kAudioHardwareBadObjectError);
    // From here on a single pointer is missing in each call, so the refusal can be traced to that
    // argument.
    EXPECT_EQ(t.GetPropertyData(t.self, d, 0, &a, 0, nullptr, 4, nullptr, &value), kAudioHardwareBadObjectError);
    EXPECT_EQ(t.GetPropertyData(t.self, d, 0, &a, 0, nullptr, 4, &size, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(t.GetPropertyDataSize(t.self, d, 0, &a, 0, nullptr, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(t.IsPropertySettable(t.self, d, 0, &a, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(t.SetPropertyData(t.self, d, 0, &a, 0, nullptr, 4, nullptr), kAudioHardwareBadObjectError);
    // All pointers are present this time; the same code now comes from the unknown object.
    EXPECT_EQ(t.IsPropertySettable(t.self, 999, 0, &a, &settable), kAudioHardwareBadObjectError);
}

TEST_F(KitProperties, SettableOnlyWhereAWriteIsTaken) {
    const AudioObjectID d = tree.device->GetID();
    // A status of 0 with `settable` false is a known property that can only be read, while an
    // unknown selector gives an error and no answer.
    struct Case {
        AudioObjectID id;
        AudioObjectPropertySelector selector;
        AudioObjectPropertyScope scope;
        OSStatus status;
        bool settable;
    } cases[] = {
        {d, kAudioDevicePropertyNominalSampleRate, kGlobal, 0, true},
        {d, kAudioDevicePropertyVolumeScalar, kOut, 0, true},
        {d, kAudioDevicePropertyMute, kOut, 0, true},
        {d, kAudioDevicePropertyLatency, kGlobal, 0, false},
        {d, fourCC("zzzz"), kGlobal, kAudioHardwareUnknownPropertyError, false},
        {tree.output->GetID(), kAudioStreamPropertyPhysicalFormat, kGlobal, 0, true},
        {tree.output->GetID(), kAudioStreamPropertyDirection, kGlobal, 0, false},
        {tree.volume->GetID(), aspl::kPropertyLevelScalar, kGlobal, 0, true},
        {tree.mute->GetID(), aspl::kPropertyBooleanValue, kGlobal, 0, true},
    };
    for (const Case& c : cases) {
        const AudioObjectPropertyAddress a{c.selector, c.scope, 0};
        // Starts as the opposite of the expected answer, so a result that was not written is
        // noticed.
        bool settable = !c.settable;
        EXPECT_EQ(t.IsPropertySettable(t.self, c.id, 0, &a, &settable), c.status) << coreaudio::fourCCString(c.selector);
        // After an error the entry has given no answer, so the flag is not compared.
        if (c.status == 0) {
            EXPECT_EQ(settable, c.settable) << coreaudio::fourCCString(c.selector);
        }
    }
}

TEST_F(KitProperties, VolumeWritesStoreClampAndNotify) {
    const AudioObjectID d = tree.device->GetID();
    // The cases run in order on one control. NaN must leave the stored value alone, and that is 0
    // because the write of -1 just before it was clamped to 0.
    struct Case {
        Float32 write;
        OSStatus status;
        Float32 stored;
    } cases[] = {{0.25f, 0, 0.25f}, {2.0f, 0, 1.0f}, {-1.0f, 0, 0.0f}, {NAN, kAudioHardwareIllegalOperationError, 0.0f}};
    for (const Case& c : cases) {
        // Clears earlier notices, so the counts below belong to this write alone.
        tree.host.clear();
        EXPECT_EQ(write(d, kAudioDevicePropertyVolumeScalar, kOut, &c.write, sizeof c.write), c.status);
        EXPECT_EQ(tree.volume->GetScalarValue(), c.stored);
        if (c.status == 0) {
            // One write is announced twice, on the control and on the device, because the same
            // volume can be read through either object.
            EXPECT_EQ(tree.host.count(tree.volume->GetID(), aspl::kPropertyLevelScalar), 1u);
            EXPECT_EQ(tree.host.count(d, kAudioDevicePropertyVolumeScalar), 1u);
        }
    }
    // A Float64 is 8 bytes where the property takes a 4-byte Float32, so the size alone gives it
    // away.
    const Float64 wrongSize = 0.5;
    EXPECT_EQ(write(d, kAudioDevicePropertyVolumeScalar, kOut, &wrongSize, sizeof wrongSize),
              kAudioHardwareBadPropertySizeError);
    const Float32 minus6 = -6.0f;
    EXPECT_EQ(write(tree.volume->GetID(), aspl::kPropertyLevelDecibels, kGlobal, &minus6, sizeof minus6), 0);
    // -6 dB is 10^(-6/20), about 0.501, so a write in decibels is stored as the matching scalar.
    EXPECT_NEAR(tree.volume->GetScalarValue(), 0.501f, 0.001f);
    EXPECT_NEAR(tree.volume->GetDecibelValue(), -6.0f, 1e-4f);
}

TEST_F(KitProperties, MuteWritesStoreAndNotifyOnChangeOnly) {
    const AudioObjectID d = tree.device->GetID();
    // 7 stands for any non-zero value, which counts as muted.
    const UInt32 on = 7, off = 0;
    EXPECT_EQ(write(d, kAudioDevicePropertyMute, kOut, &on, sizeof on), 0);
    EXPECT_TRUE(tree.mute->GetMuted());
    // Writes the state it already has, this time through the control itself, so there must be no
    // second notice on the device.
    EXPECT_EQ(write(tree.mute->GetID(), aspl::kPropertyBooleanValue, kGlobal, &on, sizeof on), 0);
    EXPECT_EQ(tree.host.count(d, kAudioDevicePropertyMute), 1u) << "an unchanged value was announced";
    EXPECT_EQ(write(d, kAudioDevicePropertyMute, kOut, &off, sizeof off), 0);
    EXPECT_FALSE(tree.mute->GetMuted());
}

TEST_F(KitProperties, ReadOnlyPropertiesRefuseWrites) {
    const UInt32 value = 5;
    // A known property that can't be written and a selector the device doesn't know give different
    // errors.
    EXPECT_EQ(write(tree.device->GetID(), kAudioDevicePropertyLatency, kGlobal, &value, sizeof value),
              kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(write(tree.device->GetID(), fourCC("zzzz"), kGlobal, &value, sizeof value),
              kAudioHardwareUnknownPropertyError);
    // Still 11 and not 5, so the refused write left the value alone.
    EXPECT_EQ(tree.device->GetLatency(), 11u);
}

TEST_F(KitProperties, StreamFormatWriteMustBeOfferedAtTheDeviceRate) {
    const AudioObjectID s = tree.output->GetID();
    AudioStreamBasicDescription format = tree.output->GetPhysicalFormat();
    // Writing back the format the stream already has is accepted.
    EXPECT_EQ(write(s, kAudioStreamPropertyPhysicalFormat, kGlobal, &format, sizeof format), 0);
    AudioStreamBasicDescription mono = format;
    // Only the channel count differs, which is enough for the format to match none on offer.
    mono.mChannelsPerFrame = 1;
    EXPECT_EQ(write(s, kAudioStreamPropertyPhysicalFormat, kGlobal, &mono, sizeof mono),
              kAudioDeviceUnsupportedFormatError);
    // One byte short of the full description, so the size check has to refuse it before the format
    // is looked at.
    EXPECT_EQ(write(s, kAudioStreamPropertyPhysicalFormat, kGlobal, &format, sizeof format - 1),
              kAudioHardwareBadPropertySizeError);
    tree.output->SetAvailablePhysicalFormatsAsync(
        {{format, {48000, 48000}}, {[&] { auto f = format; f.mSampleRate = 44100; return f; }(), {44100, 44100}}});
    // Keeps the current layout and changes only the rate, to 44100, while the device runs at
    // 48000.
    AudioStreamBasicDescription other = format;
    other.mSampleRate = 44100;
    EXPECT_EQ(write(s, kAudioStreamPropertyPhysicalFormat, kGlobal, &other, sizeof other),
              kAudioDeviceUnsupportedFormatError)
        << "a stream took a rate its device does not run at";
}

TEST_F(KitProperties, PluginTranslatesAUIDToItsDevice) {
    const AudioObjectPropertyAddress a{aspl::kPropertyTranslateUIDToDevice, kGlobal, 0};
    // A UID that matches no device is not an error: the read succeeds and answers
    // kAudioObjectUnknown.
    struct Case {
        const char* uid;
        AudioObjectID expected;
    } cases[] = {{"uid-1", tree.device->GetID()}, {"someone-else", kAudioObjectUnknown}};
    for (const Case& c : cases) {
        CFStringRef uid = CFStringCreateWithCString(nullptr, c.uid, kCFStringEncodingUTF8);
        // Neither of the expected answers, so a read that leaves the result untouched is caught.
        AudioObjectID found = 12345;
        UInt32 size = 0;
        // The UID to look up travels as the qualifier, so the size given is that of the string
        // reference, not of its text.
        EXPECT_EQ(t.GetPropertyData(t.self, 1, 0, &a, sizeof uid, &uid, sizeof found, &size, &found), 0);
        EXPECT_EQ(found, c.expected) << c.uid;
        // Two bytes can't hold a string reference, so the qualifier is refused before it is used.
        EXPECT_EQ(t.GetPropertyData(t.self, 1, 0, &a, 2, &uid, sizeof found, &size, &found),
                  kAudioHardwareBadPropertySizeError);
        // Created by this test, which therefore has to release it.
        CFRelease(uid);
    }
}

TEST(KitIcon, DeviceWithAnIconPathAnswersItsURL) {
    // The devices are made without a driver tree and are called directly, so the two can differ in
    // their icon path alone.
    auto context = std::make_shared<aspl::Context>();
    aspl::DeviceParameters withIcon;
    withIcon.IconPath = "/tmp/icon.icns";
    aspl::Device device(context, withIcon);
    aspl::Device plain(context, {});
    const AudioObjectPropertyAddress a{kAudioDevicePropertyIcon, kGlobal, 0};
    CFURLRef url = nullptr;
    UInt32 size = 0;
    // Without a path the property does not exist at all, rather than answering an empty URL.
    EXPECT_FALSE(plain.HasProperty(plain.GetID(), 0, &a));
    ASSERT_EQ(device.GetPropertyData(device.GetID(), 0, &a, 0, nullptr, sizeof url, &size, &url), 0);
    char path[256] = {};
    // Turning the URL back into a path lets the result be compared with the text that went in.
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path));
    EXPECT_STREQ(path, "/tmp/icon.icns");
    // The URL, like the strings above, is a reference the reader owns.
    CFRelease(url);
}

}  // namespace
