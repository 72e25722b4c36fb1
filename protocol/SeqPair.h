#pragma once
// A pair of u64 values guarded by a u32 sequence counter (the block's timing pair).
//
// Invariant: the counter is even whenever no write is in progress and grows by 2 per write.
// Writer: claim by compare-and-swap even -> odd (a failed claim means another writer holds the
// pair, and this publish is skipped), store both values with release, store even with release.
// Reader: load the counter with acquire, load both values with acquire, load the counter again;
// equal even counters mean the values belong to one write. If the reader saw a value of a newer
// write, that release store carried the writer's odd counter with it, so the second counter load
// sees at least the odd value and the try fails. (Release/acquire on the values rather than
// fences: ThreadSanitizer models the former; on x86 both are plain moves.)

#include <atomic>
#include <concepts>
#include <cstdint>

#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"

namespace rt {

struct SeqPairValue {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    friend bool operator==(const SeqPairValue&, const SeqPairValue&) = default;
};

// Returns false (and writes nothing) when another writer holds the pair.
inline bool publishSeqPair(std::uint32_t& seq, std::uint64_t& first, std::uint64_t& second, SeqPairValue value) {
    std::uint32_t current = load(seq);
    if (current & 1u) return false;
    if (!compareExchange(seq, current, current + 1u)) return false;
    store(first, value.first, std::memory_order_release);
    store(second, value.second, std::memory_order_release);
    store(seq, current + 2u, std::memory_order_release);
    return true;
}

// Where the reader gets its three words; lets tests script a writer racing the reader.
template <class S>
concept SeqPairSource = requires(S& s) {
    { s.seq() } -> std::same_as<std::uint32_t>;   // acquire load
    { s.values() } -> std::same_as<SeqPairValue>;  // acquire loads
};

class SeqPairReader {
public:
    static constexpr int kMaxTries = 3;

    enum class Outcome { Fresh, LastGood };
    struct Result {
        SeqPairValue value;
        Outcome outcome;
    };

    // At most three tries. An odd counter gives up at once; a changed counter starts the next
    // try from the new value; after the third failure the last good pair is returned.
    template <SeqPairSource S>
    Result read(S& source) {
        std::uint32_t before = source.seq();
        for (int attempt = 0; attempt < kMaxTries; ++attempt) {
            if (before & 1u) break;
            const SeqPairValue v = source.values();
            const std::uint32_t after = source.seq();
            if (after == before) {
                lastGood_ = v;
                hasLastGood_ = true;
                return {v, Outcome::Fresh};
            }
            before = after;
        }
        return {lastGood_, Outcome::LastGood};
    }

    bool hasLastGood() const { return hasLastGood_; }
    SeqPairValue lastGood() const { return lastGood_; }

private:
    SeqPairValue lastGood_{};
    bool hasLastGood_ = false;
};

// The block's timing pair: referenceHostTime and referenceSampleTime under referenceTimingSeq.
class TimingPairSource {
public:
    explicit TimingPairSource(const RTDirectStats& stats) : stats_(stats) {}
    std::uint32_t seq() const { return load(stats_.referenceTimingSeq, std::memory_order_acquire); }
    SeqPairValue values() const {
        return {load(stats_.referenceHostTime, std::memory_order_acquire),
                load(stats_.referenceSampleTime, std::memory_order_acquire)};
    }

private:
    const RTDirectStats& stats_;
};

inline bool publishTimingPair(RTDirectStats& stats, std::uint64_t hostTime, std::uint64_t sampleTime) {
    return publishSeqPair(stats.referenceTimingSeq, stats.referenceHostTime, stats.referenceSampleTime,
                          {hostTime, sampleTime});
}

}  // namespace rt
