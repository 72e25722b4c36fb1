#pragma once
// The capture factory of a program that listens to its run: one "<key>.wav" per sound card in a
// folder, with the card's channel count (at least 1) and nominal rate. A card plugged in again
// goes on writing the sink (and file) made for it at first.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "audioserver/capture/WavFileSink.h"
#include "audioserver/model/RealDeviceSpec.h"

namespace audioserver {

using WavSinks = std::map<std::string, std::shared_ptr<WavFileSink>>;

// Each sink made is also kept in `made` under its card's key, so the caller can flush and close it;
// `made` must outlive every call of the factory (cards are made when a scenario is loaded).
std::function<std::shared_ptr<CaptureSink>(const RealDeviceSpec&)> wavCaptureFolder(std::string folder,
                                                                                     WavSinks& made);

}  // namespace audioserver
