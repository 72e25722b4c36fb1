// The one setter that also talks to the hardware: the virtual device's IO buffer size is set on
// the device directly as well as requested through the block.

#include "app/engine/DeviceQueries.h"
#include "app/engine/SettingAccess.h"
#include "app/engine/SettingRules.h"
#include "app/engine/SettingsApi.h"

bool QuorraToneRTSetVirtualBufferFrames(std::uint32_t frames) {
    if (frames == 0) return false;
    const UInt32 clamped = engine::rules::clampTo<16, 4096>(frames);
    const bool written =
        engine::storeSetting<&RTDirectStats::virtualBufferFramesTarget>(clamped, engine::ResetGeneration::Advance);

    bool anySet = false;
    const AudioObjectID device = ResolveRTVirtualDeviceID();
    if (device != kAudioObjectUnknown) {
        // All three scopes are attempted whatever the earlier ones gave.
        for (AudioObjectPropertyScope scope :
             {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeGlobal}) {
            const AudioObjectPropertyAddress where{kAudioDevicePropertyBufferFrameSize, scope,
                                                   kAudioObjectPropertyElementMain};
            if (AudioObjectSetPropertyData(device, &where, 0, nullptr, sizeof clamped, &clamped) == kAudioHardwareNoError)
                anySet = true;
        }
    }
    return written || anySet;
}
