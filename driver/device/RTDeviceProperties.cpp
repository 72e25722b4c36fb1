// The virtual device's own property table. Requests for the device or one of its streams whose
// selector is in the table are answered here; everything else goes to the kit.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "driver/device/BufferFrames.h"
#include "driver/device/RTDevice.h"
#include "driver/device/VirtualDeviceIdentity.h"
#include "driver/log/DriverLog.h"
#include "platform/coreaudio/cf/CFBundle.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"

namespace driver::device {

namespace {

// Layout versions from which the block's fields are read (older blocks get the fallbacks).
constexpr std::uint32_t kClockSourceLayout = 10;
// Each group of fields has its own minimum, so an older block is used in part. With a block of
// layout 20, latency, safety offset and clock source come from the block, while the clock domain
// reads 0 and the clock kind falls back to internal.
constexpr std::uint32_t kTimingLayout = 18;
constexpr std::uint32_t kClockDomainLayout = 26;
constexpr std::uint32_t kUnknownClockNameLayout = 27;
constexpr std::uint32_t kClockKindLayout = 28;

// Latency and safety offset are read from another process's block: bounded as every clamp of
// a block value is, in 64 bits.
constexpr std::uint32_t kMaxReportedFrames = 4096;

constexpr UInt32 kTranslationSize = sizeof(AudioValueTranslation);

bool inThreeScopes(AudioObjectPropertyScope scope) {
    return scope == kAudioObjectPropertyScopeGlobal || scope == kAudioObjectPropertyScopeInput ||
           scope == kAudioObjectPropertyScopeOutput;
}

// Whether the table answers this address (some selectors in the three main scopes only).
bool inTable(const AudioObjectPropertyAddress& a) {
    // The element of the address is not looked at, so a request for a single channel gets the same
    // answer as one for the main element. The clock and icon selectors match in whatever scope
    // they are asked.
    switch (a.mSelector) {
        case kAudioDevicePropertyBufferFrameSize:
        case kAudioDevicePropertyBufferFrameSizeRange:
        case kAudioDevicePropertyLatency:
        case kAudioDevicePropertySafetyOffset:
        case kAudioDevicePropertyAvailableNominalSampleRates:
        case kAudioDevicePropertyNominalSampleRate:
            return inThreeScopes(a.mScope);
        case kAudioDevicePropertyClockDomain:
        case kAudioDevicePropertyClockSources:
        case kAudioDevicePropertyClockSource:
        case kAudioDevicePropertyClockSourceKindForID:
        case kAudioDevicePropertyClockSourceNameForIDCFString:
        case kAudioDevicePropertyIcon:
            return true;
        default:
            return false;
    }
}

// A raw 5000 is reported as 4096, while 0 and 512 pass unchanged.
UInt32 boundedFrames(std::uint32_t raw) { return static_cast<UInt32>(std::min<std::uint64_t>(raw, kMaxReportedFrames)); }

// The size is checked before anything is written, so on the size error both outData and
// outDataSize stay as the caller left them. A larger buffer is accepted and outDataSize tells how
// much of it was filled. memcpy makes no demand on the alignment of outData.
template <class T>
OSStatus writeValue(const T& value, UInt32 inDataSize, UInt32* outDataSize, void* outData) {
    if (inDataSize < sizeof(T)) return kAudioHardwareBadPropertySizeError;
    std::memcpy(outData, &value, sizeof(T));
    *outDataSize = sizeof(T);
    return kAudioHardwareNoError;
}

}  // namespace

// The streams count as the device's own objects, which is why a latency or safety offset query on
// a stream gets the same number as one on the device. Other objects, such as controls, fail both
// tests and go to the kit.
bool RTDevice::isOwnObject(AudioObjectID objectID) const {
    return objectID == GetID() || GetStreamByID(objectID) != nullptr;
}

// fromBlock lets a caller tell a value read from the block from the fallback, which the number
// alone cannot show: a block may hold the same latency as the kit.
RTDevice::MirroredTiming RTDevice::MirroredLatency() const {
    if (RTDirectStats* s = blockAtLeast(kTimingLayout)) return {boundedFrames(rt::load(s->outputLatency)), true};
    return {GetLatency(), false};
}

RTDevice::MirroredTiming RTDevice::MirroredSafetyOffset() const {
    if (RTDirectStats* s = blockAtLeast(kTimingLayout)) return {boundedFrames(rt::load(s->outputSafetyOffset)), true};
    return {0, false};
}

// Overrides the kit's getter so that code asking through the method and clients asking through the
// property see the same number.
UInt32 RTDevice::GetSafetyOffset() const { return MirroredSafetyOffset().value; }

bool RTDevice::HasProperty(AudioObjectID objectID, std::int32_t clientPID,
                           const AudioObjectPropertyAddress* address) const {
    // The icon is left to the kit's answer in the global, input and output scopes, although
    // inTable accepts it in any scope. The other table selectors are confirmed here without asking
    // the kit.
    if (address != nullptr && isOwnObject(objectID) && inTable(*address) &&
        !(address->mSelector == kAudioDevicePropertyIcon && inThreeScopes(address->mScope)))
        return true;
    return aspl::Device::HasProperty(objectID, clientPID, address);
}

OSStatus RTDevice::IsPropertySettable(AudioObjectID objectID, std::int32_t clientPID,
                                      const AudioObjectPropertyAddress* address, bool* outSettable) const {
    if (address == nullptr || outSettable == nullptr) return kAudioHardwareBadObjectError;
    if (isOwnObject(objectID) && inTable(*address)) {
        // The answers have to agree with SetPropertyData: the four selectors reported as not
        // settable are the ones it refuses as unsupported. The remaining table selectors leave the
        // switch and get the kit's answer.
        switch (address->mSelector) {
            case kAudioDevicePropertyBufferFrameSize:
            case kAudioDevicePropertyNominalSampleRate:
                *outSettable = true;
                return kAudioHardwareNoError;
            case kAudioDevicePropertyBufferFrameSizeRange:
            case kAudioDevicePropertyLatency:
            case kAudioDevicePropertySafetyOffset:
            case kAudioDevicePropertyClockDomain:
                *outSettable = false;
                return kAudioHardwareNoError;
            default:
                break;
        }
    }
    return aspl::Device::IsPropertySettable(objectID, clientPID, address, outSettable);
}

OSStatus RTDevice::GetPropertyDataSize(AudioObjectID objectID, std::int32_t clientPID,
                                       const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                       const void* qualifierData, UInt32* outDataSize) const {
    if (address == nullptr || outDataSize == nullptr) return kAudioHardwareBadObjectError;
    if (isOwnObject(objectID) && inTable(*address)) {
        switch (address->mSelector) {
            case kAudioDevicePropertyBufferFrameSizeRange:
                *outDataSize = sizeof(AudioValueRange);
                return kAudioHardwareNoError;
            // Six ranges of two 8-byte doubles make 96 bytes, the size of the array that
            // GetPropertyData copies out. Adding a rate to kSampleRates changes this size, and
            // sampleRateRanges has to grow with it.
            case kAudioDevicePropertyAvailableNominalSampleRates:
                *outDataSize = sizeof(AudioValueRange) * kSampleRates.size();
                return kAudioHardwareNoError;
            case kAudioDevicePropertyClockSourceNameForIDCFString:
            case kAudioDevicePropertyIcon:
                *outDataSize = 8;
                return kAudioHardwareNoError;
            // The kit holds the nominal rate, so its size is asked there, just as its value is in
            // GetPropertyData.
            case kAudioDevicePropertyNominalSampleRate:
                break;
            default:
                *outDataSize = sizeof(UInt32);
                return kAudioHardwareNoError;
        }
    }
    return aspl::Device::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize, qualifierData,
                                             outDataSize);
}

