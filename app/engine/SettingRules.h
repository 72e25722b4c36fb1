#pragma once
// The sanitising rules of the setters and the read rules of the getters, as small pure
// functions the settings tables name. Floating-point tests look at the IEEE-754 bits, so they
// hold whatever the compiler's floating-point flags.

#include <bit>
#include <cstdint>
#include <optional>

#include "protocol/Contract.h"

namespace engine::rules {

// --- unsigned settings ---

template <class T>
constexpr T asGiven(T value) {
    return value;
}

template <std::uint32_t Max, std::uint32_t Replacement>
constexpr std::uint32_t replaceAbove(std::uint32_t value) {
    return value > Max ? Replacement : value;
}

template <std::uint32_t Max>
constexpr std::uint32_t atMost(std::uint32_t value) {
    return value > Max ? Max : value;
}

template <std::uint32_t Min, std::uint32_t Max>
constexpr std::uint32_t clampTo(std::uint32_t value) {
    return value < Min ? Min : (value > Max ? Max : value);
}

template <std::int32_t Min, std::int32_t Max>
constexpr std::int32_t clampSigned(std::int32_t value) {
    return value < Min ? Min : (value > Max ? Max : value);
}

// Below 8000 Hz is no request; 0 says so explicitly.
constexpr std::uint32_t rateRequest(std::uint32_t hz) { return hz < 8000 ? 0u : hz; }

// First channel of a stereo pair: even, at most 126.
constexpr std::uint32_t channelBase(std::uint32_t channel) { return atMost<126>(channel) & ~1u; }

// 0 means the default hold.
constexpr std::uint32_t lockStableHold(std::uint32_t ms) { return ms == 0 ? 500u : clampTo<50, 6000>(ms); }

// --- validity tests of request/effective pairs ---

template <std::uint32_t Limit>
constexpr bool below(std::uint32_t value) {
    return value < Limit;
}

template <std::uint32_t Min, std::uint32_t Max>
constexpr bool within(std::uint32_t value) {
    return value >= Min && value <= Max;
}

// --- floating point ---

constexpr bool isFinite(double value) {
    constexpr std::uint64_t kExponent = 0x7FF0000000000000ull;
    return (std::bit_cast<std::uint64_t>(value) & kExponent) != kExponent;
}

constexpr bool isFinite(float value) {
    constexpr std::uint32_t kExponent = 0x7F800000u;
    return (std::bit_cast<std::uint32_t>(value) & kExponent) != kExponent;
}

// Sign bit set on anything but -0.
constexpr bool isNegative(double value) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 && (bits << 1) != 0;
}

// Finite and not negative (0 and -0 kept, subnormals kept), else 1.0; then at most 8.
constexpr double strengthMultiplier(double value) {
    if (!isFinite(value) || isNegative(value)) return 1.0;
    return value > 8.0 ? 8.0 : value;
}

// Finite and strictly positive, positive subnormals included.
constexpr bool isTuningParam(double value) { return isFinite(value) && value > 0.0; }

constexpr bool isBlockTimingTarget(double value) { return isFinite(value) && value >= 4.0 && value <= 32.0; }

// Equalizer gain in dB: non-finite is refused, the rest is clamped to the contract's range.
inline std::optional<float> eqGainDb(float value) {
    if (!isFinite(value)) return std::nullopt;
    return rt::clampEqGainDb(value);
}

// A spectrum band level: 0..1, non-finite read as 0.
constexpr float bandLevel(float value) {
    if (!isFinite(value)) return 0.0f;
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

}  // namespace engine::rules
