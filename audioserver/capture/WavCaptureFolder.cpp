#include "audioserver/capture/WavCaptureFolder.h"

#include <algorithm>
#include <filesystem>

namespace audioserver {

std::function<std::shared_ptr<CaptureSink>(const RealDeviceSpec&)> wavCaptureFolder(std::string folder,
                                                                                     WavSinks& made) {
    return [folder = std::move(folder), &made](const RealDeviceSpec& spec) -> std::shared_ptr<CaptureSink> {
        // A card plugged in again goes on in its file: opening it anew would truncate what it
        // played before the unplug.
        if (auto it = made.find(spec.key); it != made.end() && it->second->ok()) return it->second;
        UInt32 channels = 0;
        for (UInt32 c : spec.outputBuffers) channels += c;
        auto sink = std::make_shared<WavFileSink>((std::filesystem::path(folder) / (spec.key + ".wav")).string(),
                                                  std::max<UInt32>(channels, 1), static_cast<UInt32>(spec.nominalRate));
        made[spec.key] = sink;
        return sink;
    };
}

}  // namespace audioserver
