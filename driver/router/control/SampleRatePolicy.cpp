// The sample-rate policy of each clock mode: which device follows which, what a rate request does,
// and the result codes (0 applied or nothing to do, 1 not applicable, 2 the virtual device's rate
// failed, 3 the physical output's rate failed).

#include <cmath>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/SettingsTable.h"
#include "driver/router/control/RouterControl.h"
#include "driver/router/output/OutputDeviceQueries.h"
#include "driver/router/output/RatePolicy.h"
#include "protocol/FieldAccess.h"

using namespace driver::router;

namespace {

using U32 = std::uint32_t;

constexpr U32 kMinRequestHz = 8000;
// A request above this is refused rather than resolved: no device runs faster.
constexpr U32 kMaxRequestHz = 768000;

U32 wholeHz(Float64 rate) { return rate > 1 ? rateInWholeHz(rate) : 0u; }
bool differ(U32 a, U32 b) { return (a > b ? a - b : b - a) >= 1; }

struct RateOutcome {
    DriverDirectOutputRouter& router;
    void success() {
        router.outputDevice.rateSwitchSuccesses.fetch_add(1, std::memory_order_relaxed);
        router.outputDevice.rateLastErrorCode.store(0, std::memory_order_relaxed);
    }
    void failure(U32 code) {
        router.outputDevice.rateSwitchFailures.fetch_add(1, std::memory_order_relaxed);
        router.outputDevice.rateLastErrorCode.store(code, std::memory_order_relaxed);
    }
};

}  // namespace

