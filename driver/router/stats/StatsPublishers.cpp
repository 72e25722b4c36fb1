// Copying the router's state into the statistics block. publishStaticStats and
// updateDeviceCache run on the control side; publishCounters also on the output callback, so it
// touches no device and takes no lock. Fields the application writes are never overwritten here,
// except a request whose sanitised value is written back only while it still holds what was read.

#include <algorithm>
#include <cmath>

#include "driver/log/DriverLog.h"
#include "driver/router/DevicePropertyReaders.h"
#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/output/OutputDeviceQueries.h"
#include "driver/router/output/RatePolicy.h"
#include "driver/router/render/RenderPass.h"
#include "driver/router/stats/ReportedTiming.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/PropertyReaders.h"
#include "platform/posix/NamedSemaphore.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/SeqPair.h"

using namespace driver::router;

namespace {

// Gives 0 for no device, a failed read, or a rate of 1 Hz or less. The negated comparison also
// turns NaN into 0, which a plain `rate <= 1` would let through to the rounding.
std::uint32_t wholeHz(AudioObjectID device) {
    Float64 rate = 0;
    if (device == 0 || !getDeviceNominalSampleRate(device, &rate) || !(rate > 1)) return 0;
    return rateInWholeHz(rate);
}

// The scope is the caller's choice, despite the name: the buffer size range is read with the
// output scope. Device 0 fails without a query and leaves `*out` as it was, so callers initialise
// it and test the result.
template <class T>
bool readGlobal(AudioObjectID device, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope, T* out) {
    return device != 0 && coreaudio::readScalarProperty(device, coreaudio::propertyAddress(selector, scope), out);
}

}  // namespace

// Refreshes the atomics from which reportedTimingFor and publishCounters later take their hardware
// figures, so that the output callback never has to ask a device. A failed read keeps the previous
// value, and a known flag once set here stays set, even when the next device does not answer.
void DriverDirectOutputRouter::updateDeviceCache() {
    const AudioObjectID device = outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    if (device == kAudioObjectUnknown) {
        // Without a device the latency and safety caches keep their last values. Only the buffer
        // size falls back to 512, so the automatic offset still has a nonzero size to use when no
        // callback size is known.
        outputDevice.appliedOutputBufferFrames.store(512, std::memory_order_release);
        return;
    }
    const std::string name = getDeviceName(device);
    std::uint32_t value = 0;
    if (getDeviceUInt32Property(device, kAudioDevicePropertyLatency, &value)) {
        // The value is stored before its flag: a reader that sees the flag set and then loads the
        // latency gets a figure that a device really gave, not the initial one.
        outputDevice.hardwareLatency.store(value, std::memory_order_release);
        outputDevice.hardwareLatencyKnown.store(true, std::memory_order_release);
        RT_LOG_NOTICE("QuorraToneRT: Hardware Latency for '%s' (DevID %u) is %u (source=%s)", name.c_str(), device, value,
                      "device");
    } else {
        RT_LOG_NOTICE("QuorraToneRT: Hardware Latency unavailable for '%s' (DevID %u), keeping previous=%u", name.c_str(),
                      device, outputDevice.hardwareLatency.load());
    }
    if (getDeviceUInt32Property(device, kAudioDevicePropertySafetyOffset, &value)) {
        outputDevice.hardwareSafetyOffset.store(value, std::memory_order_release);
        outputDevice.hardwareSafetyKnown.store(true, std::memory_order_release);
        RT_LOG_NOTICE("QuorraToneRT: Hardware Safety for '%s' (DevID %u) is %u (source=%s)", name.c_str(), device, value,
                      "device");
    } else {
        RT_LOG_NOTICE("QuorraToneRT: Hardware Safety unavailable for '%s' (DevID %u), keeping previous=%u", name.c_str(),
                      device, outputDevice.hardwareSafetyOffset.load());
    }
    // `value` is shared by the three reads and may still hold the safety offset here, so it counts
    // only when this read succeeded. A size of 0 is refused as well, and the last good size stays.
    if (getDeviceUInt32Property(device, kAudioDevicePropertyBufferFrameSize, &value) && value != 0)
        outputDevice.appliedOutputBufferFrames.store(value, std::memory_order_release);
}

