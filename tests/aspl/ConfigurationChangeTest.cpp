// Asynchronous setters: at once while no host observes the device; otherwise queued until the
// host performs the change the device asked for, with setters called during a change joining it.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/aspl/Device.h"
#include "tests/aspl/support/RecordingHost.h"

namespace {

// Keeps a 48 kHz device and a host that is not attached at first. A test decides when the device
// gains an observer by calling attach(), and then plays the host's part by performing the recorded
// requests.
class ConfigurationChange : public ::testing::Test {
protected:
    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    testsupport::RecordingHost host;
    // makeDevice() reads `context`, so this member has to stay declared after it.
    std::shared_ptr<aspl::Device> device = makeDevice();

    std::shared_ptr<aspl::Device> makeDevice() {
        aspl::DeviceParameters p;
        p.SampleRate = 48000;
        return std::make_shared<aspl::Device>(context, p);
    }
    // Answers the recorded requests in the order they came, passing back the action value the
    // device gave with each one.
    void performAll() {
        for (const auto& r : host.requests()) device->PerformConfigurationChange(r.action, nullptr);
    }
};

// No attach() here, so the results can be read back as soon as the setters return, with nothing
// performed in between.
TEST_F(ConfigurationChange, AppliesAtOnceBeforeTheHostAttaches) {
    device->SetZeroTimeStampPeriodAsync(512);
    device->SetAvailableSampleRatesAsync({{44100, 44100}, {48000, 48000}});
    auto stream = device->AddStreamAsync(aspl::StreamParameters{});
    EXPECT_EQ(device->GetZeroTimeStampPeriod(), 512u);
    EXPECT_EQ(device->GetAvailableSampleRates().size(), 2u);
    EXPECT_EQ(device->GetStreamByID(stream->GetID()), stream);
}

TEST_F(ConfigurationChange, WaitsForTheHostToPerformIt) {
    host.attach(*context);
    device->SetZeroTimeStampPeriodAsync(512);
    auto volume = device->AddVolumeControlAsync(kAudioObjectPropertyScopeOutput);

    // 48000 is the starting period: one second of frames at the device's rate.
    EXPECT_EQ(device->GetZeroTimeStampPeriod(), 48000u) << "applied before the change";
    // The setter has already returned the control object, but the device does not list it until
    // the change runs.
    EXPECT_EQ(device->GetVolumeControl(kAudioObjectPropertyScopeOutput), nullptr);
    // The two setters are not merged: each asks the host for a change of its own.
    ASSERT_EQ(host.requests().size(), 2u);
    EXPECT_EQ(host.requests()[0].device, device->GetID());

    performAll();
    EXPECT_EQ(device->GetZeroTimeStampPeriod(), 512u);
    EXPECT_EQ(device->GetVolumeControl(kAudioObjectPropertyScopeOutput), volume);
    EXPECT_EQ(host.count(device->GetID(), aspl::kPropertyZeroTimeStampPeriod), 1u);
    EXPECT_EQ(host.count(device->GetID(), aspl::kPropertyControlList), 1u);

    // A second perform of the same request finds nothing left to do.
    host.clear();
    performAll();
    EXPECT_TRUE(host.notices().empty());
}

TEST_F(ConfigurationChange, SetterCalledDuringAChangeJoinsIt) {
    host.attach(*context);
    // The action runs inside PerformConfigurationChange, so both setters are called while a change
    // is under way and take effect before that call returns.
    device->RequestConfigurationChange([this] {
        device->SetZeroTimeStampPeriodAsync(256);
        device->SetAvailableSampleRatesAsync({{96000, 96000}});
    });
    ASSERT_EQ(host.requests().size(), 1u);
    device->PerformConfigurationChange(host.requests()[0].action, nullptr);

    EXPECT_EQ(device->GetZeroTimeStampPeriod(), 256u);
    ASSERT_EQ(device->GetAvailableSampleRates().size(), 1u);
    EXPECT_EQ(device->GetAvailableSampleRates()[0].mMinimum, 96000);
    EXPECT_EQ(host.requests().size(), 1u) << "a setter inside the change asked for another one";
}

TEST_F(ConfigurationChange, ActionsRunInTheOrderTheyWereAsked) {
    host.attach(*context);
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) device->RequestConfigurationChange([&order, i] { order.push_back(i); });
    // Performing only the last request runs all four actions, because one perform works through
    // the whole queue from its oldest entry.
    device->PerformConfigurationChange(host.requests().back().action, nullptr);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(ConfigurationChange, AbortDropsOnlyThatAction) {
    host.attach(*context);
    std::vector<int> ran;
    device->RequestConfigurationChange([&] { ran.push_back(1); });
    device->RequestConfigurationChange([&] { ran.push_back(2); });
    const auto requests = host.requests();
    // The action value picks out the first request. Performing the second then finds only its own
    // action queued, so `ran` holds 2 and not 1, 2.
    device->AbortConfigurationChange(requests[0].action, nullptr);
    device->PerformConfigurationChange(requests[1].action, nullptr);
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST_F(ConfigurationChange, ThrowingActionDoesNotStopTheOthers) {
    host.attach(*context);
    bool later = false;
    device->RequestConfigurationChange([] { throw std::runtime_error("boom"); });
    device->RequestConfigurationChange([&] { later = true; });
    // The exception is swallowed and the host sees success. The second action runs within this
    // same call, although its own request was not performed.
    EXPECT_EQ(device->PerformConfigurationChange(host.requests()[0].action, nullptr), kAudioHardwareNoError);
    EXPECT_TRUE(later);
}

// Stream formats follow the same rule; a stream dropped before its change runs is skipped.
TEST_F(ConfigurationChange, StreamFormatsWaitForTheChange) {
    auto stream = device->AddStreamAsync(aspl::StreamParameters{});  // no host yet: added at once
    host.attach(*context);
    // A stream with default parameters is at 44100, so moving it to 48000 shows whether the change
    // has been applied.
    AudioStreamBasicDescription f = stream->GetPhysicalFormat();
    f.mSampleRate = 48000;
    // Queued ahead of the format itself, so the list already holds `f` by the time it becomes the
    // current format.
    stream->SetAvailablePhysicalFormatsAsync({{f, {48000, 48000}}});
    stream->SetPhysicalFormatAsync(f);
    EXPECT_EQ(stream->GetPhysicalFormat().mSampleRate, 44100);
    performAll();
    EXPECT_EQ(stream->GetPhysicalFormat().mSampleRate, 48000);
    EXPECT_EQ(stream->GetAvailablePhysicalFormats().size(), 1u);

    // This stream is not added to the device, so reset() can end its life while its format change
    // is still queued.
    auto loose = std::make_shared<aspl::Stream>(context, device);
    // Saved now because the ID is still needed to search the notices once the stream is gone.
    const AudioObjectID looseID = loose->GetID();
    loose->SetVirtualFormatAsync(f);
    loose.reset();
    host.clear();
    performAll();
    EXPECT_EQ(host.count(looseID, kAudioStreamPropertyVirtualFormat), 0u) << "a dropped stream's change ran";
}

// A rate change: refused when no range holds it; otherwise applied in the change, restarting
// the zero-time-stamp timeline.
TEST_F(ConfigurationChange, NominalRateWriteGoesThroughAChange) {
    device->SetAvailableSampleRatesAsync({{44100, 44100}, {48000, 48000}});
    host.attach(*context);
    const AudioObjectPropertyAddress nsrt{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
    // Lies above both offered rates; each range is a single value, so only 44100 and 48000 would
    // be accepted.
    const Float64 unsupported = 50000;
    EXPECT_EQ(device->SetPropertyData(device->GetID(), 0, &nsrt, 0, nullptr, sizeof unsupported, &unsupported),
              kAudioHardwareIllegalOperationError);
    EXPECT_TRUE(host.requests().empty());

    // The device must be running before it gives out time stamps, and the seeds come from there.
    ASSERT_EQ(device->StartIO(1), kAudioHardwareNoError);
    UInt64 seedBefore = 0;
    device->GetZeroTimeStamp(1, nullptr, nullptr, &seedBefore);
    const Float64 rate = 44100;
    EXPECT_EQ(device->SetPropertyData(device->GetID(), 0, &nsrt, 0, nullptr, sizeof rate, &rate), kAudioHardwareNoError);
    // Success from the write means that the change was asked for; the old rate holds until the
    // host performs it.
    EXPECT_EQ(device->GetNominalSampleRate(), 48000);
    performAll();
    EXPECT_EQ(device->GetNominalSampleRate(), 44100);
    UInt64 seedAfter = 0;
    device->GetZeroTimeStamp(1, nullptr, nullptr, &seedAfter);
    // A different seed tells the host that earlier time stamps belong to another timeline and
    // can't be used with the new ones.
    EXPECT_NE(seedAfter, seedBefore);
    EXPECT_EQ(host.count(device->GetID(), kAudioDevicePropertyNominalSampleRate), 1u);
}

}  // namespace
