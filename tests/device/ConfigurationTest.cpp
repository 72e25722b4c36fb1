// Rate changes and the announcements the device makes when its timing configuration changes.

#include <gtest/gtest.h>

#include <vector>

#include "tests/device/support/DeviceFixture.h"

namespace {

using Notice = testsupport::RecordingHost::Notice;
// Short names for the three scopes, which keep the table of expected notices below readable.
constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;
constexpr AudioObjectPropertyScope kIn = kAudioObjectPropertyScopeInput;

// Plays the host's side of a configuration change. The device only asks for a change, the
// recording host keeps the request, and nothing is applied until the test hands it back through
// the driver's table.
class DeviceConfiguration : public testsupport::DeviceFixture {
protected:
    // Returns each recorded request with its own device and action, as the host would. The
    // requests stay recorded afterwards, which lets a test check that performing them added no new
    // one.
    void performRequested() {
        for (const auto& r : host.requests())
            ASSERT_EQ(table->PerformDeviceConfigurationChange(table->self, r.device, r.action, nullptr), 0);
    }
};

// One change carries the rate, the zero-time-stamp period and the stream's formats.
TEST_F(DeviceConfiguration, RateChangeMovesPeriodAndStreamFormatsInOneChange) {
    const Float64 rate = 96000;
    // Success here means only that the change was accepted and requested. The rate still reads
    // 48000 until the change is performed.
    ASSERT_EQ(write(dev(), kAudioDevicePropertyNominalSampleRate, kGlobal, sizeof rate, &rate), 0);
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(device->GetNominalSampleRate(), 48000) << "applied before the change";

    performRequested();
    EXPECT_EQ(host.requests().size(), 1u) << "the setters inside the change asked for another one";
    EXPECT_EQ(device->GetNominalSampleRate(), 96000);
    // The period follows the rate, so zero time stamps stay one second apart: 96000 frames at
    // 96000 Hz.
    EXPECT_EQ(device->GetZeroTimeStampPeriod(), 96000u);
    EXPECT_EQ(stream->GetPhysicalFormat().mSampleRate, 96000);
    EXPECT_EQ(stream->GetVirtualFormat().mSampleRate, 96000);
    EXPECT_EQ(stream->GetPhysicalFormat().mChannelsPerFrame, 2u);
    // Two channels of 4 bytes each. The frame size must not change with the rate.
    EXPECT_EQ(stream->GetPhysicalFormat().mBytesPerFrame, 8u);
}

TEST_F(DeviceConfiguration, RateOutsideTheSixIsRefused) {
    // 50000 lies between two supported rates, 48000 and 88200, so checking only a minimum and a
    // maximum would let it through.
    const Float64 rate = 50000;
    EXPECT_NE(write(dev(), kAudioDevicePropertyNominalSampleRate, kGlobal, sizeof rate, &rate), 0);
    EXPECT_TRUE(host.requests().empty());
    EXPECT_EQ(device->GetNominalSampleRate(), 48000);
}

TEST_F(DeviceConfiguration, TimingAnnouncementInItsOrder) {
    // Drops whatever was recorded while the device was set up, since the comparison below covers
    // the whole list.
    host.clear();
    device->NotifyTimingConfigurationProperties();
    ASSERT_EQ(host.requests().size(), 1u);
    const AudioObjectID d = dev(), s = stream->GetID();
    // 19 notices: buffer size and range for each scope, then latency and safety offset for each
    // scope, the stream configuration once, and finally the latency pairs again on the stream. The
    // comparison is exact, so an extra, lost or reordered notice fails the test.
    const std::vector<Notice> expected = {
        {d, kAudioDevicePropertyBufferFrameSize, kGlobal, 0},  {d, kAudioDevicePropertyBufferFrameSizeRange, kGlobal, 0},
        {d, kAudioDevicePropertyBufferFrameSize, kOut, 0},     {d, kAudioDevicePropertyBufferFrameSizeRange, kOut, 0},
        {d, kAudioDevicePropertyBufferFrameSize, kIn, 0},      {d, kAudioDevicePropertyBufferFrameSizeRange, kIn, 0},
        {d, kAudioDevicePropertyLatency, kGlobal, 0},          {d, kAudioDevicePropertySafetyOffset, kGlobal, 0},
        {d, kAudioDevicePropertyLatency, kOut, 0},             {d, kAudioDevicePropertySafetyOffset, kOut, 0},
        {d, kAudioDevicePropertyLatency, kIn, 0},              {d, kAudioDevicePropertySafetyOffset, kIn, 0},
        {d, kAudioDevicePropertyStreamConfiguration, kGlobal, 0},
        {s, kAudioDevicePropertyLatency, kGlobal, 0},          {s, kAudioDevicePropertySafetyOffset, kGlobal, 0},
        {s, kAudioDevicePropertyLatency, kOut, 0},             {s, kAudioDevicePropertySafetyOffset, kOut, 0},
        {s, kAudioDevicePropertyLatency, kIn, 0},              {s, kAudioDevicePropertySafetyOffset, kIn, 0},
    };
    EXPECT_EQ(host.notices(), expected);
}

}  // namespace
