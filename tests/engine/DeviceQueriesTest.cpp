// The device queries against a scripted hardware backend: the device list and its filters, the
// four own-device tests, the scalar queries and the rate list.

#include <cstdint>
#include <string>
#include <vector>

#include "app/engine/DeviceQueries.h"
#include "app/engine/SettingsApi.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/FakeAudioHardware.h"
#include "tests/engine/support/PluginSide.h"

namespace {

using enginetest::EngineTest;
using enginetest::FakeAudioHardware;
using enginetest::FakeDevice;
using enginetest::PluginSide;
using enginetest::PrintTo;

// A std::string, so that a case can append to it. kOwnCases is initialised from it at start-up,
// and within one file that happens in order of definition, so it has to stay above that table.
const std::string kOwnUID(rt::kVirtualDeviceUID);

class HardwareTest : public EngineTest {
protected:
    // Starts without devices. Each test fills the list after the backend is installed, and the
    // queries see the change because backend_ refers to this object.
    FakeAudioHardware hw_;
    coreaudio::ScopedBackend backend_{hw_};
};

// Device IDs start above 1, the system object's.
FakeDevice device(AudioObjectID id, std::optional<std::string> name, std::optional<std::string> uid,
                  std::vector<UInt32> outputBuffers, std::optional<UInt32> transport = kAudioDeviceTransportTypeBuiltIn) {
    // An empty optional stands for a property that cannot be read, which is not the same as an
    // empty name. An empty buffer list makes a device without output.
    FakeDevice d;
    d.id = id;
    d.name = std::move(name);
    d.uid = std::move(uid);
    d.outputBuffers = std::move(outputBuffers);
    d.transport = transport;
    return d;
}

// --- the device list ---

std::vector<FakeDevice> listWorld() {
    // 14 has no output, 15 has an empty name and 18 a name that cannot be read, so no combination
    // of flags lists them. 17 contains the own name but does not begin with it, and so counts as
    // someone else's device.
    return {
        device(11, "Built-in Speakers", "BuiltIn", {2}),
        device(12, "QuorraToneRT", kOwnUID, {2}, kAudioDeviceTransportTypeVirtual),
        device(13, "Loopback Cable", "LOOP", {2}, kAudioDeviceTransportTypeVirtual),
        device(14, "USB Microphone", "MIC", {}),
        device(15, "", "EMPTY", {2}),
        device(16, "QuorraTone Legacy", "OTHER", {2}, kAudioDeviceTransportTypeVirtual),
        device(17, "My QuorraToneRT Copy", "COPY", {2}),
        device(18, std::nullopt, "NONAME", {2}),
        device(19, "Headphones", std::nullopt, {1, 1}, std::nullopt),
    };
}

// The expected IDs are in the order of the device list, since the test compares the vectors
// element by element.
struct ListCase {
    const char* label;
    bool includeOwn;
    bool includeVirtualTransport;
    std::vector<AudioObjectID> expected;
};

class DeviceListTest : public HardwareTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceListTest, ListsNamedOutputDevicesThroughBothFilters) {
    hw_.devices = listWorld();
    const auto listed = GetOutputDevices(GetParam().includeOwn, GetParam().includeVirtualTransport);
    std::vector<AudioObjectID> ids;
    for (const auto& d : listed) {
        ids.push_back(d.id);
        EXPECT_FALSE(d.name.empty()) << d.id;
    }
    EXPECT_EQ(ids, GetParam().expected);
}

// 13 is a virtual-transport device of someone else; 12 and 16 are own (by UID, by name prefix)
// and never subject to the transport test; 19's transport cannot be read, so it stays.
INSTANTIATE_TEST_SUITE_P(Flags, DeviceListTest,
                         ::testing::Values(ListCase{"NeitherOwnNorVirtual", false, false, {11, 17, 19}},
                                           ListCase{"VirtualTransport", false, true, {11, 13, 17, 19}},
                                           ListCase{"Own", true, false, {11, 12, 16, 17, 19}},
                                           ListCase{"OwnAndVirtualTransport", true, true, {11, 12, 13, 16, 17, 19}}),
                         enginetest::ByLabel{});

TEST_F(HardwareTest, ListedRecordsCarryNameAndUid) {
    hw_.devices = listWorld();
    const auto listed = GetOutputDevices(true, true);
    // Of the nine devices 11, 12, 13, 16, 17 and 19 remain, so index 1 is the own device 12 and
    // index 5 is 19. The count is asserted first because the lines below index into the result.
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_EQ(listed[0].name, "Built-in Speakers");
    EXPECT_EQ(listed[0].uid, "BuiltIn");
    EXPECT_EQ(listed[1].uid, kOwnUID);
    EXPECT_EQ(listed[5].name, "Headphones");
    EXPECT_EQ(listed[5].uid, "");  // a UID that cannot be read is kept empty
}