void RouterControl::applySampleRatePolicy(Router& r, RTDirectStats& s, const Requests& req) {
    RuntimeState& rs = r.control.runtime;
    RouterSettings& set = r.controlView().settings;
    RateOutcome outcome{r};
    const AudioObjectID output = r.outputDevice.currentOutputDevice.load(std::memory_order_acquire);
    const AudioObjectID virtualDevice = findVirtualDevice();
    const auto clearRequest = [&] {
        rt::writeBackIfUnchanged(s.sampleRateRequestHz, req.sampleRateRequestHz, 0u);
        r.outputDevice.pendingRateRequestHz.store(0, std::memory_order_relaxed);
    };

    // A request is a rate within 8000..768000 Hz; the fallback policy resolves it for each device.
    // One above the range is refused here and never persisted.
    U32 request = req.sampleRateRequestHz >= kMinRequestHz ? req.sampleRateRequestHz : 0u;
    if (request > kMaxRequestHz) {
        outcome.failure(1);
        clearRequest();
        request = 0;
    }

    // 1. Both rates: read on a poll pass or with a request, else as last read. A rate read from
    // an earlier output says nothing about this one (after a switch it would restart the new
    // output at once).
    if (request != 0 || r.control.target.pollPass || output != rs.outputRateDevice) {
        Float64 rate = 0;
        rs.virtualRateHz = virtualDevice != 0 && getDeviceNominalSampleRate(virtualDevice, &rate) ? wholeHz(rate) : 0u;
        rs.outputRateHz = output != 0 && getDeviceNominalSampleRate(output, &rate) ? wholeHz(rate) : 0u;
        rs.outputRateDevice = output;
    }
    U32 virtualHz = rs.virtualRateHz;
    U32 outputHz = rs.outputRateHz;
    rt::store(s.virtualSampleRateHz, virtualHz);
    rt::store(s.outputSampleRateHz, outputHz);

    // 2. The output's rate moved under us: reopen at the new rate.
    if (outputHz != 0 && std::fabs(outputHz - r.outputDevice.currentOutputNominalRate.load(std::memory_order_relaxed)) >= 1.0) {
        r.outputDevice.currentOutputNominalRate.store(outputHz, std::memory_order_release);
        r.restartOutputDeviceIOForCurrentDevice();
    }

    const auto setRate = [](AudioObjectID device, U32& cached, Float64 rate) {
        if (!setDeviceNominalSampleRate(device, rate)) return false;
        cached = wholeHz(rate);  // until the next poll reads it back
        return true;
    };
    const auto resolved = [&](AudioObjectID device, U32 rate) {
        Float64 out = rate;
        resolveRateWithPolicy(device, set.rateFallbackPolicy, &out, rate);
        return out;
    };

    bool setSomething = false;
    switch (set.clockMode) {
        case 1:  // 3. The output follows the virtual device.
            if (request == 0) {
                if (virtualHz != 0 && outputHz != 0 && differ(virtualHz, outputHz)) {
                    setSomething = true;
                    if (setRate(output, rs.outputRateHz, virtualHz)) {
                        r.restartOutputDeviceIOForCurrentDevice();
                        outcome.success();
                    } else {
                        outcome.failure(3);
                    }
                }
            } else {
                setSomething = true;
                const bool outputSet = setRate(output, rs.outputRateHz, resolved(output, request));
                const bool virtualSet = outputSet && setRate(virtualDevice, rs.virtualRateHz, resolved(virtualDevice, request));
                if (outputSet && virtualSet) {
                    r.restartOutputDeviceIOForCurrentDevice();
                    outcome.success();
                } else {
                    if (outputHz != 0) setRate(virtualDevice, rs.virtualRateHz, outputHz);
                    outcome.failure(outputSet ? 2 : 3);
                }
                clearRequest();
            }
            break;
        case 2: {  // 4. Both locked to the stored rate.
            if (request != 0) {
                set.lockedSampleRateHz = rateInWholeHz(resolved(output, request));
                PersistUInt32(r.controlView().storage, u32Setting("LockedSampleRateHz").key, set.lockedSampleRateHz);
                clearRequest();
            } else if (set.lockedSampleRateHz < kMinRequestHz) {
                set.lockedSampleRateHz = virtualHz >= kMinRequestHz   ? virtualHz
                                         : outputHz >= kMinRequestHz ? outputHz
                                                                     : rateInWholeHz(r.outputDevice.currentOutputNominalRate.load());
                PersistUInt32(r.controlView().storage, u32Setting("LockedSampleRateHz").key, set.lockedSampleRateHz);
            }
            const U32 locked = set.lockedSampleRateHz;
            bool failed = false, changed = false;
            if (virtualHz != 0 && differ(virtualHz, locked)) {
                changed = true;
                failed |= !setRate(virtualDevice, rs.virtualRateHz, locked);
            }
            if (outputHz != 0 && differ(outputHz, locked)) {
                changed = true;
                failed |= !setRate(output, rs.outputRateHz, locked);
            }
            if (failed) {
                outcome.failure(3);
            } else if (changed) {
                r.restartOutputDeviceIOForCurrentDevice();
                outcome.success();
            }
            break;
        }
        default:  // 5. The virtual device follows the output.
            if (virtualHz != 0 && outputHz != 0 && differ(virtualHz, outputHz)) {
                if (setRate(virtualDevice, rs.virtualRateHz, outputHz))
                    outcome.success();
                else
                    outcome.failure(2);
            }
            if (request != 0) {
                setSomething = true;
                if (setRate(output, rs.outputRateHz, resolved(output, request))) {
                    setRate(virtualDevice, rs.virtualRateHz, resolved(virtualDevice, request));
                    r.restartOutputDeviceIOForCurrentDevice();
                    outcome.success();
                } else {
                    outcome.failure(3);
                }
                clearRequest();
            }
            break;
    }

    // 6. A value below 8000 Hz is no request: it counts as not applicable and is cleared, except in
    // the locked mode, where it is left alone.
    const U32 field = rt::load(s.sampleRateRequestHz);
    if (set.clockMode != 2 && !setSomething && field != 0 && field < kMinRequestHz) {
        outcome.failure(1);
        clearRequest();
    }
}
