#include "audioserver/capture/WavCaptureFolder.h"

#include <algorithm>
#include <filesystem>

namespace audioserver {

std::function<std::shared_ptr<CaptureSink>(const RealDeviceSpec&)> wavCaptureFolder(std::string folder,
                                                                                     WavSinks& made) {
    return [folder = std::move(folder), &made](const RealDeviceSpec& spec) -> std::shared_ptr<CaptureSink> {
        UInt32 channels = 0;
        for (UInt32 c : spec.outputBuffers) channels += c;
        auto sink = std::make_shared<WavFileSink>((std::filesystem::path(folder) / (spec.key + ".wav")).string(),
                                                  std::max<UInt32>(channels, 1), static_cast<UInt32>(spec.nominalRate));
        made[spec.key] = sink;
        return sink;
    };
}

}  // namespace audioserver