OSStatus RTDevice::GetPropertyData(AudioObjectID objectID, std::int32_t clientPID,
                                   const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                   const void* qualifierData, UInt32 inDataSize, UInt32* outDataSize,
                                   void* outData) const {
    if (address == nullptr || outDataSize == nullptr || outData == nullptr) return kAudioHardwareBadObjectError;
    const AudioObjectPropertySelector selector = address->mSelector;
    // Logged before the ownership and table tests, so the log also shows queries that end up in
    // the kit.
    if (selector == kAudioDevicePropertyLatency || selector == kAudioDevicePropertySafetyOffset)
        RT_LOG_NOTICE("QuorraToneRT: GetPropertyData CALLED for selector %u", selector);
    if (!isOwnObject(objectID) || !inTable(*address))
        return aspl::Device::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData,
                                             inDataSize, outDataSize, outData);

    switch (selector) {
        case kAudioDevicePropertyBufferFrameSize:
            // Read from the atomic that setBufferFrames exchanges, so a query made in answer to
            // its notification already finds the new size.
            return writeValue(GetIOBufferFrames(), inDataSize, outDataSize, outData);
        case kAudioDevicePropertyBufferFrameSizeRange:
            return writeValue(AudioValueRange{kMinBufferFrames, kMaxBufferFrames}, inDataSize, outDataSize, outData);
        case kAudioDevicePropertyLatency:
        case kAudioDevicePropertySafetyOffset: {
            const UInt32 value =
                (selector == kAudioDevicePropertyLatency ? MirroredLatency() : MirroredSafetyOffset()).value;
            RT_LOG_NOTICE("QuorraToneRT: RTDevice::GetPropertyData(sel=%u, scope=%u) returning %u from SHM", selector,
                          address->mScope, value);
            return writeValue(value, inDataSize, outDataSize, outData);
        }
        case kAudioDevicePropertyAvailableNominalSampleRates:
            // The list is copied whole or not at all: a buffer below 96 bytes gets the size error,
            // not a shortened list.
            return writeValue(sampleRateRanges(), inDataSize, outDataSize, outData);
        case kAudioDevicePropertyClockDomain: {
            const RTDirectStats* s = blockAtLeast(kClockDomainLayout);
            return writeValue(s ? rt::load(s->clockDomain) : 0u, inDataSize, outDataSize, outData);
        }
        // The list of sources and the current source give the same single ID, so the current
        // source is always a member of the list. Without a block of layout 10 or more both are 0.
        case kAudioDevicePropertyClockSources:
        case kAudioDevicePropertyClockSource: {
            const RTDirectStats* s = blockAtLeast(kClockSourceLayout);
            return writeValue(s ? rt::load(s->clockSourceId) : 0u, inDataSize, outDataSize, outData);
        }
        case kAudioDevicePropertyClockSourceKindForID: {
            const RTDirectStats* s = blockAtLeast(kClockKindLayout);
            return writeValue(s ? rt::load(s->clockSourceKind) : kAudioClockSourceKindInternal, inDataSize,
                              outDataSize, outData);
        }
        case kAudioDevicePropertyClockSourceNameForIDCFString: {
            if (inDataSize < kTranslationSize) return kAudioHardwareBadPropertySizeError;
            // outData is input as well here: the caller passes in a translation structure whose
            // mOutputData points to the place for the name. It is copied to a local first, then
            // its pointer and size are checked before anything is written through them. The source
            // ID in mInputData is not read, since the device reports one source.
            AudioValueTranslation translation{};
            std::memcpy(&translation, outData, sizeof translation);
            if (translation.mOutputData == nullptr) return kAudioHardwareBadObjectError;
            if (translation.mOutputDataSize < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
            std::string name = "Synchronized Clock";
            // A published name wins. Without one, layout 27 with a clockPathRequest of 1 gives
            // "Unknown Hardware Clock", while a request of 2 keeps "Synchronized Clock". So does
            // layout 12, where the short-circuit keeps clockPathRequest from being read at all.
            if (const RTDirectStats* s = blockAtLeast(kClockSourceLayout)) {
                const std::string published = rt::readString(s->clockSourceName);
                if (!published.empty()) {
                    name = published;
                } else if (rt::load(s->layoutVersion) >= kUnknownClockNameLayout && rt::load(s->clockPathRequest) < 2) {
                    name = "Unknown Hardware Clock";
                }
            }
            // Creation fails with null when the bytes are not valid UTF-8, which can happen
            // because the name may come from the block. On success the new reference passes to the
            // caller, who has to release it; releasing it here would leave the caller with a
            // dangling string.
            CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, name.c_str(), kCFStringEncodingUTF8);
            if (text == nullptr) return kAudioHardwareUnspecifiedError;
            std::memcpy(translation.mOutputData, &text, sizeof text);
            *outDataSize = kTranslationSize;
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyIcon: {
            if (inDataSize < sizeof(CFURLRef)) return kAudioHardwareBadPropertySizeError;
            using coreaudio::cf::constantString;
            // The bundle comes from a Get function and is not owned, so it is not released. The
            // URL comes from a Copy function, and that reference is handed to the caller. A bundle
            // that is not found and a resource that is not found both end in the unspecified
            // error.
            CFBundleRef bundle = CFBundleGetBundleWithIdentifier(constantString(kBundleIdentifier));
            CFURLRef url = bundle ? CFBundleCopyResourceURL(bundle, constantString(kIconResource),
                                                            constantString(kIconType), nullptr)
                                  : nullptr;
            if (url == nullptr) return kAudioHardwareUnspecifiedError;
            std::memcpy(outData, &url, sizeof url);
            *outDataSize = sizeof url;
            return kAudioHardwareNoError;
        }
        default:  // 'nsrt'
            return aspl::Device::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData,
                                                 inDataSize, outDataSize, outData);
    }
}

