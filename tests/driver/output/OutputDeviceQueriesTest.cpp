// Finding and judging real output devices, and their rates and buffer sizes, on simulated cards.

#include "driver/router/output/OutputDeviceQueries.h"

#include <gtest/gtest.h>

#include "driver/router/output/RatePolicy.h"
#include "platform/coreaudio/AudioHardware.h"
#include "protocol/Names.h"
#include "tests/driver/support/OutputSimFixture.h"

namespace {

using namespace driver::router;
using testsupport::speakerSpec;

// Puts simulated cards into the system with add(), which hands back each card's id, and puts the
// query functions' answers about those ids against known specs. An id of 0 stands for "no such
// device" throughout. Where a test unplugs a card, moves the default output or reads a changed
// rate back, it first runs the scheduler's due work, so the checks see the settled state.
class DeviceQueries : public testsupport::OutputSimFixture {};

TEST_F(DeviceQueries, NameSearchPrefersAnExactMatchAnywhereInTheList) {
    const AudioObjectID usb = add(speakerSpec("usb", "USB Speakers"));
    // The order of adding matters: the USB card comes first and its name also contains "Speakers",
    // so a search that stopped at the first partial match would return the wrong card.
    const AudioObjectID builtIn = add(speakerSpec("builtin", "Speakers"));
    EXPECT_EQ(findOutputDeviceByName("Speakers"), builtIn);
    EXPECT_EQ(findOutputDeviceByName("USB"), usb);
    EXPECT_EQ(findOutputDeviceByName("Headphones"), 0u);
    // An empty string is part of every name, so a plain partial match would return the first card;
    // the search has to treat it as no match.
    EXPECT_EQ(findOutputDeviceByName(""), 0u);
    EXPECT_EQ(findOutputDeviceByUID("usb-UID"), usb);
    EXPECT_EQ(findOutputDeviceByUID("nope"), 0u);
}

TEST_F(DeviceQueries, TheOwnVirtualDeviceIsNeverAPhysicalOutput) {
    auto own = speakerSpec("own", "QuorraToneRT");
    own.uid = std::string(rt::kVirtualDeviceUID);
    const AudioObjectID ownId = add(own);
    // Only the name ties this card to the own device, as its UID stays the one speakerSpec gave
    // it. Containing the name is enough to be ruled out.
    auto lookalike = speakerSpec("lookalike", "My QuorraToneRT copy");
    const AudioObjectID lookalikeId = add(lookalike);
    const AudioObjectID real = add(speakerSpec("real", "Speakers"));

    EXPECT_FALSE(isUsableOutputDevice(ownId));
    EXPECT_FALSE(isUsableOutputDevice(lookalikeId));
    EXPECT_TRUE(isUsableOutputDevice(real));
    EXPECT_EQ(findOutputDeviceByName("QuorraToneRT"), 0u);
    EXPECT_EQ(findOutputDeviceByUID(std::string(rt::kVirtualDeviceUID)), 0u);
    EXPECT_EQ(findVirtualDevice(), ownId);
    // The real card was added last, so the pick has to pass over both rejected ones to reach it.
    EXPECT_EQ(pickOutputDevice(), real);

    const AudioObjectPropertyAddress dOut{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, sizeof ownId, &ownId), 0);
    scheduler.runDue();
    EXPECT_TRUE(isDefaultOutputOwnVirtualDevice());
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, sizeof real, &real), 0);
    scheduler.runDue();
    EXPECT_FALSE(isDefaultOutputOwnVirtualDevice());
}

TEST_F(DeviceQueries, ADeadDeviceHasNoNameAndIsNotUsable) {
    const AudioObjectID id = add(speakerSpec("usb", "USB DAC"));
    EXPECT_EQ(getDeviceName(id), "USB DAC");
    EXPECT_EQ(getOutputChannels(id), 2u);
    system.unplug("usb");
    scheduler.runDue();
    // The id was taken before the unplug and is now stale. Queries on it must answer with an empty
    // string or false, not with remembered values.
    EXPECT_FALSE(isDeviceAlive(id));
    EXPECT_EQ(getDeviceName(id), "");
    EXPECT_EQ(getDeviceUID(id), "");
    EXPECT_FALSE(isUsableOutputDevice(id));
    EXPECT_EQ(findOutputDeviceByName("USB DAC"), 0u);
}

