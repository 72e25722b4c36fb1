// What the device layer asks of the render side between runs. The render's own state is
// cleared here as it grows; until then these settle the shared flags the producer and the
// output callback look at.

#include <algorithm>

#include "driver/router/DriverDirectOutputRouter.h"

void DriverDirectOutputRouter::resetRenderForReconfigure() {
    renderStarted.store(false, std::memory_order_release);
    lastCallbackHostTime.store(0, std::memory_order_release);
    callbackPhaseValid.store(false, std::memory_order_release);
}

void DriverDirectOutputRouter::prepareRenderForNewRun(std::uint32_t callbackFrames) {
    renderStarted.store(false, std::memory_order_release);
    activeCallbackFrames.store(callbackFrames, std::memory_order_release);
    consumerClearRequests.fetch_add(1, std::memory_order_release);
}

void DriverDirectOutputRouter::resetRenderRunState() {
    renderStarted.store(false, std::memory_order_release);
    lastCallbackHostTime.store(0, std::memory_order_release);
}

void DriverDirectOutputRouter::fadeOutput(float, float) {}
void DriverDirectOutputRouter::armSwitchSettle(std::uint32_t) {}
void DriverDirectOutputRouter::clearSwitchSettle() {}

// Silence until the render is linked in: a weak definition the render's own replaces.
__attribute__((weak)) void DriverDirectOutputRouter::render(float* out, std::uint32_t frames, std::uint32_t channels) {
    std::fill(out, out + static_cast<std::size_t>(frames) * channels, 0.0f);
}
