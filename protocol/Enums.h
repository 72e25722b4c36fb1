#pragma once
// Engine enumerations carried as u32 in the shared block, with the rule each reader applies to
// a value out of range. The block is written by another process, so every read goes through
// one of these functions.

#include <cstdint>

namespace rt {

enum class ClockMode : std::uint32_t { FollowOutput = 0, FollowVirtual = 1, Locked = 2 };
enum class RateFallbackPolicy : std::uint32_t { Exact = 0, Nearest = 1 };
enum class ClockPath : std::uint32_t { SmoothedFollow = 0, HardwareHardCopy = 1, Off = 2 };
enum class RouterMode : std::uint32_t { CapWindow = 0, PhaseOnly = 1, StockOverlap = 2, TimelineOnly = 3 };
enum class InstantSyncMode : std::uint32_t { Gradual = 0, Alignment = 1, AutoSnap = 2 };
enum class DriverMode : std::uint32_t { Shared = 0, Exclusive = 1 };
enum class PowerState : std::uint32_t { Running = 0, Idling = 1, Sleeping = 2 };
enum class PhaseLockStatus : std::uint32_t { Locked = 0, NotLocked = 1, ResetAfterLargeError = 2 };
enum class UnderflowSource : std::uint32_t {
    None = 0, FixedCursorMiss = 1, StartupPadDeficit = 2, PayloadHardMiss = 3, CarryReserveMiss = 4
};

namespace detail {
template <class E>
constexpr E inRangeOr(std::uint32_t v, E last, E fallback) {
    return v <= static_cast<std::uint32_t>(last) ? static_cast<E>(v) : fallback;
}
}  // namespace detail

constexpr ClockMode clockModeFromWire(std::uint32_t v) {
    return detail::inRangeOr(v, ClockMode::Locked, ClockMode::FollowOutput);
}
constexpr RateFallbackPolicy rateFallbackPolicyFromWire(std::uint32_t v) {
    return detail::inRangeOr(v, RateFallbackPolicy::Nearest, RateFallbackPolicy::Exact);
}
constexpr ClockPath clockPathFromWire(std::uint32_t v) {
    return detail::inRangeOr(v, ClockPath::Off, ClockPath::HardwareHardCopy);
}
constexpr RouterMode routerModeFromWire(std::uint32_t v) {
    return detail::inRangeOr(v, RouterMode::TimelineOnly, RouterMode::CapWindow);
}
constexpr InstantSyncMode instantSyncModeFromWire(std::uint32_t v) {
    return detail::inRangeOr(v, InstantSyncMode::AutoSnap, InstantSyncMode::Alignment);
}
constexpr DriverMode driverModeFromWire(std::uint32_t v) {
    return detail::inRangeOr(v, DriverMode::Exclusive, DriverMode::Shared);
}
// The plug-in publishes every state other than running and idling as sleeping.
constexpr PowerState powerStateFromWire(std::uint32_t v) {
    return detail::inRangeOr(v, PowerState::Sleeping, PowerState::Sleeping);
}
// Anything the reader does not know is not a lock.
constexpr PhaseLockStatus phaseLockStatusFromWire(std::uint32_t v) {
    return detail::inRangeOr(v, PhaseLockStatus::ResetAfterLargeError, PhaseLockStatus::NotLocked);
}
constexpr UnderflowSource underflowSourceFromWire(std::uint32_t v) {
    return detail::inRangeOr(v, UnderflowSource::CarryReserveMiss, UnderflowSource::None);
}

constexpr std::uint32_t toWire(auto e) { return static_cast<std::uint32_t>(e); }

}  // namespace rt
