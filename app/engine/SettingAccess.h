#pragma once
// The few shapes every setter and getter of the settings family takes.
//
// Setters never read the snapshot: they store already sanitised values in one write transaction.
// Getters never refresh: they read the snapshot, and return a fixed default while it is not
// available.

#include <cstdint>
#include <type_traits>

#include "app/engine/StatsSnapshot.h"
#include "app/engine/WriteTransaction.h"
#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStats.h"
#include "protocol/RequestCounters.h"

namespace engine {

enum class ResetGeneration : bool { Keep, Advance };

template <auto Member>
using FieldOf = std::remove_cvref_t<decltype(std::declval<RTDirectStats&>().*Member)>;

// Stores `value` into one field; with Advance also bumps `resetGeneration`, after the field, so
// a reader that sees the new generation also sees the new value.
template <auto Member>
bool storeSetting(FieldOf<Member> value, ResetGeneration reset) {
    return MutateRTDirectStats([value, reset](RTDirectStats* block) {
        rt::store(block->*Member, value);
        if (reset == ResetGeneration::Advance) rt::bumpChangeCounter(block->resetGeneration);
    });
}

inline std::uint32_t flag(bool on) { return on ? 1u : 0u; }

template <auto Member>
FieldOf<Member> snapshotField() {
    return rt::load(snapshot().*Member);
}

template <auto Effective, auto Request, class T>
T effectiveOverRequested(bool (*valid)(T), T fallback) {
    if (!statsAvailable()) return fallback;
    if (const T e = snapshotField<Effective>(); valid(e)) return e;
    if (const T r = snapshotField<Request>(); valid(r)) return r;
    return fallback;
}

}  // namespace engine
