#pragma once
// A small tree of kit objects for tests: a plug-in with one device that has an output stream,
// an input stream, and a volume and a mute control in the output scope, behind a driver. Built
// before the host attaches, so every setter has applied.

#include <memory>

#include "platform/aspl/Driver.h"
#include "platform/aspl/Plugin.h"
#include "tests/aspl/support/RecordingHost.h"

namespace testsupport {

struct KitTree {
    KitTree() {
        aspl::DeviceParameters p;
        p.Name = "Test Device";
        p.Manufacturer = "Test Maker";
        p.DeviceUID = "uid-1";
        p.SampleRate = 48000;
        p.Latency = 11;
        p.SafetyOffset = 22;
        device = std::make_shared<aspl::Device>(context, p);
        device->SetAvailableSampleRatesAsync({{44100, 44100}, {48000, 48000}});
        aspl::StreamParameters out;
        out.Format.mSampleRate = 48000;
        output = device->AddStreamAsync(out);
        aspl::StreamParameters in;
        in.Direction = aspl::Direction::Input;
        in.Format = {48000, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4, 1, 4, 1, 32, 0};
        input = device->AddStreamAsync(in);
        volume = device->AddVolumeControlAsync(kAudioObjectPropertyScopeOutput);
        mute = device->AddMuteControlAsync(kAudioObjectPropertyScopeOutput);
        plugin = std::make_shared<aspl::Plugin>(context, aspl::PluginParameters{"Test Maker", ""});
        plugin->AddDevice(device);
        driver = std::make_shared<aspl::Driver>(context, plugin, std::make_shared<aspl::Storage>(context));
        table = driver->GetReference();
        table->Initialize(table->self, host.interface());
    }

    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    RecordingHost host;
    std::shared_ptr<aspl::Device> device;
    std::shared_ptr<aspl::Stream> output, input;
    std::shared_ptr<aspl::VolumeControl> volume;
    std::shared_ptr<aspl::MuteControl> mute;
    std::shared_ptr<aspl::Plugin> plugin;
    std::shared_ptr<aspl::Driver> driver;
    aspl::DriverInterface* table = nullptr;
};

}  // namespace testsupport
