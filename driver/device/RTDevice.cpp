/*
 * Steers the virtual device's clock and tells its output handler the timing of each write-mix
 * cycle. The config poller leaves seeds and servo resets in atomics; the next zero-timestamp query
 * with a usable block takes them, runs the servo and puts the servo's host time in place of the
 * kit's. Servo calls stay in that query, so other threads post requests instead of touching the
 * servo. Teardown has a fixed order: stop flags, wake-ups, joins, then the semaphore and the
 * mapping.
 */
#include "driver/device/RTDevice.h"

#include <array>
#include <cmath>
#include <limits>

#include "driver/device/BufferFrames.h"
#include "driver/log/DriverLog.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"

namespace driver::device {

namespace {

// Means that no query has succeeded yet. It has to be tested before subtracting, since a clock
// value minus the smallest 64-bit integer can overflow.
constexpr std::int64_t kUnsetTime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kClientActiveWindowNs = 200'000'000;
// The poller's pass draws the same line: it leaves blocks of layout 17 and below alone.
constexpr std::uint32_t kTimingLayout = 18;

const std::array<AudioObjectPropertyScope, 3> kScopes = {
    kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeInput};

}  // namespace

RTDevice::RTDevice(std::shared_ptr<aspl::Context> context, aspl::DeviceParameters params,
                   std::shared_ptr<aspl::Storage> storage, posix::Ipc& ipc)
    : aspl::Device(std::move(context), std::move(params)),
      storage_(std::move(storage)),
      ipc_(ipc),
      ioBufferFrames_(kInitialBufferFrames),
      lastSuccessfulQueryNs_(kUnsetTime),
      createdNs_(platform::clock().steadyNanos()),
      mapping_(ipc, rt::ipcName(rt::kDirectStatsShmName)) {}

RTDevice::~RTDevice() {
    {
        // The poller tests its stop flag under this mutex before it sleeps. Setting the flag under
        // it too means the wake-up below cannot fall between that test and the sleep.
        std::lock_guard lock(wakeMutex_);
        stopConfigWake_.store(true, std::memory_order_release);
        stopPoller_.store(true, std::memory_order_release);
    }
    // Ends the config-wake thread's current wait at once; without the post the join could take up
    // to the one-second bound.
    if (configWake_) configWake_->post();
    wakePoller();
    // Either thread may have failed to start, hence the joinable checks. The semaphore may go only
    // after the join, because the loop uses it without a check.
    if (configWakeThread_.joinable()) configWakeThread_.join();
    if (configPollerThread_.joinable()) configPollerThread_.join();
    if (configWake_) {
        configWake_->unlink();
        configWake_.reset();
    }
    // Unmaps the block, so IO calls that read it must have ended by now, as the poller has.
    mapping_.close();
}

void RTDevice::SetOutputHandler(std::shared_ptr<aspl::IORequestHandler> handler,
                                std::shared_ptr<OutputTimingSink> timing, std::shared_ptr<ProxyControlSink> proxies) {
    // Copied here because the last line moves `handler` away. The IO thread and the poller read
    // `outputTiming_` without a lock, so it must not be replaced while they run.
    outputHandler_ = handler;
    outputTiming_ = std::move(timing);
    proxies_ = std::move(proxies);
    SetIOHandler(std::move(handler));
}

void RTDevice::SetWarmSeed(double ratio) {
    // The value goes in before the flag, so whoever sees the flag finds this ratio or a newer one.
    // Of two seeds posted between queries, the later wins.
    warmSeed_.store(ratio, std::memory_order_seq_cst);
    seedPending_.store(true, std::memory_order_seq_cst);
}

void RTDevice::RequestServoReset() { resetPending_.store(true, std::memory_order_seq_cst); }

// Null when no block is mapped or its layout is older. The pointer stays readable after the poller
// attaches another block, since replaced mappings are kept until close().
RTDirectStats* RTDevice::blockAtLeast(std::uint32_t version) const {
    RTDirectStats* s = mapping_.stats();
    return s != nullptr && rt::load(s->layoutVersion) >= version ? s : nullptr;
}

// --- Rate --------------------------------------------------------------------------------------

OSStatus RTDevice::SetNominalSampleRateImpl(Float64 rate) {
    // If the kit refuses the rate, the period and the stream formats stay as they were. Otherwise
    // the period becomes one second of frames, such as 48000 at 48 kHz.
    const OSStatus status = aspl::Device::SetNominalSampleRateImpl(rate);
    if (status != kAudioHardwareNoError) return status;
    // Inside the configuration change: these join it.
    SetZeroTimeStampPeriodAsync(static_cast<UInt32>(std::lround(rate)));
    for (UInt32 i = 0; i < GetStreamCount(aspl::Direction::Output); ++i) {
        const auto stream = GetStreamByIndex(aspl::Direction::Output, i);
        AudioStreamBasicDescription format = stream->GetPhysicalFormat();
        format.mSampleRate = rate;
        stream->SetPhysicalFormatAsync(format);
        stream->SetVirtualFormatAsync(format);
    }
    return kAudioHardwareNoError;
}

// --- IO thread ---------------------------------------------------------------------------------

// Order: apply what the poller asked for (seed, reset), run the servo on the real device's
// timing (or idle it), publish the servo's host time, then take the kit's period and replace
// only its host time with the servo's.
OSStatus RTDevice::GetZeroTimeStampImpl(UInt32 clientID, Float64* outSampleTime, UInt64* outHostTime,
                                        UInt64* outSeed) {
    const Float64 rate = GetNominalSampleRate();
    if (RTDirectStats* s = blockAtLeast(kTimingLayout)) {
        // The flag is cleared before the ratio is read, so a seed posted in between raises it
        // again and is applied by the next query.
        if (seedPending_.exchange(false, std::memory_order_seq_cst)) {
            const double seed = warmSeed_.load(std::memory_order_seq_cst);
            // Both bounds are exclusive, and a NaN fails the comparison, so 0.5, 2.0 and NaN all
            // become 1.0.
            servo_.SetWarmStartRatio(seed > 0.5 && seed < 2.0 ? seed : 1.0);
        }
        if (resetPending_.exchange(false, std::memory_order_seq_cst)) {
            servo_.Reset(s, true);
            rt::fetchAdd(s->routerResetRequestSeq, 1u);
        }
        const std::uint32_t power = rt::load(s->powerState);
        // With a nonzero power state the servo gets zeros instead of the block's timing pair, then
        // its idle handling.
        if (power != 0) {
            servo_.Update(s, rate, 0, 0.0, power);
            servo_.HandleIdle(s, power);
        } else {
            rt::TimingPairSource source(*s);
            const rt::SeqPairValue pair = timingPair_.read(source).value;
            servo_.Update(s, rate, pair.first, static_cast<double>(pair.second), 0);
        }
        rt::store(s->virtualSmoothedHostTime, servo_.LastSmoothedHostTime());
        // This is the time of the previous successful query, as the current one is recorded
        // further down. The first query therefore publishes 0; one that follows 10 ms after
        // another publishes 1, and one after 300 ms publishes 0.
        const std::int64_t last = lastSuccessfulQueryNs_.load(std::memory_order_relaxed);
        std::int64_t sinceLast = last == kUnsetTime ? std::numeric_limits<std::int64_t>::max()
                                                    : platform::clock().steadyNanos() - last;
        if (sinceLast < 0) sinceLast = 0;  // a clock that went backwards
        rt::store(s->virtualClientActive, sinceLast < kClientActiveWindowNs ? 1u : 0u);
    }

    const OSStatus status = aspl::Device::GetZeroTimeStampImpl(clientID, outSampleTime, outHostTime, outSeed);
    if (status == kAudioHardwareNoError && outSampleTime != nullptr && outHostTime != nullptr) {
        lastSuccessfulQueryNs_.store(platform::clock().steadyNanos(), std::memory_order_relaxed);
        *outHostTime = servo_.GetSmoothedHostTime(*outSampleTime, *outHostTime, rate);
    }
    return status;
}

OSStatus RTDevice::BeginIOOperationImpl(UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                                        const AudioServerPlugInIOCycleInfo* cycleInfo) {
    if (operationID == kAudioServerPlugInIOOperationWriteMix && outputTiming_) {
        const AudioTimeStamp* out = cycleInfo ? &cycleInfo->mOutputTime : nullptr;
        // Comparing with the whole mask demands both the sample time and the host time flag; a
        // plain nonzero test would accept either one.
        const bool valid = out != nullptr &&
                           (out->mFlags & kAudioTimeStampSampleHostTimeValid) == kAudioTimeStampSampleHostTimeValid &&
                           std::isfinite(out->mSampleTime) && out->mHostTime != 0;
        std::uint32_t fixedBlock = 0;
        if (RTDirectStats* s = blockAtLeast(kTimingLayout)) {
            fixedBlock = rt::load(s->virtualBufferFramesTarget);
            const std::uint32_t generation = rt::load(s->resetGeneration);
            // The IO thread keeps its own last generation, apart from the poller's, so it notices
            // a change without waiting for a pass. The reset precedes the timing call below, so
            // the handler gets this cycle's timing after dropping the old timeline.
            if (generation != lastResetGenerationSeenByIO_) {
                lastResetGenerationSeenByIO_ = generation;
                outputTiming_->ResetForDiscontinuity();
            }
        }
        if (valid) {
            outputTiming_->SetCurrentOutputTiming(out->mSampleTime, out->mHostTime, ioBufferFrameSize, fixedBlock, true);
        } else {
            // The handler is told of invalid cycles too, and still gets the fixed block size.
            outputTiming_->SetCurrentOutputTiming(0, 0, 0, fixedBlock, false);
        }
    }
    return aspl::Device::BeginIOOperationImpl(clientID, operationID, ioBufferFrameSize, cycleInfo);
}

// --- Announcements -----------------------------------------------------------------------------

void RTDevice::NotifyVirtualIOBufferProperties() {
    for (AudioObjectPropertyScope scope : kScopes)
        NotifyPropertiesChanged({kAudioDevicePropertyBufferFrameSize, kAudioDevicePropertyBufferFrameSizeRange}, scope);
}

void RTDevice::NotifyTimingConfigurationProperties() {
    // Used by the poller for a timing discontinuity and for a settled latency or safety offset;
    // the change is requested before the properties are announced.
    RequestConfigurationChange();
    NotifyVirtualIOBufferProperties();
    for (AudioObjectPropertyScope scope : kScopes)
        NotifyPropertiesChanged({kAudioDevicePropertyLatency, kAudioDevicePropertySafetyOffset}, scope);
    NotifyPropertiesChanged({kAudioDevicePropertyStreamConfiguration}, kAudioObjectPropertyScopeGlobal);
    for (aspl::Direction direction : {aspl::Direction::Input, aspl::Direction::Output}) {
        for (UInt32 i = 0; i < GetStreamCount(direction); ++i) {
            const auto stream = GetStreamByIndex(direction, i);
            // Streams answer latency and safety offset queries themselves, so the device's
            // announcement is repeated on each stream.
            for (AudioObjectPropertyScope scope : kScopes)
                stream->NotifyPropertiesChanged({kAudioDevicePropertyLatency, kAudioDevicePropertySafetyOffset}, scope);
        }
    }
}

}  // namespace driver::device
