// The virtual device's property table: what each selector answers with no block, with a block of
// each layout version around the gates (9/10, 17/18, 25/26, 27/28), with given field values, and
// with buffers that are too small.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <unistd.h>
#include <optional>
#include <string>

#include "driver/device/MirroredStream.h"
#include "platform/coreaudio/cf/CFBundle.h"
#include "platform/coreaudio/cf/CFString.h"
#include "protocol/BoundedString.h"
#include "tests/device/support/DeviceFixture.h"
#include "tests/driver/support/LogCapture.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScratchDir.h"

namespace {

using coreaudio::fourCC;
constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;
constexpr AudioObjectPropertyScope kIn = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kAny = kAudioObjectPropertyScopeWildcard;
// The kit's own latency. Rows expect it wherever the block is absent or too old to supply one, so
// it has to stay different from the 300 that Fields publishes, or those rows could no longer tell
// the two sources apart.
constexpr std::uint32_t kLatencyParam = testsupport::DeviceFixture::kKitLatency;

// The fields a case puts into the block.
struct Fields {
    // No two defaults share a value, and none is 0 or 4096, so an answer taken from the wrong
    // field, a fallback or the upper bound fails the comparison.
    std::uint32_t latency = 300;
    std::uint32_t safety = 24;
    std::uint32_t clockDomain = 9;
    std::uint32_t clockSourceId = 5;
    std::uint32_t clockSourceKind = fourCC("ext ");
};

// One read and its expected outcome. When status is an error, value is never compared, so the
// short-buffer rows put 0 there as filler.
struct TableCase {
    const char* what;
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    std::optional<std::uint32_t> layout;  // none: no block
    Fields fields;
    // The byte count the read is told it may use. The buffer behind it is 16 bytes, so a row must
    // not claim more than that.
    UInt32 capacity;
    OSStatus status;
    std::uint32_t value;
    // Comes last and has a default, so rows that ask the device can leave it out; only a row that
    // asks the stream spells out true.
    bool onStream = false;
};
TESTSUPPORT_PRINTS_AS_WHAT(TableCase)

class PropertyTable : public testsupport::DeviceFixture, public ::testing::WithParamInterface<TableCase> {};

// Creates the block the row asks for, reads once through the fixture, then checks status, size,
// value and the bytes behind the value, in that order.
TEST_P(PropertyTable, Answers) {
    const TableCase& c = GetParam();
    if (c.layout) {
        // The fields below are stored whatever the layout version is. A layout 17 block therefore
        // does hold latency 300, and an answer other than 300 shows that the version gate decided,
        // not an empty field.
        RTDirectStats& s = createBlock(*c.layout);
        rt::store(s.outputLatency, c.fields.latency);
        rt::store(s.outputSafetyOffset, c.fields.safety);
        rt::store(s.clockDomain, c.fields.clockDomain);
        rt::store(s.clockSourceId, c.fields.clockSourceId);
        rt::store(s.clockSourceKind, c.fields.clockSourceKind);
    }
    // The filler makes stray writes visible: an answer is 4 bytes, so buffer[1] must still hold
    // 0xEEEEEEEE after a successful read.
    std::uint32_t buffer[4] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
    UInt32 written = 0;
    const AudioObjectID id = c.onStream ? stream->GetID() : dev();
    ASSERT_EQ(read(id, c.selector, c.scope, c.capacity, buffer, &written), c.status);
    // A refused read promises nothing about written or the buffer here, so the remaining checks
    // apply to successes only.
    if (c.status != kAudioHardwareNoError) return;
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(buffer[0], c.value);
    EXPECT_EQ(buffer[1], 0xEEEEEEEEu);
}

// Initialised by position, so reordering the members of Fields would silently move these values.
// Both timing fields hold the largest 32-bit number, and the rows using them expect 4096 back.
constexpr Fields kHuge{0xFFFFFFFF, 0xFFFFFFFF, 9, 5, fourCC("ext ")};

// In a row, the first {} means no block and the second means default Fields. Gates are tested by a
// pair of neighbouring versions: latency at 17 gives the kit's value and at 18 gives 300; clock
// domain at 25 gives 0 and at 26 gives 9; the source ID at 9 gives 0 and at 10 gives 5; the source
// kind changes from 'int ' at 27 to 'ext ' at 28. Rows with 91 lie above these gates. A new gate
// needs a row on both sides.
INSTANTIATE_TEST_SUITE_P(
    Device, PropertyTable,
    ::testing::Values(
        TableCase{"fsiz_starts_at_512", kAudioDevicePropertyBufferFrameSize, kGlobal, {}, {}, 4, 0, 512},
        TableCase{"fsiz_short_buffer", kAudioDevicePropertyBufferFrameSize, kOut, {}, {}, 3,
                  kAudioHardwareBadPropertySizeError, 0},
        TableCase{"ltnc_no_block_is_the_kits", kAudioDevicePropertyLatency, kOut, {}, {}, 4, 0, kLatencyParam},
        TableCase{"ltnc_layout_17_is_the_kits", kAudioDevicePropertyLatency, kOut, 17, {}, 4, 0, kLatencyParam},
        TableCase{"ltnc_layout_18_from_block", kAudioDevicePropertyLatency, kOut, 18, {}, 4, 0, 300},
        TableCase{"ltnc_input_scope", kAudioDevicePropertyLatency, kIn, 91, {}, 4, 0, 300},
        TableCase{"ltnc_on_the_stream", kAudioDevicePropertyLatency, kGlobal, 91, {}, 4, 0, 300, true},
        TableCase{"ltnc_huge_bounded", kAudioDevicePropertyLatency, kGlobal, 91, kHuge, 4, 0, 4096},
        TableCase{"ltnc_short_buffer", kAudioDevicePropertyLatency, kGlobal, 91, {}, 2,
                  kAudioHardwareBadPropertySizeError, 0},
        TableCase{"saft_no_block_is_0", kAudioDevicePropertySafetyOffset, kGlobal, {}, {}, 4, 0, 0},
        TableCase{"saft_layout_17_is_0", kAudioDevicePropertySafetyOffset, kGlobal, 17, {}, 4, 0, 0},
        TableCase{"saft_layout_18_from_block", kAudioDevicePropertySafetyOffset, kGlobal, 18, {}, 4, 0, 24},
        TableCase{"saft_huge_bounded", kAudioDevicePropertySafetyOffset, kOut, 91, kHuge, 4, 0, 4096},
        TableCase{"clkd_no_block", kAudioDevicePropertyClockDomain, kGlobal, {}, {}, 4, 0, 0},
        TableCase{"clkd_layout_25", kAudioDevicePropertyClockDomain, kGlobal, 25, {}, 4, 0, 0},
        TableCase{"clkd_layout_26", kAudioDevicePropertyClockDomain, kGlobal, 26, {}, 4, 0, 9},
        TableCase{"clkd_any_scope", kAudioDevicePropertyClockDomain, kAny, 26, {}, 4, 0, 9},
        TableCase{"cscn_layout_9", kAudioDevicePropertyClockSources, kGlobal, 9, {}, 4, 0, 0},
        TableCase{"cscn_layout_10", kAudioDevicePropertyClockSources, kGlobal, 10, {}, 4, 0, 5},
        TableCase{"csrc_no_block", kAudioDevicePropertyClockSource, kGlobal, {}, {}, 4, 0, 0},
        TableCase{"csrc_layout_10_any_scope", kAudioDevicePropertyClockSource, kAny, 10, {}, 4, 0, 5},
        TableCase{"csck_no_block_internal", kAudioDevicePropertyClockSourceKindForID, kGlobal, {}, {}, 4, 0,
                  fourCC("int ")},
        TableCase{"csck_layout_27_internal", kAudioDevicePropertyClockSourceKindForID, kGlobal, 27, {}, 4, 0,
                  fourCC("int ")},
        TableCase{"csck_layout_28_from_block", kAudioDevicePropertyClockSourceKindForID, kGlobal, 28, {}, 4, 0,
                  fourCC("ext ")},
        TableCase{"csck_short_buffer", kAudioDevicePropertyClockSourceKindForID, kGlobal, 28, {}, 3,
                  kAudioHardwareBadPropertySizeError, 0}),
    testsupport::caseName<TableCase>);

// A separate fixture without a parameter, because TEST_F supplies none and a GetParam call would
// have nothing to return.
class DeviceTable : public testsupport::DeviceFixture {};

// 'ltnc' outside the three main scopes is not the table's: the kit answers its own latency.
TEST_F(DeviceTable, TableCoversTheThreeMainScopesForTimingProperties) {
    createBlock(91);
    // Publishes a latency the block could answer with, so getting the kit's value below proves
    // that the wildcard scope went past the table and not that the block was unusable.
    rt::store(stats->outputLatency, 300u);
    std::uint32_t value = 0;
    UInt32 written = 0;
    ASSERT_EQ(read(dev(), kAudioDevicePropertyLatency, kAny, 4, &value, &written), 0);
    EXPECT_EQ(value, kLatencyParam);
}

// Asks the three metadata questions through the driver's function table, as a host would. Sizes
// follow from the types: the rate list is 6 ranges of 16 bytes, which makes 96, and names and
// icons are 8-byte references. The last row shows that size and presence are independent: the icon
// is absent in the global scope, yet its size is still answered.
TEST_F(DeviceTable, SizesSettabilityAndPresence) {
    struct Case {
        AudioObjectPropertySelector selector;
        AudioObjectPropertyScope scope;
        UInt32 size;
        std::optional<bool> settable;  // none: the kit's answer is not checked here
        bool has;
    } cases[] = {
        {kAudioDevicePropertyBufferFrameSize, kOut, 4, true, true},
        {kAudioDevicePropertyBufferFrameSizeRange, kGlobal, 16, false, true},
        {kAudioDevicePropertyLatency, kIn, 4, false, true},
        {kAudioDevicePropertySafetyOffset, kGlobal, 4, false, true},
        {kAudioDevicePropertyAvailableNominalSampleRates, kGlobal, 96, {}, true},
        {kAudioDevicePropertyNominalSampleRate, kGlobal, 8, true, true},
        {kAudioDevicePropertyClockDomain, kAny, 4, false, true},
        {kAudioDevicePropertyClockSource, kGlobal, 4, {}, true},
        {kAudioDevicePropertyClockSourceNameForIDCFString, kGlobal, 8, {}, true},
        {kAudioDevicePropertyIcon, kAny, 8, {}, true},
        {kAudioDevicePropertyIcon, kGlobal, 8, {}, false},
    };
    for (const Case& c : cases) {
        // Adds the selector and scope to a failure message, since the rows share the same check
        // lines.
        SCOPED_TRACE(coreaudio::fourCCString(c.selector) + " " + coreaudio::fourCCString(c.scope));
        const AudioObjectPropertyAddress a{c.selector, c.scope, 0};
        EXPECT_EQ(table->HasProperty(table->self, dev(), 0, &a), c.has);
        UInt32 size = 0;
        // A failed ASSERT leaves the whole test, so rows after the failing one are not run.
        ASSERT_EQ(table->GetPropertyDataSize(table->self, dev(), 0, &a, 0, nullptr, &size), 0);
        EXPECT_EQ(size, c.size);
        if (c.settable) {
            // Starts as the opposite of the expected answer, so a call that reports success
            // without writing its result is caught.
            bool settable = !*c.settable;
            ASSERT_EQ(table->IsPropertySettable(table->self, dev(), 0, &a, &settable), 0);
            EXPECT_EQ(settable, *c.settable);
        }
    }
}

TEST_F(DeviceTable, RangesAndRates) {
    AudioValueRange range{};
    UInt32 written = 0;
    ASSERT_EQ(read(dev(), kAudioDevicePropertyBufferFrameSizeRange, kGlobal, sizeof range, &range, &written), 0);
    EXPECT_EQ(range.mMinimum, 16);
    EXPECT_EQ(range.mMaximum, 4096);

    AudioValueRange rates[6] = {};
    ASSERT_EQ(read(dev(), kAudioDevicePropertyAvailableNominalSampleRates, kOut, sizeof rates, rates, &written), 0);
    // Six ranges of two 8-byte doubles each: 6 * 16 = 96.
    EXPECT_EQ(written, 96u);
    const double expected[] = {44100, 48000, 88200, 96000, 176400, 192000};
    // Each supported rate is reported as a range of zero width, with minimum and maximum equal,
    // and the order of the list is part of the check.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rates[i].mMinimum, expected[i]);
        EXPECT_EQ(rates[i].mMaximum, expected[i]);
    }
    // One byte short of the full list. The read is refused as a whole; it does not shorten the
    // answer to the five ranges that would fit.
    EXPECT_EQ(read(dev(), kAudioDevicePropertyAvailableNominalSampleRates, kOut, 95, rates, &written),
              kAudioHardwareBadPropertySizeError);
}

