#include "app/engine/EngineRequests.h"

#include "app/engine/EngineEnvironment.h"
#include "app/engine/StatsSnapshot.h"
#include "app/engine/WriteTransaction.h"
#include "platform/clock/Clock.h"
#include "protocol/RequestCounters.h"

bool QuorraToneRTResetCounters() {
    return MutateRTDirectStats([](RTDirectStats* b) { rt::bumpChangeCounter(b->resetGeneration); });
}

bool QuorraToneRTResetLearningState() {
    return MutateRTDirectStats([](RTDirectStats* b) { rt::bumpRequestSeq(b->learningResetRequestSeq); });
}

bool QuorraToneRTPersistRuntimeDefaultsAndWait(std::uint32_t timeoutMs) {
    std::uint32_t requested = 0;
    if (!MutateRTDirectStats([&](RTDirectStats* b) { requested = rt::bumpRequestSeq(b->persistDefaultsRequestSeq); }))
        return false;

    // Elapsed time is a difference of steady nanoseconds in 64 bits: it cannot wrap, whatever
    // the timeout, and a poll that takes longer than its sleep still counts in full.
    const std::int64_t start = platform::clock().steadyNanos();
    const std::int64_t timeoutNanos = static_cast<std::int64_t>(timeoutMs) * 1'000'000;
    for (;;) {
        engine::pollSleep(engine::kPersistPollInterval);
        QuorraToneRTUpdateStatsSnapshot();
        if (engine::statsAvailable() && rt::load(engine::snapshot().persistDefaultsAck) == requested) return true;
        if (platform::clock().steadyNanos() - start > timeoutNanos) return false;
    }
}
