// One pass of the config poller: it maps the block and turns what the router and the application
// put there into device configuration changes, property announcements and servo seeds.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "driver/device/BufferFrames.h"
#include "driver/device/RTDevice.h"
#include "driver/log/DriverLog.h"
#include "driver/storage/HostStorage.h"
#include "platform/clock/Clock.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"

namespace driver::device {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr std::int64_t kClientActiveNs = 200'000'000;
constexpr std::int64_t kUnsetTime = std::numeric_limits<std::int64_t>::min();

std::atomic<bool> versionMismatchLogged{false};
std::atomic<std::uint32_t> pendingTimingLogs{0};

}  // namespace

void RTDevice::PollConfigPass(bool woken) {
    using namespace driver::storage;
    const std::int64_t now = platform::clock().steadyNanos();
    // 1. Where the pass stands in the device's first second.
    const bool late = now - createdNs_ > kSecondNs - 1;
    const bool pastFirstSecond = now - createdNs_ >= kSecondNs;

    // 2. Count the pass and map the block.
    pollerPasses_.fetch_add(1, std::memory_order_acq_rel);
    RTDirectStats* const before = MappedStats();
    if (!EnsureShmMapped(true)) return;
    RTDirectStats* block = MappedStats();
    if (block == nullptr) return;
    RTDirectStats& s = *block;
    // A block attached in place of an earlier one brings its own record of the learning resets
    // served (0 in one the router set up again).
    if (block != before && mapping_.retiredCount() > 0) poller_.lastLearningResetSeq = rt::load(s.learningResetAck);

    // 3. Whether a client queried the virtual device lately.
    const std::int64_t lastQuery = lastSuccessfulQueryNs_.load(std::memory_order_acquire);
    std::int64_t sinceQuery = lastQuery == kUnsetTime ? std::numeric_limits<std::int64_t>::max() : now - lastQuery;
    if (sinceQuery < 0) sinceQuery = 0;  // a clock that went backwards
    rt::store(s.virtualClientActive, sinceQuery < kClientActiveNs ? 1u : 0u);

    // 4. A block older than the timing layout is left alone.
    const std::uint32_t version = rt::load(s.layoutVersion);
    if (version <= 17) {
        if (!versionMismatchLogged.exchange(true))
            RT_LOG_WARNING("QuorraToneRT: shared memory version mismatch (found %u, expected >= 18)", version);
        return;
    }

    // 5. The virtual IO buffer.
    std::uint32_t frames = GetIOBufferFrames();
    rt::store(s.virtualBufferFrames, frames);
    rt::store(s.observedVirtualIOBufferFrames, frames);

    // 6. A fixed virtual buffer the application asked for.
    if (const std::uint32_t target = rt::load(s.virtualBufferFramesTarget); target != 0) {
        const std::uint32_t rounded = roundBufferFrames(target);
        if (rounded != frames && pastFirstSecond) {
            const std::uint32_t old = ioBufferFrames_.exchange(rounded, std::memory_order_seq_cst);
            rt::store(s.virtualBufferFrames, rounded);
            rt::store(s.observedVirtualIOBufferFrames, rounded);
            RT_LOG_NOTICE("QuorraToneRT: Virtual IO buffer control applied (%u -> %u). Requesting Configuration Change.",
                          old, rounded);
            NotifyVirtualIOBufferProperties();
            NotifyPropertiesChanged({kAudioDevicePropertyStreamConfiguration}, kAudioObjectPropertyScopeGlobal);
            RequestConfigurationChange();
            frames = rounded;
        }
    }

    // 7. Discontinuities the router or the application announced.
    const std::uint32_t generation = rt::load(s.resetGeneration);
    if (generation != poller_.lastResetGeneration) {
        const std::uint32_t previous = poller_.lastResetGeneration;
        poller_.lastResetGeneration = generation;
        const bool refresh = previous != 0 && generation != 0 && pastFirstSecond && (woken || !late);
        if (refresh) {
            if (outputTiming_) outputTiming_->ResetForDiscontinuity();
            RT_LOG_NOTICE("QuorraToneRT: Timing discontinuity reset observed (req=%u). Requesting virtual device "
                          "configuration refresh.", generation);
            NotifyTimingConfigurationProperties();
        } else if (previous != 0) {
            RT_LOG_NOTICE("QuorraToneRT: Timing discontinuity reset baseline updated without configuration refresh "
                          "(req=%u, startup=%u, repair=%u)", generation, poller_.passCounter, late && !woken ? 1u : 0u);
        }
    }

    // 8. A new output or rate brings its own warm-start seed.
    const std::string uid = rt::readString(s.outputDeviceUid);
    const double rate = GetNominalSampleRate();
    bool migrated = false;
    if (uid != poller_.lastOutputUid || std::fabs(rate - poller_.lastRate) > 1.0) {
        if (!poller_.lastOutputUid.empty())
            RT_LOG_NOTICE("QuorraToneRT: Output migration detected (%s@%.0fHz -> %s@%.0fHz). Resetting PPM to 0.",
                          poller_.lastOutputUid.c_str(), poller_.lastRate, uid.c_str(), rate);
        poller_.lastOutputUid = uid;
        poller_.lastRate = rate;
        if (!uid.empty() && rate > 8000) {
            const std::string key = warmStartKey(uid, rate);
            double seed = 1.0;
            if (LoadPersistedDouble(storage_, key.c_str(), &seed) && std::isfinite(seed)) {
                RT_LOG_NOTICE("QuorraToneRT: [Driver] Loaded WarmStart seed %.12f for key: %s", seed, key.c_str());
            } else {
                seed = 1.0;
                RT_LOG_NOTICE("QuorraToneRT: [Driver] No WarmStart seed found for key: %s, using 1.0", key.c_str());
            }
            SetWarmSeed(seed);
            rt::store(s.learnedBaseRateScalar, seed);
        }
        migrated = true;
    }

    // 9. The application's learning reset.
    const std::uint32_t learning = rt::load(s.learningResetRequestSeq);
    if (learning != 0 && learning != poller_.lastLearningResetSeq) {
        poller_.lastLearningResetSeq = learning;
        rt::store(s.learningResetAck, learning);
        RT_LOG_NOTICE("QuorraToneRT: Manual PPM reset triggered.");
        SetWarmSeed(1.0);
        if (!uid.empty() && rate > 8000) {
            const std::string key = warmStartKey(uid, rate);
            PersistDouble(storage_, key.c_str(), 1.0);
            RT_LOG_NOTICE("QuorraToneRT: Learning reset persisted for key: %s", key.c_str());
        }
        rt::store(s.learnedBaseRateScalar, 1.0);
        RequestServoReset();
    } else if (migrated) {
        RequestServoReset();
    }

    // 10. Count the completed pass.
    ++poller_.passCounter;

    // 11. A new reported latency or safety offset, announced once it has settled.
    const std::uint32_t latency = rt::load(s.outputLatency);
    const std::uint32_t safety = rt::load(s.outputSafetyOffset);
    if (latency != poller_.lastNotifiedLatency || safety != poller_.lastNotifiedSafety) {
        const std::int64_t elapsed = now - poller_.lastNotificationNs;
        if (poller_.passCounter < 21 || elapsed < 2 * kSecondNs) {
            if (pendingTimingLogs.fetch_add(1) % 20 == 0)
                RT_LOG_NOTICE("QuorraToneRT: Timing update pending (curSaf=%u, curLat=%u); waiting for stability "
                              "(startup=%u, elapsed=%lld)", safety, latency, poller_.passCounter,
                              static_cast<long long>(elapsed / kSecondNs));
        } else {
            RT_LOG_NOTICE("QuorraToneRT: Requesting formal Configuration Change for Saf=%u, Lat=%u", safety, latency);
            poller_.lastNotificationNs = now;
            poller_.lastNotifiedLatency = latency;
            poller_.lastNotifiedSafety = safety;
            NotifyTimingConfigurationProperties();
        }
    }
}

}  // namespace driver::device
