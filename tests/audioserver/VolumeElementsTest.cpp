// Output volume by element and mute on a sound card: a card with per-channel volume only (the
// default scenario's loopback device) answers at elements 1 and 2 and not at the main element,
// and a listener hears the element that changed.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"

namespace {

using namespace testsupport;

class VolumeElements : public SimTest {
protected:
    void SetUp() override { loadDefault(); }
    // Fixes the selector and the output scope, so the tests vary only the element; 0 is the main
    // element.
    static AudioObjectPropertyAddress volm(AudioObjectPropertyElement e) {
        return addr(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, e);
    }
};

TEST_F(VolumeElements, ACardAnswersItsVolumeOnlyAtItsElements) {
    const AudioObjectID loopback = device("loopback"), speakers = device("speakers");
    struct Case {
        AudioObjectID device;
        AudioObjectPropertyElement element;
        bool present;
    };
    // Element 3 lies just past the loopback's two channels. The speakers answer at neither 0 nor
    // 1, so a card without volume control is covered as well.
    for (const Case& c : {Case{loopback, 0, false}, Case{loopback, 1, true}, Case{loopback, 2, true},
                          Case{loopback, 3, false}, Case{speakers, 0, false}, Case{speakers, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.device) + "/" + std::to_string(c.element));
        const auto a = volm(c.element);
        EXPECT_EQ(AudioObjectHasProperty(c.device, &a) != 0, c.present);
        // No valid volume is negative, so -1 still standing after the read shows that a refused
        // get wrote nothing.
        Float32 v = -1;
        EXPECT_EQ(get(c.device, a, v) == kAudioHardwareNoError, c.present);
        EXPECT_EQ(v, c.present ? 1.0f : -1.0f);
        Boolean settable = false;
        EXPECT_EQ(AudioObjectIsPropertySettable(c.device, &a, &settable) == kAudioHardwareNoError, c.present);
    }
    const auto mute = addr(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput);
    EXPECT_TRUE(AudioObjectHasProperty(loopback, &mute));
    EXPECT_FALSE(AudioObjectHasProperty(speakers, &mute));
}

TEST_F(VolumeElements, ASetIsClampedAndHeardAtItsOwnElementOnly) {
    const AudioObjectID loopback = device("loopback");
    ListenerLog one, two;
    ASSERT_EQ(one.listen(loopback, volm(1)), kAudioHardwareNoError);
    ASSERT_EQ(two.listen(loopback, volm(2)), kAudioHardwareNoError);
    // Listening at an element the card lacks must be refused. The temporary log is gone after this
    // line, which is fine only because nothing was registered.
    EXPECT_NE(ListenerLog().listen(loopback, volm(0)), kAudioHardwareNoError);

    // 1.7 is clamped to 1.0, the value the element already has, so it must send no notice. That
    // leaves the 0.25 below as the only change to be heard.
    ASSERT_EQ(set(loopback, volm(1), Float32{1.7f}), kAudioHardwareNoError);
    EXPECT_EQ(value<Float32>(loopback, volm(1)), 1.0f);  // already 1: nothing changed
    ASSERT_EQ(set(loopback, volm(1), Float32{0.25f}), kAudioHardwareNoError);
    // Clamping cannot order a NaN, so it must be refused and leave the 0.25 in place.
    EXPECT_NE(set(loopback, volm(1), Float32{std::numeric_limits<float>::quiet_NaN()}), kAudioHardwareNoError);
    EXPECT_NE(set(loopback, volm(0), Float32{0.5f}), kAudioHardwareNoError);
    // The simulated scheduler delivers notices when it is run, so the logs are read only after
    // this.
    scheduler_.runDue();
    EXPECT_EQ(value<Float32>(loopback, volm(1)), 0.25f);
    EXPECT_EQ(value<Float32>(loopback, volm(2)), 1.0f);
    // Exactly one notice for three sets on this element: the clamped one changed nothing and the
    // NaN was refused.
    ASSERT_EQ(one.heard().size(), 1u);
    EXPECT_EQ(one.heard()[0].addresses[0].mElement, 1u);
    EXPECT_TRUE(two.heard().empty());

    const auto mute = addr(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput);
    ListenerLog muted;
    ASSERT_EQ(muted.listen(loopback, mute), kAudioHardwareNoError);
    // Any value other than zero means muted, and it reads back as 1 rather than as the 7 that was
    // written.
    ASSERT_EQ(set(loopback, mute, UInt32{7}), kAudioHardwareNoError);
    scheduler_.runDue();
    EXPECT_EQ(value<UInt32>(loopback, mute), 1u);
    EXPECT_EQ(muted.heard().size(), 1u);
}

}  // namespace