OSStatus RTDevice::SetPropertyData(AudioObjectID objectID, std::int32_t clientPID,
                                   const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                   const void* qualifierData, UInt32 inDataSize, const void* inData) {
    if (address == nullptr || inData == nullptr) return kAudioHardwareBadObjectError;
    const AudioObjectPropertySelector selector = address->mSelector;
    if (isOwnObject(objectID) && inTable(*address)) {
        switch (selector) {
            case kAudioDevicePropertyBufferFrameSize:
                return setBufferFrames(inDataSize, inData);
            // Refused here so that a write cannot change the kit's state while reads keep coming
            // from the block or from constants.
            case kAudioDevicePropertyBufferFrameSizeRange:
            case kAudioDevicePropertyLatency:
            case kAudioDevicePropertySafetyOffset:
            case kAudioDevicePropertyClockDomain:
                return kAudioHardwareUnsupportedOperationError;
            default:
                break;
        }
    }
    // Volume and mute are passed to the proxies in addition to the kit, not instead of it: control
    // falls through to the kit's setter below, whose result is returned. The proxies are told
    // first and do not depend on that result. Writes of another size skip them, and a NaN or
    // infinite volume is not forwarded to them.
    if (objectID == GetID() && proxies_) {
        if (selector == kAudioDevicePropertyVolumeScalar && inDataSize == sizeof(Float32)) {
            Float32 volume = 0;
            std::memcpy(&volume, inData, sizeof volume);
            if (std::isfinite(volume)) proxies_->setProxyVolume(volume);
        } else if (selector == kAudioDevicePropertyMute && inDataSize == sizeof(UInt32)) {
            UInt32 muted = 0;
            std::memcpy(&muted, inData, sizeof muted);
            proxies_->setProxyMute(muted != 0);
        }
    }
    return aspl::Device::SetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, inDataSize,
                                         inData);
}