namespace {

// Gathers the application's choices from the block and the hardware figures from the router's
// atomics. `mirror` is a parameter because the callers hold it in different places: settings_ on
// the control side, the applied snapshot in publishCounters. With mirror on, automatic mode, 512
// callback frames and a hardware safety of 24, the reported safety is 536.
ReportedTiming reportedTimingFor(const RTDirectStats& s, const DriverDirectOutputRouter& r, bool mirror) {
    ReportedTimingInputs in;
    in.mirror = mirror;
    in.overrideEnabled = rt::load(s.virtualLatencyOverrideEnabled);
    in.overrideLatencyFrames = rt::load(s.virtualLatencyOverrideFrames);
    in.overrideSafetyFrames = rt::load(s.virtualSafetyOverrideFrames);
    in.offsetMode = rt::load(s.reportedSafetyOffsetMode);
    in.offsetFrames = rt::load(s.reportedSafetyOffsetFrames);
    in.callbackFrames = r.outputCallback.activeCallbackFrames.load(std::memory_order_relaxed);
    in.outputBufferFrames = r.outputDevice.appliedOutputBufferFrames.load(std::memory_order_relaxed);
    in.hardwareLatency = r.outputDevice.hardwareLatency.load(std::memory_order_relaxed);
    in.hardwareSafety = r.outputDevice.hardwareSafetyOffset.load(std::memory_order_relaxed);
    return computeReportedTiming(in);
}

// Writes the reported timing; true when the latency or safety offset the device reports changed.
bool writeReportedTiming(RTDirectStats& s, const DriverDirectOutputRouter& r, bool mirror, bool writeHardware) {
    const ReportedTiming t = reportedTimingFor(s, r, mirror);
    // The mode and the offset are published at once, but latency and safety each wait for their
    // known flag, even when an override would supply the number. Until a device has answered, the
    // block keeps what it had.
    rt::store(s.reportedSafetyOffsetModeEffective, t.modeEffective);
    rt::store(s.resolvedReportedSafetyOffsetFrames, t.resolvedOffset);
    bool changed = false;
    if (r.outputDevice.hardwareLatencyKnown.load(std::memory_order_acquire)) {
        // Compared before the store, since afterwards the two would be equal. `|=` lets a change
        // in either the latency or the safety make the result true.
        changed |= rt::load(s.outputLatency) != t.latency;
        rt::store(s.outputLatency, t.latency);
        // The raw hardware figures are written only for publishStaticStats; the pass made by
        // publishCounters leaves them alone.
        if (writeHardware) rt::store(s.outputHardwareLatency, r.outputDevice.hardwareLatency.load(std::memory_order_relaxed));
    }
    if (r.outputDevice.hardwareSafetyKnown.load(std::memory_order_acquire)) {
        changed |= rt::load(s.outputSafetyOffset) != t.safety;
        rt::store(s.outputSafetyOffset, t.safety);
        if (writeHardware) rt::store(s.outputHardwareSafetyOffset, r.outputDevice.hardwareSafetyOffset.load(std::memory_order_relaxed));
    }
    return changed;
}

}  // namespace

