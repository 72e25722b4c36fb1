// The one setter that also talks to the hardware: the virtual device's IO buffer size is set on
// the device directly as well as requested through the block.

#include "app/engine/DeviceBufferFrames.h"
#include "app/engine/DeviceQueries.h"
#include "app/engine/SettingAccess.h"
#include "app/engine/SettingRules.h"
#include "app/engine/SettingsApi.h"

bool QuorraToneRTSetVirtualBufferFrames(std::uint32_t frames) {
    if (frames == 0) return false;
    const UInt32 clamped = engine::rules::clampTo<16, 4096>(frames);
    const bool written =
        engine::storeSetting<&RTDirectStats::virtualBufferFramesTarget>(clamped, engine::ResetGeneration::Advance);

    const AudioObjectID device = ResolveRTVirtualDeviceID();
    const bool anySet = device != kAudioObjectUnknown && engine::setDeviceBufferFrames(device, clamped);
    return written || anySet;
}

namespace engine {

bool setDeviceBufferFrames(AudioObjectID device, UInt32 frames) {
    bool anySet = false;
    for (AudioObjectPropertyScope scope :
         {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeGlobal}) {
        const AudioObjectPropertyAddress where{kAudioDevicePropertyBufferFrameSize, scope, kAudioObjectPropertyElementMain};
        if (AudioObjectSetPropertyData(device, &where, 0, nullptr, sizeof frames, &frames) == kAudioHardwareNoError)
            anySet = true;
    }
    return anySet;
}

}  // namespace engine
