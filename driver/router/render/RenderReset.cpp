// The reset the virtual device asks for through `routerResetRequestSeq`: the render's state is
// wiped at once; the FIFO positions and records are reset by the producer at the start of its
// next push (FifoRequests), and until then the render stays silent.

#include <algorithm>

#include "driver/router/DriverDirectOutputRouter.h"
#include "driver/router/render/RenderPass.h"
#include "protocol/FieldAccess.h"

namespace driver::router {

void RenderPass::applyResetIfRequested() {
    if (block_ == nullptr) return;
    RTDirectStats& b = *block_;
    const std::uint32_t request = rt::load(b.routerResetRequestSeq);
    if (request == 0 || request == s_.lastResetSeq) return;

    // 2. Positions (carried out by the producer) and the pad credit.
    postFifoReset(s_.fifoRequests);
    s_.awaitedPadSeq = 0;
    std::uint64_t credit = rt::load(b.virtualBufferFrames);
    if (credit == 0) credit = router_.outputDevice.appliedOutputBufferFrames.load(std::memory_order_relaxed);
    credit = credit == 0 ? 512 : std::min<std::uint64_t>(credit, kMaxPadFrames);

    // 3. The render's counters, histories and windows.
    s_.clearStatistics();
    s_.clearRun();
    s_.padCredit = credit;
    s_.handoff.valid.store(false, std::memory_order_relaxed);
    s_.renderCalls.store(0, std::memory_order_relaxed);
    router_.outputCallback.callbackPhaseValid.store(false, std::memory_order_relaxed);
    router_.outputCallback.outputDiag.clear();
    s_.cursorDiag.clear();

    // 4. Block fields.
    rt::store(b.referenceRunning, 0u);
    rt::store(b.syncSnapCount, std::uint64_t{0});
    rt::store(b.rpTimingAvgSamples, 0.0);
    rt::store(b.rpTimingAvgMs, 0.0);
    rt::store(b.rpTimingCount, 0u);
    rt::store(b.rpTimingValid, 0u);
    rt::store(b.renderEventCount, std::uint64_t{0});
    rt::store(b.renderEventHostTime, std::uint64_t{0});
    rt::store(b.fixedCursorActive, 0u);

    // 5. Stopped; the next start counts a new generation.
    router_.signals.renderStarted.store(false, std::memory_order_release);
    s_.waitStartHostTime = 0;
    s_.startWatch = StartWatch{};
    router_.signals.reprimeRequested.store(true, std::memory_order_release);

    // 6. Served.
    s_.lastResetSeq = request;
    s_.lastResetGeneration = rt::load(b.resetGeneration);
    rt::store(b.routerResetAck, request);
    publishCountersFromRender();
}

}  // namespace driver::router