TEST_F(HardwareTest, FailingDeviceListGivesNothing) {
    hw_.devices = listWorld();
    // The devices are there but the list cannot be read, and the queries answer as they would for
    // an empty list.
    hw_.deviceListFails = true;
    EXPECT_TRUE(GetAllDeviceIDs().empty());
    EXPECT_TRUE(GetOutputDevices(true, true).empty());
    EXPECT_EQ(FindRTVirtualAudioDevice(), 0u);
}

// --- the own-device tests ---

struct OwnCase {
    const char* label;
    std::vector<FakeDevice> devices;
    AudioObjectID publishedVirtualDevice;  // in the block; 0: no block
    // The three searches differ in what they accept. The first does not need an output, the second
    // and third do, and the third alone falls back to the device published in the block.
    AudioObjectID audioDevice;             // FindRTVirtualAudioDevice
    AudioObjectID outputID;                // FindRTVirtualOutputID
    AudioObjectID resolved;                // ResolveRTVirtualDeviceID
};

class OwnDeviceTest : public HardwareTest, public ::testing::WithParamInterface<OwnCase> {};

TEST_P(OwnDeviceTest, EachTestFindsTheDeviceItIsMeantTo) {
    const OwnCase& c = GetParam();
    hw_.devices = c.devices;
    // Without a PluginSide there is no block, so rows with 0 test the searches on the device list
    // alone.
    std::unique_ptr<PluginSide> plugin;
    if (c.publishedVirtualDevice != 0) {
        plugin = std::make_unique<PluginSide>();
        rt::store(plugin->stats().virtualDeviceId, c.publishedVirtualDevice);
    }
    EXPECT_EQ(FindRTVirtualAudioDevice(), c.audioDevice);
    EXPECT_EQ(FindRTVirtualOutputID(), c.outputID);
    EXPECT_EQ(ResolveRTVirtualDeviceID(), c.resolved);
}

// The two rows with a published device differ only in its output buffers: with one,
// ResolveRTVirtualDeviceID gives 35, without one it gives 0. In the last row neither name helps,
// and the own UID with one more character does not count as a match.
const OwnCase kOwnCases[] = {
    {"ByUidAndName",
     {device(31, "Built-in Speakers", "BuiltIn", {2}), device(32, "QuorraToneRT", kOwnUID, {2})}, 0, 32, 32, 32},
    // The UID holder has no output: the first test takes it, the others pass over it; a name
    // that only contains the device name is enough for the first and third, not the second.
    {"UidWithoutOutputNameInside",
     {device(31, "Ghost", kOwnUID, {}), device(32, "My QuorraToneRT Copy", "COPY", {2}),
      device(33, "QuorraToneRT Out", "OUT", {2})},
     0, 31, 33, 32},
    {"NameOnlyWithoutOutput", {device(31, "Built-in", "B", {2}), device(32, "QuorraToneRT", "X", {})}, 0, 32, 0, 0},
    {"FallsBackToThePublishedDevice", {device(31, "Built-in", "B", {2}), device(35, "Aux", "A", {2})}, 35, 0, 0, 35},
    {"PublishedDeviceWithoutOutput", {device(31, "Built-in", "B", {2}), device(35, "Aux", "A", {})}, 35, 0, 0, 0},
    {"UidMustMatchExactly",
     {device(31, "Speakers", "6f3a8c21-94d7-4b5e-a0c3-7e19d2b84f56", {2}), device(32, "Other", kOwnUID + "0", {2})}, 0, 0,
     0, 0},
};

INSTANTIATE_TEST_SUITE_P(Worlds, OwnDeviceTest, ::testing::ValuesIn(kOwnCases), enginetest::ByLabel{});

// --- scalar queries ---

