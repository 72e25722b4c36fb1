#pragma once
// The spectrum block: 20 smoothed band levels published by the plug-in's analyzer.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr std::uint32_t kRTFFTBandsLayoutVersion = 1;
inline constexpr std::uint32_t kRTFFTBandCount = 20;
inline constexpr std::size_t kRTFFTBandsSize = 112;

struct alignas(4) RTFFTBands {
    std::uint32_t layoutVersion;   // 1
    std::uint32_t analysisActive;  // non-zero while the analyzer publishes
    std::uint32_t bandCount;       // 20
    std::uint32_t frameSeq;        // bumped after each published frame
    float sampleRateHz;            // rate of the last frame
    std::uint8_t reserved20[12];   // kept zero
    float bandLevels[kRTFFTBandCount];  // 0..1, band 0 lowest
};

static_assert(sizeof(RTFFTBands) == kRTFFTBandsSize);
static_assert(offsetof(RTFFTBands, analysisActive) == 4);
static_assert(offsetof(RTFFTBands, bandCount) == 8);
static_assert(offsetof(RTFFTBands, frameSeq) == 12);
static_assert(offsetof(RTFFTBands, sampleRateHz) == 16);
static_assert(offsetof(RTFFTBands, reserved20) == 20);
static_assert(offsetof(RTFFTBands, bandLevels) == 32);
static_assert(std::is_standard_layout_v<RTFFTBands> && std::is_trivially_copyable_v<RTFFTBands>);
static_assert(std::endian::native == std::endian::little);
