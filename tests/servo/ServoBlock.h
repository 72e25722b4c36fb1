#pragma once
// A statistics block as the router leaves it for the servo: creation values, a router at 48 kHz
// with a 512-frame buffer that publishes reference timing, a playing client, and PLL with both
// loops on at strength 1.

#include <cstdint>

#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"

namespace servotest {

inline void initialiseServoBlock(RTDirectStats& s) {
    rt::zeroShared(&s, sizeof s);
    rt::store(s.layoutVersion, kRTDirectStatsLayoutVersion);
    rt::store(s.rateScalar, 1.0);
    rt::store(s.virtualRateScalar, 1.0);
    rt::store(s.learnedBaseRateScalar, 1.0);
    rt::store(s.resolvedLatencyTargetFrames, kRTAutomaticOrUnresolved);
    rt::store(s.resolvedFixedCursorLatencyFrames, kRTAutomaticOrUnresolved);
    rt::store(s.callbackPhaseTargetFrames, kRTAutomaticOrUnresolved);
    rt::store(s.fixedCursorLatencyFrames, kRTAutomaticOrUnresolved);
    rt::store(s.latencyStrategy, 8u);
    rt::store(s.instantSyncRequest, 1u);
    rt::store(s.lockStableHoldMsRequest, 500u);
    rt::store(s.pllStrengthMultiplierRequest, 1.0);
    rt::store(s.clockPathRequest, 0u);
    rt::store(s.pllEnabledRequest, 1u);
    rt::store(s.pllRateEnabledRequest, 1u);
    rt::store(s.pllPhaseEnabledRequest, 1u);
    rt::store(s.outputNominalRateHz, 48000.0f);
    rt::store(s.outputBufferFrames, 512u);
    rt::store(s.virtualBufferFrames, 512u);
    rt::store(s.observedVirtualIOBufferFrames, 512u);
    rt::store(s.referenceRunning, 1u);
    rt::store(s.virtualClientActive, 1u);
}

}  // namespace servotest