// The order matters: the old identity and rates are read first, then the new ones and the reported
// timing are written, and only then is the poller woken, so it finds these values already in the
// block. Without a block nothing happens, not even the update of outputMissing.
void DriverDirectOutputRouter::publishStaticStats() {
    RTDirectStats* block = statsBlock_;
    if (block == nullptr) return;
    RTDirectStats& s = *block;
    // Loaded once, so that the device queries below all concern the same id even if the current
    // output changes during the pass.
    const AudioObjectID device = outputDevice.currentOutputDevice.load(std::memory_order_acquire);

    // 1-3. Identity of the output path.
    const std::string previousUid = rt::readString(s.outputDeviceUid);
    // Kept before the stores below replace them; read any later, they would equal the new rates
    // and no change would be noticed.
    const std::uint32_t previousVirtualRate = rt::load(s.virtualSampleRateHz);
    const std::uint32_t previousOutputRate = rt::load(s.outputSampleRateHz);
    rt::store(s.routerRunning, isRunning() ? 1u : 0u);
    rt::store(s.outputDeviceId, device);
    rt::store(s.outputNominalRateHz, static_cast<float>(outputDevice.currentOutputNominalRate.load(std::memory_order_relaxed)));
    // A device that has an id but is no longer alive counts as missing too. Its id stays
    // published, while its name becomes the placeholder and its UID is dropped; losing the UID
    // then counts as a configuration change below. A living device that returns no name gets the
    // same placeholder.
    const bool alive = device != 0 && isDeviceAlive(device);
    outputDevice.outputMissing.store(!alive, std::memory_order_release);
    const std::string name = alive ? getDeviceName(device) : std::string();
    rt::writeString(s.outputDeviceName, name.empty() ? std::string("(no hardware)") : name);
    rt::writeString(s.outputDeviceUid, alive ? getDeviceUID(device) : std::string());

    // 4. Values the plug-in owns; the application's setting fields are left to the control pass.
    const std::uint32_t routerMode = settings_.routerMode;
    // The control side can read settings_ directly. publishCounters writes the overlap, the router
    // mode and the instant sync setting again from the applied atomics, so these fields hold
    // whichever call came last.
    rt::store(s.phaseOnlyOverlapFramesEffective, settings_.phaseOnlyOverlapFrames);
    rt::store(s.routerModeEffective, routerMode);
    rt::store(s.instantSyncEffective, settings_.instantSync);
    rt::store(s.preSyncMode, 0u);
    // Any nonzero idle timeout shows as 1; the length of the timeout itself is not published here.
    rt::store(s.observedPowerSavingEnabled, settings_.idleTimeout != 0 ? 1u : 0u);

    // 5-6. Devices and rates.
    const AudioObjectID virtualDevice = findVirtualDevice();
    rt::store(s.virtualDeviceId, virtualDevice);
    // A rate that cannot be read is published as 0 and takes part in the comparison below: going
    // from 48000 to 0 is a change, and so is coming back.
    const std::uint32_t outputRate = wholeHz(device);
    const std::uint32_t virtualRate = wholeHz(virtualDevice);
    rt::store(s.outputSampleRateHz, outputRate);
    rt::store(s.virtualSampleRateHz, virtualRate);
    // The UID is read back from the block instead of being compared as the device gave it, so both
    // sides have passed through the same field. A UID shortened to fit would otherwise look
    // different on every pass.
    const bool configChanged =
        rt::readString(s.outputDeviceUid) != previousUid || outputRate != previousOutputRate || virtualRate != previousVirtualRate;

    // 7. What the virtual device reports.
    rt::store(s.layoutVersion, kRTDirectStatsLayoutVersion);
    // Tested before writeReportedTiming replaces the published safety offset, as the comparison
    // needs the figure from the previous publication.
    if (outputDevice.hardwareSafetyKnown.load() && outputDevice.hardwareSafetyOffset.load() != rt::load(s.outputSafetyOffset))
        RT_LOG_NOTICE("QuorraToneRT: Router publishing stats to SHM (DevID=%u, Saf=%u, Lat=%u)", device,
                      outputDevice.hardwareSafetyOffset.load(), outputDevice.hardwareLatency.load());
    // Uses the control side's mirror setting and also writes the raw hardware fields. The result
    // decides, together with configChanged, whether the poller is woken, so a pass that changes
    // nothing posts no wake-up.
    const bool timingChanged = writeReportedTiming(s, *this, settings_.mirrorLatency != 0, true);

    // 8. Wake the virtual device's poller.
    if (configChanged || timingChanged) posix::postByName(*options_.ipc, rt::ipcName(rt::kDeviceConfigWakeSemName));

    // 9-10. Buffer sizes.
    std::uint32_t frames = 0;
    // A failed read leaves the published size as it was; `frames` would otherwise put its initial
    // 0 there.
    if (readGlobal(device, kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, &frames))
        rt::store(s.outputBufferFrames, frames);
    std::uint32_t virtualFrames = 0;
    // The virtual device's own size comes first. If it cannot be read, a size published earlier is
    // kept, and only a field still at 0 borrows the output's size. The observed field never takes
    // the borrowed size, so it holds only what was read from the device.
    if (readGlobal(virtualDevice, kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, &virtualFrames) &&
        virtualFrames != 0) {
        rt::store(s.virtualBufferFrames, virtualFrames);
        rt::store(s.observedVirtualIOBufferFrames, virtualFrames);
    } else if (rt::load(s.virtualBufferFrames) == 0) {
        const std::uint32_t own = outputDevice.appliedOutputBufferFrames.load(std::memory_order_relaxed);
        if (own != 0) rt::store(s.virtualBufferFrames, own);
    }
    AudioValueRange range{};
    // Converting a floating-point number outside the 32-bit unsigned range is undefined in C++, so
    // the bounds are tested before the casts; 4294967296 is 2 to the power 32. A range that fails
    // the tests is dropped whole and the published limits stay.
    if (readGlobal(device, kAudioDevicePropertyBufferFrameSizeRange, kAudioObjectPropertyScopeOutput, &range) &&
        std::isfinite(range.mMinimum) && std::isfinite(range.mMaximum) && range.mMinimum >= 0 && range.mMaximum < 4294967296.0) {
        rt::store(s.outputBufferFrameSizeMin, static_cast<std::uint32_t>(range.mMinimum));
        rt::store(s.outputBufferFrameSizeMax, static_cast<std::uint32_t>(range.mMaximum));
    }

    // 11. Clock source.
    ClockSource clock;
    // Starts from the published name, so a successful lookup that leaves the name alone writes the
    // same one back.
    clock.name = rt::readString(s.clockSourceName);
    if (getDeviceClockSource(device, &clock)) {
        rt::store(s.clockSourceId, clock.id);
        rt::store(s.clockSourceKind, clock.kind);
        rt::writeString(s.clockSourceName, clock.name);
    } else {
        // On failure all three fields are reset, so the clock source of an earlier device is not
        // shown for this one. The kind takes the default of a fresh ClockSource, which need not be
        // 0.
        rt::store(s.clockSourceId, 0u);
        rt::store(s.clockSourceKind, ClockSource{}.kind);
        rt::writeString(s.clockSourceName, "");
    }
    std::uint32_t domain = 0;
    // A failed read publishes 0 instead of keeping the last domain, which may have belonged to
    // another device.
    rt::store(s.clockDomain, readGlobal(device, kAudioDevicePropertyClockDomain, kAudioObjectPropertyScopeGlobal, &domain) ? domain : 0u);
}