TEST_F(HardwareTest, ScalarQueriesReadTheirScopeAndFailToTheirEmptyValue) {
    // Two output buffers of 2 and 6 channels. Its rate is set for the global scope alone at first,
    // so the first rate query has to fall back to it.
    FakeDevice speakers = device(3, "Speakers", "S", {2, 6});
    speakers.latency = 24;
    speakers.safety = 16;
    speakers.globalRate = 44100.0;
    FakeDevice bare = device(4, "Bare", "B", {});
    hw_.devices = {speakers, bare};
    hw_.defaultOutput = 3;

    EXPECT_EQ(GetOutputChannels(3), 8u);  // all buffers together
    EXPECT_EQ(GetOutputChannels(4), 0u);
    // No device has ID 99, and the answer is the same 0 as for a device without output.
    EXPECT_EQ(GetOutputChannels(99), 0u);
    EXPECT_EQ(GetDeviceLatencyFrames(3), 24u);
    EXPECT_EQ(GetDeviceSafetyOffsetFrames(3), 16u);
    EXPECT_EQ(GetDeviceLatencyFrames(4), 0u);
    EXPECT_EQ(GetDeviceSafetyOffsetFrames(0), 0u);
    EXPECT_EQ(GetDeviceNominalSampleRate(3), 44100.0);  // global scope when the output scope has none
    EXPECT_EQ(GetDeviceNominalSampleRate(4), 0.0);
    EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), 3u);
    EXPECT_EQ(GetDeviceName(99), "");
    EXPECT_EQ(GetDeviceUIDByID(3), "S");

    // hw_ holds its own copy of `speakers`, so the change has to go through the list. Both scopes
    // now have a rate, and 96000 must win over 44100.
    hw_.devices[0].outputRate = 96000.0;
    EXPECT_EQ(GetDeviceNominalSampleRate(3), 96000.0);  // the output scope first
    hw_.defaultOutput.reset();
    EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), 0u);
    // The failed queries above, for unknown IDs and for properties without a value, leave no line
    // in the log.
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(HardwareTest, QueriesFailQuietlyWithoutAnAudioSystem) {
    hw_.devices = {device(3, "Speakers", "S", {2})};
    coreaudio::setBackend(nullptr);
    EXPECT_TRUE(GetAllDeviceIDs().empty());
    EXPECT_EQ(GetCurrentDefaultOutputDeviceID(), 0u);
    EXPECT_EQ(GetOutputChannels(3), 0u);
    // Puts back what the fixture had installed, so that the teardown meets the same state as in
    // the other tests.
    coreaudio::setBackend(&hw_);
}

TEST_F(HardwareTest, NamesArriveAsUtf8) {
    // Holds sequences of two, three and four bytes. The four-byte one is a surrogate pair in
    // UTF-16, so a conversion that handles single units alone would damage it.
    hw_.devices = {device(3, "Caf\xC3\xA9 \xE2\x99\xAB Speakers \xF0\x9F\x94\x8A", "U", {2})};
    EXPECT_EQ(GetDeviceName(3), "Caf\xC3\xA9 \xE2\x99\xAB Speakers \xF0\x9F\x94\x8A");
}

// --- the rate list ---

struct RatesCase {
    const char* label;
    // Joins the list rounded to a whole number: 44056.7 appears as 44057. Empty when the device
    // reports no current rate.
    std::optional<Float64> currentRate;
    std::vector<AudioValueRange> outputRanges;
    // Read when the output scope has no ranges. With ranges in both scopes, the global ones add
    // nothing.
    std::vector<AudioValueRange> globalRanges;
    std::vector<UInt32> expected;
};

class RatesTest : public HardwareTest, public ::testing::WithParamInterface<RatesCase> {};

TEST_P(RatesTest, CombinesCurrentRateAndRanges) {
    FakeDevice d = device(7, "Interface", "I", {2});
    d.outputRate = GetParam().currentRate;
    d.outputRanges = GetParam().outputRanges;
    d.globalRanges = GetParam().globalRanges;
    hw_.devices = {d};
    EXPECT_EQ(GetAvailableNominalSampleRates(7), GetParam().expected);
    // The log line ends in a space after the last rate, as in "Device 7: 32000 48000 96000 ". With
    // no rates the prefix alone is logged, still exactly once.
    std::string listed;
    for (UInt32 r : GetParam().expected) listed += std::to_string(r) + " ";
    EXPECT_EQ(log_.count("[QuorraTone] Supported Rates for Device 7: " + listed), 1u);
}

// A range with equal bounds gives that very rate, even an uncommon one such as 22050 or 32000. A
// wide range gives the common rates inside it, so 44000..50000 becomes 44100 and 48000. In
// SeveralSingleRates the current 47999.6 rounds to 48000 and merges with the range of that value,
// and the result is sorted although the ranges are not.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RatesTest,
    ::testing::Values(RatesCase{"SingleRate", 48000.0, {{48000, 48000}}, {}, {48000}},
                      RatesCase{"WideRangeTakesCommonRates", 48000.0, {{44100, 96000}}, {}, {44100, 48000, 88200, 96000}},
                      RatesCase{"CurrentRateOutsideTheCommonOnes", 44056.7, {{44100, 96000}}, {},
                                {44057, 44100, 48000, 88200, 96000}},
                      RatesCase{"BoundsIncluded", std::nullopt, {{88200, 192000}}, {}, {88200, 96000, 176400, 192000}},
                      RatesCase{"SeveralSingleRates", 47999.6, {{96000, 96000}, {48000, 48000}, {32000, 32000}}, {},
                                {32000, 48000, 96000}},
                      RatesCase{"GlobalScopeWhenOutputHasNone", std::nullopt, {}, {{22050, 22050}, {44000, 50000}},
                                {22050, 44100, 48000}},
                      RatesCase{"OutputScopeWins", std::nullopt, {{8000, 8000}}, {{44100, 44100}}, {8000}},
                      RatesCase{"NothingKnown", std::nullopt, {}, {}, {}}),
    enginetest::ByLabel{});