// The fixed virtual block size (from the block) wins over an application's request; the set
// never reaches the kit.
OSStatus RTDevice::setBufferFrames(UInt32 inDataSize, const void* inData) {
    if (inDataSize != sizeof(UInt32)) return kAudioHardwareBadPropertySizeError;
    UInt32 requested = 0;
    std::memcpy(&requested, inData, sizeof requested);
    const std::uint32_t rounded = roundBufferFrames(requested);
    // Null when the block is not mapped or has a layout below 18. The publish lambda then does
    // nothing and the target counts as 0, so the application's request is applied to the device
    // alone.
    RTDirectStats* s = blockAtLeast(kTimingLayout);
    auto publish = [s](std::uint32_t frames) {
        if (s == nullptr) return;
        rt::store(s->virtualBufferFrames, frames);
        rt::store(s->observedVirtualIOBufferFrames, frames);
    };

    // A target of 0 means no fixed size. Any other target goes through the same rounding as the
    // request, so that the comparison is between two sizes the device can really take. A request
    // that rounds to the target is no conflict and takes the ordinary path below.
    const std::uint32_t rawTarget = s ? rt::load(s->virtualBufferFramesTarget) : 0u;
    if (rawTarget != 0) {
        const std::uint32_t target = roundBufferFrames(rawTarget);
        if (target != rounded) {
            // Suppose rounding keeps 256, 512 and 1024 as they are, the target is 512 and 256 is
            // requested. At a current size of 512 only the block is refreshed, and nothing is
            // announced because nothing changed. At 1024 the device moves to 512 and announces it.
            // The caller gets success in both cases.
            if (GetIOBufferFrames() == target) {
                publish(target);
                return kAudioHardwareNoError;
            }
            const std::uint32_t old = ioBufferFrames_.exchange(target, std::memory_order_seq_cst);
            RT_LOG_NOTICE("QuorraToneRT: Virtual Buffer app request %u ignored in fixed mode; restored %u -> %u.",
                          requested, old, target);
            publish(target);
            NotifyVirtualIOBufferProperties();
            RequestConfigurationChange();
            return kAudioHardwareNoError;
        }
    }

    // The exchange stores the new size and yields the replaced one in a single step, so two
    // property threads setting at once each learn what they replaced. Setting the current size
    // again ends here, without a write to the block or a configuration change.
    const std::uint32_t old = ioBufferFrames_.exchange(rounded, std::memory_order_seq_cst);
    if (old == rounded) return kAudioHardwareNoError;
    RT_LOG_NOTICE("QuorraToneRT: Virtual Buffer size changed (%u -> %u). Requesting formal Configuration Change.", old,
                  rounded);
    publish(rounded);
    // Comes after the exchange and the publishing, because listeners may read the size back at
    // once and must find the new one.
    NotifyVirtualIOBufferProperties();
    RequestConfigurationChange();
    return kAudioHardwareNoError;
}

}  // namespace driver::device