// Each figure is loaded and stored by itself, so neighbouring fields may come from slightly
// different moments. The reference timing is the exception, as its two halves are read as one
// pair.
void DriverDirectOutputRouter::publishCounters() {
    RTDirectStats* block = statsBlock_;
    if (block == nullptr) return;
    RTDirectStats& s = *block;

    // 1. Counters. The render's own have one publisher at a time, so none goes back in the block:
    // the render while its IOProc runs, this call otherwise (idle, sleep, no output).
    if (!outputIOStarted_.load(std::memory_order_acquire))
        driver::router::RenderPass::publishRenderCounters(*this, s);
    rt::store(s.fifoWriteFrames, fifo_.writePos.load(std::memory_order_acquire));
    rt::store(s.fifoReadFrames, fifo_.readPos.load(std::memory_order_acquire));
    rt::store(s.realWriteFrames, fifo_.realWritePos.load(std::memory_order_acquire));
    rt::store(s.realReadFrames, fifo_.realReadPos.load(std::memory_order_acquire));
    rt::store(s.fifoDroppedFramesTotal, fifo_.droppedFrames.load(std::memory_order_relaxed));
    rt::store(s.outputSwitchCount, switchSuccesses_.load(std::memory_order_relaxed));
    rt::store(s.outputSwitchFailureCount, static_cast<std::uint32_t>(switchFailures_.load(std::memory_order_relaxed)));
    rt::store(s.outputSwitchLastErrorCode, switchLastError_.load(std::memory_order_relaxed));
    rt::store(s.rateSwitchCount, outputDevice.rateSwitchSuccesses.load(std::memory_order_relaxed));
    rt::store(s.rateSwitchFailureCount, outputDevice.rateSwitchFailures.load(std::memory_order_relaxed));
    rt::store(s.rateLastErrorCode, outputDevice.rateLastErrorCode.load(std::memory_order_relaxed));
    rt::store(s.ioProcCallbackCount, outputCallback.ioProcCallbacks.load(std::memory_order_relaxed));
    rt::store(s.activeCallbackFrames, outputCallback.activeCallbackFrames.load(std::memory_order_relaxed));
    rt::store(s.virtualPushCount, producer.pushCount.load(std::memory_order_relaxed));
    // A switch or an idle clear forgets the push size until the next push; the buffer rules then
    // fall back on the size published last, so a forgotten one is not published over it.
    if (const std::uint32_t push = producer.lastPushFrames.load(std::memory_order_relaxed); push != 0)
        rt::store(s.activeVirtualPushFrames, push);
    rt::store(s.rateScalar, rateScalar_.load(std::memory_order_relaxed));

    // The output callback's phase against the newest push, for the servo and the phase target.
    const bool phaseValid = outputCallback.callbackPhaseValid.load(std::memory_order_acquire);
    // One load of the flag decides all three fields. Testing it again for each could publish a
    // zero phase beside a set flag, and the phase procedure would take that zero for a
    // measurement.
    rt::store(s.callbackPhaseSamples, phaseValid ? outputCallback.callbackPhase.load(std::memory_order_relaxed) : 0.0);
    rt::store(s.callbackPhasePeriodSamples, phaseValid ? outputCallback.callbackPhasePeriod.load(std::memory_order_relaxed) : 0.0);
    rt::store(s.callbackPhaseValid, phaseValid ? 1u : 0u);

    // 2. Levels.
    const auto& meter = pipeline.meter();
    // With the meter off the levels read 0, so the last values before it was switched off do not
    // linger.
    const bool metering = meter.isEnabled();
    rt::store(s.outputPeakL, metering ? meter.peak(0) : 0.0f);
    rt::store(s.outputPeakR, metering ? meter.peak(1) : 0.0f);
    rt::store(s.outputRmsL, metering ? meter.rms(0) : 0.0f);
    rt::store(s.outputRmsR, metering ? meter.rms(1) : 0.0f);

    // 3. A learned base rate that is not positive reads as 1.
    const double learned = rt::load(s.learnedBaseRateScalar);
    // The negated comparison catches NaN as well: 0, -0.5 and NaN all become 1, while 0.9998
    // stays.
    if (!(learned > 0)) rt::store(s.learnedBaseRateScalar, 1.0);

    // 4. The timing pair, from the output callback's. This runs on two threads, so the reader is
    // local: a pair not read whole is not published, and the block keeps the last good one.
    {
        rt::SeqPairReader reader;
        const auto pair = reader.read(outputCallback.referenceTiming);
        if (pair.outcome == rt::SeqPairReader::Outcome::Fresh)
            rt::publishTimingPair(s, pair.value.first, pair.value.second);
    }

    // 5. Sticky clip flags: set here, cleared only by the application.
    if (pipeline.softClip().takeClippedLeft()) rt::store(s.optimizerClippedLeft, 1u);
    if (pipeline.softClip().takeClippedRight()) rt::store(s.optimizerClippedRight, 1u);

    // 6. Power, layout version and run state.
    const std::uint32_t power = outputDevice.powerState.load(std::memory_order_acquire);
    // States above 1 are folded into 2, so a reader of the block has only three values to handle.
    rt::store(s.powerState, power == 0 ? 0u : (power == 1 ? 1u : 2u));
    rt::store(s.layoutVersion, kRTDirectStatsLayoutVersion);
    rt::store(s.routerRunning, isRunning() ? 1u : 0u);
    rt::store(s.reconfiguring, outputDevice.reconfiguring.load(std::memory_order_acquire) ? 1u : 0u);
    const auto& applied = renderState.applied;  // settings as an atomic snapshot: this may be the IO thread
    rt::store(s.instantSyncEffective, applied.instantSync.load(std::memory_order_relaxed));
    // Taken from the cache because this call may not query the device; updateDeviceCache stores
    // only nonzero sizes there.
    rt::store(s.outputBufferFrames, outputDevice.appliedOutputBufferFrames.load(std::memory_order_relaxed));

    // 7. Reported timing, without the hardware fields and without waking anyone.
    writeReportedTiming(s, *this, applied.mirrorLatency.load(std::memory_order_relaxed), false);

    // 8. The requests answered here.
    const std::uint32_t chunkRead = rt::load(s.publishChunkFramesRequest);
    // The requests follow one pattern: read once, bring into range, write back if the field is
    // unchanged, publish the effective value. A request that arrives in between survives and is
    // answered by the next call. Here 0 becomes 1 and 2000 becomes 512.
    const std::uint32_t chunk = chunkRead == 0 ? 1u : std::min<std::uint32_t>(chunkRead, 512);
    rt::writeBackIfUnchanged(s.publishChunkFramesRequest, chunkRead, chunk);
    rt::store(s.publishChunkFramesEffective, chunk);
    // The router gets the limited value, the same one the block shows as effective, and not the
    // raw request.
    outputDevice.publishChunkFrames.store(chunk, std::memory_order_relaxed);

    const std::uint32_t adjustRead = rt::load(s.pushHostTimeAdjustFramesRequest);
    // Here 0 is a valid request and stays 0; only the top is limited, so 100000 becomes 65536.
    const std::uint32_t adjust = std::min<std::uint32_t>(adjustRead, 65536);
    rt::writeBackIfUnchanged(s.pushHostTimeAdjustFramesRequest, adjustRead, adjust);
    rt::store(s.pushHostTimeAdjustFramesEffective, adjust);
    outputDevice.pushHostTimeAdjustFrames.store(adjust, std::memory_order_relaxed);

    const double targetRead = rt::load(s.blockTimingTargetSamplesRequest);
    // Finiteness is tested first because std::clamp would pass NaN through. NaN and infinity give
    // 8, a request of 2 gives 4, and 50 gives 32.
    const double target = std::isfinite(targetRead) ? std::clamp(targetRead, 4.0, 32.0) : 8.0;
    rt::writeBackIfUnchanged(s.blockTimingTargetSamplesRequest, targetRead, target);
    rt::store(s.blockTimingTargetSamplesEffective, target);

    const std::uint32_t servoRead = rt::load(s.blockTimingServoEnabledRequest);
    const std::uint32_t servo = servoRead != 0 ? 1u : 0u;
    rt::writeBackIfUnchanged(s.blockTimingServoEnabledRequest, servoRead, servo);
    rt::store(s.blockTimingServoEnabledEffective, servo);

    // 9. Effective router settings.
    rt::store(s.routerSnapOutputOffsetFramesEffective, applied.snapOutputOffsetFrames.load(std::memory_order_relaxed));
    // These come from the applied atomics and not from settings_, which the control side uses,
    // because this code may be running on the IO thread.
    rt::store(s.routerSnapIngressOffsetFramesEffective, applied.snapIngressOffsetFrames.load(std::memory_order_relaxed));
    rt::store(s.routerPhaseOnlyModeEffective, applied.phaseOnly.load(std::memory_order_relaxed) ? 1u : 0u);
    rt::store(s.phaseOnlyOverlapFramesEffective, applied.phaseOnlyOverlapFrames.load(std::memory_order_relaxed));
    rt::store(s.routerModeEffective, applied.routerMode.load(std::memory_order_relaxed));
}