TEST_F(HardwareTest, DeviceZeroHasNoRates) {
    EXPECT_TRUE(GetAvailableNominalSampleRates(0).empty());
    // Device 0 is turned away before the log line that other devices get even when their list is
    // empty.
    EXPECT_TRUE(log_.lines().empty());
}

// --- the virtual device's buffer size ---

class VirtualBufferTest : public HardwareTest {
protected:
    void SetUp() override {
        HardwareTest::SetUp();
        // The own device comes last, because a later test drops it with pop_back(). The built-in
        // one shows that the size goes to the own device and not to whichever is first.
        hw_.devices = {device(41, "Built-in", "B", {2}), device(42, "QuorraToneRT", kOwnUID, {2})};
    }
};

TEST_F(VirtualBufferTest, SetsTheClampedSizeInAllThreeScopes) {
    PluginSide plugin;
    // 8 is below the smallest size, so 16 goes into the block and to the device alike.
    ASSERT_TRUE(QuorraToneRTSetVirtualBufferFrames(8));
    EXPECT_EQ(rt::load(plugin.stats().virtualBufferFramesTarget), 16u);
    EXPECT_EQ(rt::load(plugin.stats().resetGeneration), 1u);
    // Asserted and not just expected, as the loop below indexes three entries.
    ASSERT_EQ(hw_.bufferSizeSets.size(), 3u);
    const AudioObjectPropertyScope order[] = {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeInput,
                                              kAudioObjectPropertyScopeGlobal};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hw_.bufferSizeSets[i].device, 42u);
        EXPECT_EQ(hw_.bufferSizeSets[i].scope, order[i]);
        EXPECT_EQ(hw_.bufferSizeSets[i].frames, 16u);
    }
}

TEST_F(VirtualBufferTest, ZeroIsRefusedWithoutAnyWrite) {
    PluginSide plugin;
    // Zero is not raised to 16 like other small sizes. The call returns before it touches the
    // block or the device, and it posts no wake.
    EXPECT_FALSE(QuorraToneRTSetVirtualBufferFrames(0));
    EXPECT_EQ(rt::load(plugin.stats().resetGeneration), 0u);
    EXPECT_TRUE(hw_.bufferSizeSets.empty());
    EXPECT_EQ(plugin.controlWakePosts(), 0);
}

// `block` decides whether there is a block to write to, the next two whether the device can take
// the size. `expected` is true as soon as one of the two ways works.
struct BufferResultCase {
    const char* label;
    bool block;
    bool deviceSettable;
    bool ownDevicePresent;
    bool expected;
};

class VirtualBufferResultTest : public VirtualBufferTest, public ::testing::WithParamInterface<BufferResultCase> {};

TEST_P(VirtualBufferResultTest, TrueWhenTheWriteOrAnyPropertySetWorked) {
    const BufferResultCase& c = GetParam();
    std::unique_ptr<PluginSide> plugin;
    if (c.block) plugin = std::make_unique<PluginSide>();
    if (!c.ownDevicePresent) hw_.devices.pop_back();
    // Applied to each device left, so the outcome does not depend on which one the call picks.
    for (auto& d : hw_.devices) d.bufferSizeSettable = c.deviceSettable;
    EXPECT_EQ(QuorraToneRTSetVirtualBufferFrames(5000), c.expected);
    if (c.block) {
        // 5000 is above the largest size and is stored as 4096. The block gets its target even
        // when the device refuses the size or is absent.
        EXPECT_EQ(rt::load(plugin->stats().virtualBufferFramesTarget), 4096u);
    }
    if (c.ownDevicePresent && c.deviceSettable) {
        EXPECT_EQ(hw_.bufferSizeSets.size(), 3u);
    }
}

// DeviceOnly and the two BlockOnly rows each leave one way open and still expect success. The last
// two rows close both: no block, and a device that either refuses the size or is not there.
INSTANTIATE_TEST_SUITE_P(Outcomes, VirtualBufferResultTest,
                         ::testing::Values(BufferResultCase{"BlockAndDevice", true, true, true, true},
                                           BufferResultCase{"DeviceOnly", false, true, true, true},
                                           BufferResultCase{"BlockOnlyDeviceRefuses", true, false, true, true},
                                           BufferResultCase{"BlockOnlyNoDevice", true, true, false, true},
                                           BufferResultCase{"Neither", false, false, true, false},
                                           BufferResultCase{"NothingAtAll", false, true, false, false}),
                         enginetest::ByLabel{});

}  // namespace
