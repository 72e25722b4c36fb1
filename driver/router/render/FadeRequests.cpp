/*
 * Hands fade changes from control threads to the render through one slot guarded by a sequence
 * number. A post empties the sequence, fills the slot and then publishes a new number; serve
 * copies the slot and applies the copy only if it can still clear that same number.
 */
#include "driver/router/render/FadeRequests.h"

namespace driver::router {

// Relaxed stores suffice, because the release store of `pendingSeq_` in post publishes them to the
// acquire load in serve.
void FadeRequests::write(const FadeChange& c) {
    slot_.fields.store(c.fields, std::memory_order_relaxed);
    slot_.target.store(c.target, std::memory_order_relaxed);
    slot_.tau.store(c.tau, std::memory_order_relaxed);
    slot_.gain.store(c.gain, std::memory_order_relaxed);
    slot_.armed.store(c.armed, std::memory_order_relaxed);
    slot_.holdDeadline.store(c.holdDeadline, std::memory_order_relaxed);
    slot_.hardDeadline.store(c.hardDeadline, std::memory_order_relaxed);
    slot_.gateTime.store(c.gateTime, std::memory_order_relaxed);
    slot_.unlockTime.store(c.unlockTime, std::memory_order_relaxed);
}

FadeChange FadeRequests::read() const {
    FadeChange c;
    c.fields = slot_.fields.load(std::memory_order_relaxed);
    c.target = slot_.target.load(std::memory_order_relaxed);
    c.tau = slot_.tau.load(std::memory_order_relaxed);
    c.gain = slot_.gain.load(std::memory_order_relaxed);
    c.armed = slot_.armed.load(std::memory_order_relaxed);
    c.holdDeadline = slot_.holdDeadline.load(std::memory_order_relaxed);
    c.hardDeadline = slot_.hardDeadline.load(std::memory_order_relaxed);
    c.gateTime = slot_.gateTime.load(std::memory_order_relaxed);
    c.unlockTime = slot_.unlockTime.load(std::memory_order_relaxed);
    return c;
}

void FadeRequests::post(OutputFade& fade, const FadeChange& change, bool ioStopped) {
    std::lock_guard lock(postMutex_);
    // Taking the sequence back first means the render can no longer take what the slot holds.
    const bool untaken = pendingSeq_.exchange(0, std::memory_order_acq_rel) != 0;
    // The older change goes first, so the newer one is applied on top of it. If the render already
    // took it, `posted_` is stale and left out.
    const FadeChange merged = untaken ? posted_.then(change) : change;
    if (ioStopped) {
        applyFadeChange(fade, merged);
        posted_ = FadeChange{};
        return;
    }
    if (merged.fields == 0) return;
    write(merged);
    posted_ = merged;
    // 0 means nothing is pending, so the counter skips it when it wraps. A fresh number for each
    // request lets serve notice a slot rewritten during its read.
    if (++lastSeq_ == 0) lastSeq_ = 1;
    pendingSeq_.store(lastSeq_, std::memory_order_release);
}

bool FadeRequests::serve(OutputFade& fade) {
    std::uint32_t seq = pendingSeq_.load(std::memory_order_acquire);
    if (seq == 0) return false;
    const FadeChange change = read();
    // Fails when a post took the request back while it was read: the merged one comes next.
    if (!pendingSeq_.compare_exchange_strong(seq, 0, std::memory_order_acq_rel, std::memory_order_relaxed))
        return false;
    // Only the local copy is used here, since a new post may already be overwriting the slot.
    applyFadeChange(fade, change);
    return true;
}

}  // namespace driver::router
