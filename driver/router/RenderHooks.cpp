// What the device layer asks of the render side between runs. The render's state belongs to the
// output callback: the control side asks for clears through request counters and for changes of
// the output fade through its request slot.

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/render/SwitchDuck.h"
#include "platform/clock/Clock.h"

using namespace driver::router;

void DriverDirectOutputRouter::resetRenderForReconfigure() {
    requestOutputFade(switchSettleCleared());
    renderState.runClearRequests.fetch_add(1, std::memory_order_release);
    signals.renderStarted.store(false, std::memory_order_release);
    outputCallback.lastCallbackHostTime.store(0, std::memory_order_release);
    outputCallback.callbackPhaseValid.store(false, std::memory_order_release);
}

void DriverDirectOutputRouter::prepareRenderForNewRun(std::uint32_t callbackFrames) {
    signals.renderStarted.store(false, std::memory_order_release);
    outputCallback.activeCallbackFrames.store(callbackFrames, std::memory_order_release);
    signals.consumerClearRequests.fetch_add(1, std::memory_order_release);
    renderState.runClearRequests.fetch_add(1, std::memory_order_release);
}

void DriverDirectOutputRouter::resetRenderRunState() {
    signals.renderStarted.store(false, std::memory_order_release);
    outputCallback.lastCallbackHostTime.store(0, std::memory_order_release);
}

DriverDirectOutputRouter::RenderView DriverDirectOutputRouter::renderView() {
    return {renderState, fifo_, statsBlock_, {timebaseNumer_, timebaseDenom_}, outputIOStarted_};
}

DriverDirectOutputRouter::ControlView DriverDirectOutputRouter::controlView() {
    return {settings_,        storage_,    controlWake_,         ioMutex_,   ioProcId_,
            outputIOStarted_, rateScalar_, idleHoldOffDeadline_, renderState};
}

void DriverDirectOutputRouter::ControlView::requestStatisticsClear() const {
    auto& rs = renderState;
    const std::uint32_t request = rs.statisticsClearRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Stopping the IOProc waits for a callback in flight, and only this side starts it again.
    if (outputIOStarted.load(std::memory_order_acquire)) return;
    rs.clearStatistics();
    rs.statisticsClearsServed.store(request, std::memory_order_release);
}

void DriverDirectOutputRouter::ControlView::outputIOStopped() const {
    outputIOStarted.store(false, std::memory_order_release);
    renderState.fadeRequests.applyPending(renderState.fade);  // no callback is left to take it
}

void DriverDirectOutputRouter::requestOutputFade(const FadeChange& change) {
    // As for the statistics clear: stopping the IOProc waits for a callback in flight, and only
    // this side starts it again.
    renderState.fadeRequests.post(renderState.fade, change, !outputIOStarted_.load(std::memory_order_acquire));
}