// Every entry gets the same 4-byte value, although the frame size range is 16 bytes long. The
// expected status is still the unsupported operation, so being read-only takes precedence over a
// wrong size.
TEST_F(DeviceTable, ReadOnlyTableEntriesRefuseWrites) {
    const std::uint32_t value = 100;
    for (AudioObjectPropertySelector s : {kAudioDevicePropertyLatency, kAudioDevicePropertySafetyOffset,
                                          kAudioDevicePropertyClockDomain, kAudioDevicePropertyBufferFrameSizeRange}) {
        EXPECT_EQ(write(dev(), s, kGlobal, sizeof value, &value), kAudioHardwareUnsupportedOperationError)
            << coreaudio::fourCCString(s);
    }
}

// Calls the device object directly, leaving out the function table, and drops one pointer at a
// time while the other arguments stay valid. That way each status can be traced to a single
// missing pointer.
TEST_F(DeviceTable, MissingPointersAreRefused) {
    // The frame size is both readable and settable, so a refused write below is due to the pointer
    // and not to a read-only property.
    const AudioObjectPropertyAddress a{kAudioDevicePropertyBufferFrameSize, kGlobal, 0};
    UInt32 size = 0, value = 0;
    bool settable = false;
    EXPECT_EQ(device->GetPropertyData(dev(), 0, nullptr, 0, nullptr, 4, &size, &value), kAudioHardwareBadObjectError);
    EXPECT_EQ(device->GetPropertyData(dev(), 0, &a, 0, nullptr, 4, nullptr, &value), kAudioHardwareBadObjectError);
    EXPECT_EQ(device->GetPropertyData(dev(), 0, &a, 0, nullptr, 4, &size, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(device->GetPropertyDataSize(dev(), 0, &a, 0, nullptr, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(device->IsPropertySettable(dev(), 0, &a, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(device->SetPropertyData(dev(), 0, &a, 0, nullptr, 4, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(device->SetPropertyData(dev(), 0, nullptr, 0, nullptr, 4, &value), kAudioHardwareBadObjectError);
    // Presence has no status to return, so a missing address simply counts as absent.
    EXPECT_FALSE(device->HasProperty(dev(), 0, nullptr));
    EXPECT_EQ(device->IsPropertySettable(dev(), 0, nullptr, &settable), kAudioHardwareBadObjectError);
}

TEST_F(DeviceTable, TimingReadsAreLogged) {
    // Must exist before the read, because the lines being checked are written during it.
    testsupport::LogCapture log;
    createBlock(91);
    rt::store(stats->outputLatency, 300u);
    std::uint32_t value = 0;
    UInt32 written = 0;
    ASSERT_EQ(read(dev(), kAudioDevicePropertyLatency, kOut, 4, &value, &written), 0);
    // The log prints selectors and scopes as decimal numbers, not as four characters: 'ltnc' is
    // 0x6C746E63 and appears as 1819569763. The messages are matched literally, so rewording them
    // in the driver breaks this test.
    const std::string ltnc = std::to_string(kAudioDevicePropertyLatency);
    EXPECT_TRUE(log.contains("QuorraToneRT: GetPropertyData CALLED for selector " + ltnc));
    EXPECT_TRUE(log.contains("QuorraToneRT: RTDevice::GetPropertyData(sel=" + ltnc + ", scope=" +
                             std::to_string(kOut) + ") returning 300 from SHM"));
}

// --- Clock source name ------------------------------------------------------------------------

struct NameCase {
    const char* what;
    // With no value here the block is not created, and the next two members go unused.
    std::optional<std::uint32_t> layout;
    const char* published;
    // Matters only when the name is empty and the layout is 27 or later: in these rows 1 then
    // leads to the unknown hardware clock and 2 to the synchronized one.
    std::uint32_t clockPathRequest;
    const char* expected;
};
TESTSUPPORT_PRINTS_AS_WHAT(NameCase)

class ClockSourceName : public testsupport::DeviceFixture, public ::testing::WithParamInterface<NameCase> {};

// The name does not come back in the property data itself. The caller passes a translation record
// that points at an input ID and at a slot for the result, and the device fills that slot.
TEST_P(ClockSourceName, FollowsTheLayoutRules) {
    const NameCase& c = GetParam();
    if (c.layout) {
        RTDirectStats& s = createBlock(*c.layout);
        rt::writeString(s.clockSourceName, c.published);
        rt::store(s.clockPathRequest, c.clockPathRequest);
    }
    std::uint32_t id = 5;
    CFStringRef name = nullptr;
    AudioValueTranslation translation{&id, sizeof id, &name, sizeof name};
    UInt32 written = 0;
    ASSERT_EQ(read(dev(), kAudioDevicePropertyClockSourceNameForIDCFString, kGlobal, sizeof translation, &translation,
                   &written),
              0);
    // The size of the translation record, not of the name: two pointers and two 32-bit sizes, each
    // size padded to 8 bytes, make 32.
    EXPECT_EQ(written, 32u);
    // Has to stop the test on null, since the calls after it use the string and CFRelease does not
    // accept null.
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), c.expected);
    // The returned string carries a reference that belongs to the caller.
    CFRelease(name);
}

// Two gates meet here. From layout 10 on, a published name is used as it stands. From 27 on, an
// empty name also depends on the clock path: layout 26 with path 1 still gives "Synchronized
// Clock", while layout 27 with path 1 gives "Unknown Hardware Clock". A name that is not empty
// wins whatever the path, as the last row shows with path 2.
INSTANTIATE_TEST_SUITE_P(
    Device, ClockSourceName,
    ::testing::Values(NameCase{"no_block", {}, "", 1, "Synchronized Clock"},
                      NameCase{"layout_9_ignores_the_name", 9, "Speakers Clock", 1, "Synchronized Clock"},
                      NameCase{"layout_10_takes_the_name", 10, "Speakers Clock", 1, "Speakers Clock"},
                      NameCase{"layout_26_empty_name", 26, "", 1, "Synchronized Clock"},
                      NameCase{"layout_27_empty_name_hardware_path", 27, "", 1, "Unknown Hardware Clock"},
                      NameCase{"layout_27_empty_name_path_off", 27, "", 2, "Synchronized Clock"},
                      NameCase{"layout_27_takes_the_name", 27, "Speakers Clock", 2, "Speakers Clock"}),
    testsupport::caseName<NameCase>);

// Breaks the record in three ways: 16 bytes offered where 32 are needed, an output slot of 4 bytes
// where a reference takes 8, and no output slot at all. The first two are size errors, the third a
// bad object.
TEST_F(DeviceTable, ClockSourceNameChecksItsTranslationRecord) {
    std::uint32_t id = 0;
    CFStringRef name = nullptr;
    UInt32 written = 0;
    AudioValueTranslation record{&id, sizeof id, &name, sizeof name};
    EXPECT_EQ(read(dev(), kAudioDevicePropertyClockSourceNameForIDCFString, kGlobal, 16, &record, &written),
              kAudioHardwareBadPropertySizeError);
    AudioValueTranslation smallOut{&id, sizeof id, &name, 4};
    EXPECT_EQ(read(dev(), kAudioDevicePropertyClockSourceNameForIDCFString, kGlobal, sizeof smallOut, &smallOut, &written),
              kAudioHardwareBadPropertySizeError);
    AudioValueTranslation noOut{&id, sizeof id, nullptr, 8};
    EXPECT_EQ(read(dev(), kAudioDevicePropertyClockSourceNameForIDCFString, kGlobal, sizeof noOut, &noOut, &written),
              kAudioHardwareBadObjectError);
    // One check covers the refusals above: none of them may have stored a reference, which nobody
    // would release.
    EXPECT_EQ(name, nullptr);
}

TEST_F(DeviceTable, ClockSourceNameIsBoundedByItsField) {
    RTDirectStats& s = createBlock(91);
    // Fills the field to its last byte, so a reader looking for a terminating zero would run on
    // into the neighbouring fields. The expected name is exactly as long as the field.
    for (char& ch : s.clockSourceName) std::atomic_ref<char>(ch).store('x');  // no terminator at all
    std::uint32_t id = 0;
    CFStringRef name = nullptr;
    AudioValueTranslation record{&id, sizeof id, &name, sizeof name};
    UInt32 written = 0;
    ASSERT_EQ(read(dev(), kAudioDevicePropertyClockSourceNameForIDCFString, kGlobal, sizeof record, &record, &written), 0);
    EXPECT_EQ(std::string(CFStringGetCStringPtr(name, kCFStringEncodingUTF8)), std::string(sizeof s.clockSourceName, 'x'));
    CFRelease(name);
}

// --- Icon -------------------------------------------------------------------------------------

TEST_F(DeviceTable, IconComesFromTheBundleOrIsMissing) {
    CFURLRef url = nullptr;
    UInt32 written = 0;
    // This read has to come before the bundle is created further down, as it covers the case where
    // no bundle can be found.
    EXPECT_EQ(read(dev(), kAudioDevicePropertyIcon, kGlobal, sizeof url, &url, &written),
              kAudioHardwareUnspecifiedError)
        << "no bundle with the plug-in's identifier is loaded";

    const testsupport::ScratchDir scratch("icon-test");
    const std::string folder = (scratch / "QuorraToneRT.driver").string();
    std::filesystem::create_directories(folder + "/Contents/Resources");
    {
        // The identifier written here is what links the folder to the driver's lookup, so it has
        // to change together with the identifier the driver uses.
        FILE* plist = std::fopen((folder + "/Contents/Info.plist").c_str(), "w");
        std::fputs("<plist><dict><key>CFBundleIdentifier</key><string>com.quorratone.driver.rt</string></dict></plist>",
                   plist);
        // Both files are closed, and so flushed to disk, before the bundle is created from the
        // folder.
        std::fclose(plist);
        FILE* icon = std::fopen((folder + "/Contents/Resources/icon_driver.icns").c_str(), "w");
        std::fputs("icns", icon);
        std::fclose(icon);
    }
    CFURLRef bundleURL = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(folder.c_str()), static_cast<CFIndex>(folder.size()), true);
    // The bundle is held until the reads are done, because the driver looks for one that is loaded
    // in this process.
    CFBundleRef bundle = CFBundleCreate(nullptr, bundleURL);
    ASSERT_NE(bundle, nullptr);

    ASSERT_EQ(read(dev(), kAudioDevicePropertyIcon, kAny, sizeof url, &url, &written), 0);
    EXPECT_EQ(written, sizeof url);
    char path[512] = {};
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path));
    EXPECT_EQ(std::string(path), folder + "/Contents/Resources/icon_driver.icns");
    // 4 bytes cannot hold an 8-byte reference, so the size is still checked when the icon is
    // available.
    EXPECT_EQ(read(dev(), kAudioDevicePropertyIcon, kAny, 4, &url, &written), kAudioHardwareBadPropertySizeError);
    CFRelease(url);
    CFRelease(bundle);
    CFRelease(bundleURL);
}

// --- Volume and mute: the router hears them before the kit's controls store them -----------------

TEST_F(DeviceTable, VolumeAndMuteWritesReachTheRouterAndTheControls) {
    // 0.5 is exact in binary floating point, which allows the plain equality checks below.
    const Float32 half = 0.5f;
    const UInt32 muted = 1;
    ASSERT_EQ(write(dev(), kAudioDevicePropertyVolumeScalar, kOut, sizeof half, &half), 0);
    ASSERT_EQ(write(dev(), kAudioDevicePropertyMute, kOut, sizeof muted, &muted), 0);
    // Comparing whole vectors checks the number of calls as well as the value: a write forwarded
    // twice would fail.
    EXPECT_EQ(output->volumes, std::vector<float>{0.5f});
    EXPECT_EQ(output->mutes, std::vector<bool>{true});
    EXPECT_EQ(device->GetVolumeControl(kOut)->GetScalarValue(), 0.5f);
    EXPECT_TRUE(device->GetMuteControl(kOut)->GetMuted());

    // A Float64 is 8 bytes where the volume takes a 4-byte Float32. The size has to be checked
    // before the router is told, or the router and the control would disagree after a refused
    // write; the count staying at 1 shows this.
    const Float64 wrongSize = 0.25;
    EXPECT_EQ(write(dev(), kAudioDevicePropertyVolumeScalar, kOut, sizeof wrongSize, &wrongSize),
              kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(output->volumes.size(), 1u) << "a malformed write reached the router";
}

// --- The stream's own answers -----------------------------------------------------------------

struct MirrorCase {
    const char* what;
    AudioObjectPropertySelector selector;
    std::optional<std::uint32_t> layout;
    std::uint32_t expected;
    // The word the log line must end with: "SHM" when the value came from the block, "Fallback"
    // when it did not.
    const char* source;
};
TESTSUPPORT_PRINTS_AS_WHAT(MirrorCase)

class MirroredStreamTiming : public testsupport::DeviceFixture, public ::testing::WithParamInterface<MirrorCase> {};

// Asked directly (in a scope the device's table does not cover), the stream answers the same
// values and says where they came from.
TEST_P(MirroredStreamTiming, MirrorsTheDevice) {
    const MirrorCase& c = GetParam();
    if (c.layout) {
        RTDirectStats& s = createBlock(*c.layout);
        rt::store(s.outputLatency, 300u);
        rt::store(s.outputSafetyOffset, 24u);
    }
    // Starts after the block has been set up, so what it captures comes from the stream calls
    // below.
    testsupport::LogCapture log;
    const AudioObjectPropertyAddress a{c.selector, kAny, 0};
    EXPECT_TRUE(stream->HasProperty(stream->GetID(), 0, &a));
    std::uint32_t value = 0;
    UInt32 written = 0;
    ASSERT_EQ(stream->GetPropertyData(stream->GetID(), 0, &a, 0, nullptr, 4, &written, &value), 0);
    EXPECT_EQ(value, c.expected);
    EXPECT_TRUE(log.contains("returning " + std::to_string(c.expected) + " from " + c.source));
    // One byte less than the 4-byte value needs; the stream checks the size itself here, as the
    // device's table is not involved.
    EXPECT_EQ(stream->GetPropertyData(stream->GetID(), 0, &a, 0, nullptr, 3, &written, &value),
              kAudioHardwareBadPropertySizeError);
}

// Covers both sources for both properties. Latency changes from the fallback at layout 17 to the
// block's 300 at layout 18. The fallbacks differ: latency falls back to the kit's value, the
// safety offset to 0.
INSTANTIATE_TEST_SUITE_P(Stream, MirroredStreamTiming,
                         ::testing::Values(MirrorCase{"latency_from_block", kAudioDevicePropertyLatency, 18, 300, "SHM"},
                                           MirrorCase{"latency_old_layout", kAudioDevicePropertyLatency, 17,
                                                      kLatencyParam, "Fallback"},
                                           MirrorCase{"safety_from_block", kAudioDevicePropertySafetyOffset, 91, 24,
                                                      "SHM"},
                                           MirrorCase{"safety_no_block", kAudioDevicePropertySafetyOffset, {}, 0,
                                                      "Fallback"}),
                         testsupport::caseName<MirrorCase>);

// The device's last owner goes away at the end of the inner block, while the stream lives on. The
// expected bad object status also shows that the stream does not keep its device alive; an owning
// pointer in the stream would make this read succeed.
TEST_F(DeviceTable, StreamWhoseDeviceIsGoneRefusesTimingReads) {
    std::shared_ptr<aspl::Stream> orphan;
    {
        auto context = std::make_shared<aspl::Context>();
        auto storage = std::make_shared<aspl::Storage>(context);
        auto other = std::make_shared<driver::device::RTDevice>(context, aspl::DeviceParameters{}, storage);
        orphan = std::make_shared<driver::device::MirroredStream>(context, other, aspl::StreamParameters{});
    }
    const AudioObjectPropertyAddress a{kAudioDevicePropertyLatency, kGlobal, 0};
    std::uint32_t value = 0;
    UInt32 written = 0;
    EXPECT_EQ(orphan->GetPropertyData(orphan->GetID(), 0, &a, 0, nullptr, 4, &written, &value),
              kAudioHardwareBadObjectError);
}

}  // namespace