TEST_F(DeviceQueries, OutputChannelsAddUpEveryBuffer) {
    auto spec = speakerSpec("multi", "Interface");
    spec.outputBuffers = {1, 1, 6};
    EXPECT_EQ(getOutputChannels(add(spec)), 8u);
    auto inputOnly = speakerSpec("mic", "Microphone");
    inputOnly.outputBuffers = {};
    inputOnly.inputBuffers = {2};
    const AudioObjectID mic = add(inputOnly);
    EXPECT_EQ(getOutputChannels(mic), 0u);
    EXPECT_FALSE(isUsableOutputDevice(mic));
}

TEST_F(DeviceQueries, AvailableRatesAreTheRangeEndsDeduplicated) {
    auto spec = speakerSpec("dac", "DAC");
    // Range ends, not steps between them, make the list: 8000.5 and 192000 both come from one
    // range. 48000.4 merges into 48000, 4000 is left out, and the result is in ascending order.
    spec.rates = {{44100, 44100}, {48000, 48000}, {8000.5, 192000}, {48000.4, 48000.4}, {4000, 4000}};
    const AudioObjectID id = add(spec);
    EXPECT_EQ(getDeviceAvailableSampleRates(id), (std::vector<Float64>{8000.5, 44100, 48000, 192000}));

    // With policy 1 the nearest listed rate wins: 46050 is 1950 from both 44100 and 48000, 46051
    // is 1949 from 48000, and 100000 is 52000 from 48000 but 92000 from 192000. Policy 0 returns
    // 46050 unchanged although it is not listed.
    struct Case {
        std::uint32_t policy;
        Float64 requested;
        bool resolved;
        Float64 result;
    } cases[] = {
        {1, 46050, true, 44100},  // a tie goes to the lower rate
        {1, 46051, true, 48000},
        {1, 100000, true, 48000},
        {0, 46050, true, 46050},
        {1, 7999, false, 0},
    };
    for (const auto& c : cases) {
        Float64 out = 0;
        EXPECT_EQ(resolveRateWithPolicy(id, c.policy, &out, c.requested), c.resolved) << c.requested;
        if (c.resolved) {
            EXPECT_EQ(out, c.result) << c.requested;
        }
    }
}

TEST_F(DeviceQueries, RateAndBufferSetsRespectTheDevice) {
    auto spec = speakerSpec("dac", "DAC");
    spec.bufferFrameMin = 14;
    spec.bufferFrameMax = 512;
    const AudioObjectID id = add(spec);
    EXPECT_FALSE(setDeviceNominalSampleRate(id, 999));
    EXPECT_TRUE(setDeviceNominalSampleRate(id, 48000.4)) << "already within 1 Hz";
    EXPECT_FALSE(setDeviceNominalSampleRate(id, 96000)) << "not a rate the device offers";
    EXPECT_TRUE(setDeviceNominalSampleRate(id, 44100));
    scheduler.runDue();
    Float64 rate = 0;
    ASSERT_TRUE(getDeviceNominalSampleRate(id, &rate));
    EXPECT_EQ(rate, 44100);

    std::uint32_t applied = 0;
    // A size outside the device's 14 to 512 frames is clamped and still succeeds, so callers must
    // read the applied size: 8 becomes 14 and 9000 becomes 512.
    EXPECT_TRUE(setDeviceBufferFrameSize(id, 8, &applied));
    EXPECT_EQ(applied, 14u);
    EXPECT_TRUE(setDeviceBufferFrameSize(id, 9000, &applied));
    EXPECT_EQ(applied, 512u);
    // Zero is refused outright, not raised to the minimum of 14.
    EXPECT_FALSE(setDeviceBufferFrameSize(id, 0, &applied));
}

TEST_F(DeviceQueries, ClockSourceFallsBackToTheInternalClock) {
    auto spec = speakerSpec("dac", "DAC");
    spec.clockSources = {{7, "Word Clock", kAudioClockSourceKindExternal}};
    spec.clockSourceId = 7;
    const AudioObjectID id = add(spec);
    ClockSource source;
    ASSERT_TRUE(getDeviceClockSource(id, &source));
    EXPECT_EQ(source.id, 7u);
    EXPECT_EQ(source.name, "Word Clock");
    EXPECT_EQ(source.kind, kAudioClockSourceKindExternal);
    system.unplug("dac");
    scheduler.runDue();
    // The same struct is passed again, still holding the word clock's values, so the fallback has
    // to overwrite all three fields.
    ASSERT_TRUE(getDeviceClockSource(id, &source));
    EXPECT_EQ(source.id, 0u);
    EXPECT_EQ(source.name, "Internal Clock");
    EXPECT_EQ(source.kind, kAudioClockSourceKindInternal);
    // The fallback covers a device that has gone, but not id 0, which fails.
    EXPECT_FALSE(getDeviceClockSource(0, &source));
}

}  // namespace
