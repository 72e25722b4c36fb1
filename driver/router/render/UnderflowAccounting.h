#pragma once
// Underflow counters by source, with the deficit buckets, bursts and the context of the last
// event. Written on the IO thread only; atomics because the control thread publishes them.

#include <atomic>
#include <cstdint>

namespace driver::router {

enum UnderflowSource : std::uint32_t {
    kUnderflowFixedCursorMiss = 1,
    kUnderflowStartupPadDeficit = 2,  // never recorded by the render; its totals stay 0
    kUnderflowPayloadHardMiss = 3,
    kUnderflowCarryReserveMiss = 4,
};

inline constexpr std::int64_t kBurstIntervalNs = 100'000'000;

struct UnderflowContext {
    std::uint32_t renderFrames = 0;
    std::uint32_t payloadFrames = 0;
    std::uint32_t payloadTaken = 0;
    std::uint32_t windowReserve = 0;
    std::uint32_t carryTaken = 0;
    std::uint32_t fixedCopied = 0;
    std::uint32_t fixedMissing = 0;
};

// A miss while the producer is away (no push for four callbacks) cannot tell yet whether the
// stream ended or stalled. It is kept here and counted as one underflow when the producer comes
// back with playback still running; a stream that ended drops it.
struct DeferredMiss {
    std::uint32_t source = 0;
    std::uint64_t frames = 0;
    UnderflowContext context;  // of the first callback that missed

    void add(std::uint32_t missSource, std::uint64_t missFrames, const UnderflowContext& missContext) {
        if (frames == 0) {
            source = missSource;
            context = missContext;
        }
        frames += missFrames;
    }
    void clear() { *this = DeferredMiss{}; }
};

struct SourceTotals {
    std::atomic<std::uint64_t> events{0};
    std::atomic<std::uint64_t> frames{0};
};

struct UnderflowCounters {
    std::atomic<std::uint64_t> events{0};
    std::atomic<std::uint64_t> deficitFramesTotal{0};
    std::atomic<std::uint64_t> deficitLE4{0}, deficit5To16{0}, deficitGE17{0};
    std::atomic<std::uint64_t> audibleRisk{0};
    std::atomic<std::uint64_t> audibleClick{0};
    std::atomic<std::uint64_t> lastDeficit{0};
    std::atomic<std::int64_t> lastIntervalNs{0};
    std::atomic<std::uint64_t> burstCurrent{0}, burstMax{0};
    std::atomic<std::uint64_t> hardMissNoStockCredit{0};  // hard-miss frames; the servos watch it
    std::atomic<std::uint32_t> lastEventSource{0}, lastDeficitSource{0};
    std::atomic<std::uint32_t> lastRenderFrames{0}, lastPayloadFrames{0}, lastPayloadTakenFrames{0},
        lastWindowReserveFrames{0}, lastCarryTakenFrames{0}, lastFixedCopiedFrames{0}, lastFixedMissingFrames{0};
    SourceTotals fixedCursor, padDeficit, payloadHardMiss, carryMiss;
    std::int64_t lastUnderflowTime = 0;  // steady ns, 0 = none yet (IO thread only)

    void clear();
    void storeContext(std::uint32_t deficitSource, const UnderflowContext& context);
};

// Records an underflow of `deficit` frames. Returns true when it counted as an event (the caller
// then starts the reserve boost and marks the callback).
bool recordUnderflow(UnderflowCounters& counters, std::uint32_t source, std::uint64_t deficit, bool countEvent,
                     const UnderflowContext& context, std::int64_t steadyNow);

}  // namespace driver::router
