#pragma once
// The equalizer card's rules without the toolkit: the slider's travel in dB, its centre detent,
// the preset table, what a stored gain may be, the clip LEDs' hold and how the display falls
// away while another device is the default output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/Contract.h"

namespace panel::eq {

inline constexpr std::size_t kBandCount = rt::kEqBandCount;
inline constexpr std::array<std::string_view, kBandCount> kBandLabels{"60", "150", "400", "1k", "2.4k", "6k", "15k"};

using Gains = std::array<float, kBandCount>;

inline constexpr double kMinGainDb = rt::kEqMinGainDb;
inline constexpr double kMaxGainDb = rt::kEqMaxGainDb;
// A drag that ends this close to the centre lands exactly on 0 dB.
inline constexpr double kDetentDb = 0.25;
// The slider's track and thumb stay this far from its top and bottom edges.
inline constexpr double kSliderInset = 8.0;

// The value a slider `height` high shows for a point `y` up from its bottom edge, the detent
// applied.
double sliderValueForPosition(double y, double height, double minValue, double maxValue);
double applyDetent(double value);
// The thumb's centre, up from the bottom edge, for `value`.
double thumbCentreForValue(double value, double height, double minValue, double maxValue);

// A gain as read from the user defaults: a value outside the slider's range is pulled to its
// nearest end, anything not finite reads as 0.
float sanitizeStoredGain(double stored);

struct Preset {
    std::string_view name;
    Gains gains{};      // unused by the user preset
    bool isUser = false;
};

inline constexpr std::string_view kUserPresetName = "USER";

// In the order the card shows them.
const std::vector<Preset>& eqPresets();
std::optional<Preset> presetNamed(std::string_view name);

// One clip LED: a reported clip lights it for the tick that saw it and ten more.
class ClipHold {
public:
    static constexpr std::int32_t kHoldTicks = 12;
    // One refresh tick; `reported` is whether the plug-in saw a clip since the last read.
    // Returns whether the LED is lit.
    bool tick(bool reported);
    std::int32_t remaining() const { return hold_; }

private:
    std::int32_t hold_ = 0;
};

// One tick of the display falling away: spectrum bands by 0.84, peaks by 0.8, RMS levels by
// 0.86, each to exactly 0 once below its floor.
void decayMagnitudes(std::vector<float>& magnitudes);
float decayPeak(float level);
float decayRms(float level);

}  // namespace panel::eq
