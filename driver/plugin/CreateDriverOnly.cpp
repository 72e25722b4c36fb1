/*
 * Builds the driver's objects and wires them together: one context and one storage shared by the
 * parts, then the device with its rates, stream, formats and controls, an optional output path,
 * and last the plug-in and the driver around them. The device is configured before it is added to
 * the plug-in. The caller gets both the driver and the device back.
 */
#include "driver/plugin/CreateDriverOnly.h"

#include <string>
#include <vector>

#include "driver/device/MirroredStream.h"
#include "driver/device/VirtualDeviceIdentity.h"
#include "driver/log/DriverLog.h"
#include "driver/plugin/InitialTiming.h"
#include "driver/plugin/RouterOutputHandler.h"
#include "driver/storage/HostStorage.h"
#include "platform/aspl/Plugin.h"

namespace driver::plugin {

// One handler object fills all three roles of the path. They share ownership, so it lives until
// the last of them is released.
OutputPath makeRouterOutput(std::shared_ptr<aspl::Storage> storage) {
    auto handler = std::make_shared<RouterOutputHandler>(std::move(storage));
    return {handler, handler, handler};
}

namespace {

// The warm-start ratio persisted for the last output at 48 kHz, if there is one. (During the
// factory call the host has not initialised the driver yet, so this finds nothing in practice;
// the config poller loads the seed later.)
void loadWarmSeed(device::RTDevice& device, const std::shared_ptr<aspl::Storage>& storage) {
    using namespace driver::router;
    const std::string uid = LoadPersistedOutputUID(storage);
    // The key is made from the output's UID and the rate, so without a UID there is nothing to
    // look up.
    if (uid.empty()) return;
    const std::string key = warmStartKey(uid, device::kInitialSampleRate);
    double seed = 1.0;
    // When no value is stored the device's seed is left alone; the 1.0 above only initialises the
    // variable and is not applied as a default.
    if (!LoadPersistedDouble(storage, key.c_str(), &seed)) return;
    RT_LOG_NOTICE("QuorraToneRT: [Driver] Initial WarmStart seed loaded: %.12f for key: %s", seed, key.c_str());
    device.SetWarmSeed(seed);
}

}  // namespace

BuiltDriver CreateDriverOnly(const DriverOptions& options) {
    // The pointer is dereferenced without a check, so options.ipc must be set.
    posix::Ipc& ipc = *options.ipc;
    auto context = std::make_shared<aspl::Context>();
    auto storage = std::make_shared<aspl::Storage>(context);

    const auto ranges = device::sampleRateRanges();
    const std::vector<AudioValueRange> rates(ranges.begin(), ranges.end());

    // Worked out before the device exists, because latency and safety offset go in through its
    // construction parameters.
    const InitialTiming timing = workOutInitialTiming(ipc, storage);
    aspl::DeviceParameters params;
    params.Name = device::kDeviceName;
    params.Manufacturer = device::kManufacturer;
    params.DeviceUID = device::kDeviceUID;
    params.SampleRate = device::kInitialSampleRate;
    params.ChannelCount = device::kChannels;
    params.Latency = timing.latency;
    params.SafetyOffset = timing.safetyOffset;
    params.CanBeDefault = true;
    params.CanBeDefaultForSystemSounds = true;
    params.EnableMixing = true;

    auto rtDevice = std::make_shared<device::RTDevice>(context, params, storage, ipc);
    // Keep this ahead of StartThreads, so that the semaphore has been set up before any of the
    // device's threads run.
    rtDevice->CreateConfigWakeSemaphore();
    if (options.startThreads) rtDevice->StartThreads();
    loadWarmSeed(*rtDevice, storage);

    rtDevice->SetAvailableSampleRatesAsync(rates);

    aspl::StreamParameters streamParams;
    streamParams.Direction = aspl::Direction::Output;
    // The stream starts at the same rate the device was given above, so the two agree from the
    // beginning.
    streamParams.Format = device::streamFormat(device::kInitialSampleRate);
    auto stream = std::make_shared<device::MirroredStream>(context, rtDevice, streamParams);
    rtDevice->AddStreamAsync(stream);
    std::vector<aspl::AudioStreamRangedDescription> formats;
    // Minimum and maximum are the same in each range, so every entry offers one discrete rate
    // rather than a span. The same list serves as physical and virtual formats.
    for (double rate : device::kSampleRates) formats.push_back({device::streamFormat(rate), {rate, rate}});
    stream->SetAvailablePhysicalFormatsAsync(formats);
    stream->SetAvailableVirtualFormatsAsync(formats);

    rtDevice->AddVolumeControlAsync(kAudioObjectPropertyScopeOutput);
    rtDevice->AddMuteControlAsync(kAudioObjectPropertyScopeOutput);

    // With no factory set, the device is left without an output handler here.
    if (options.makeOutput) {
        OutputPath output = options.makeOutput(storage);
        rtDevice->SetOutputHandler(std::move(output.handler), std::move(output.timing), std::move(output.proxies));
    }

    aspl::PluginParameters pluginParams;
    pluginParams.Manufacturer = device::kManufacturer;
    auto plugin = std::make_shared<aspl::Plugin>(context, pluginParams);
    // Added only after the stream, formats, controls and output handler have been handed to the
    // device, so the plug-in is not given a half-configured one.
    plugin->AddDevice(rtDevice);

    auto driver = std::make_shared<aspl::Driver>(context, plugin, storage);
    return {std::move(driver), std::move(rtDevice)};
}

}  // namespace driver::plugin
