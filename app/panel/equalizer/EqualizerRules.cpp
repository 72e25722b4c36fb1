/*
 * Computes the card's numbers from the arguments alone, apart from the hold counter in ClipHold
 * and a preset table built once on first use; the slider's two mappings must agree on inset and
 * range.
 */
#include "app/panel/equalizer/EqualizerRules.h"

#include <algorithm>
#include <cmath>

namespace panel::eq {

double applyDetent(double value) { return std::fabs(value) < kDetentDb ? 0.0 : value; }

double sliderValueForPosition(double y, double height, double minValue, double maxValue) {
    const double travel = height - 2 * kSliderInset;
    // An 80 high slider has 64 of travel, so y = 56 gives 0.75 and, from -12 to 12, 6 dB; no
    // travel gives the minimum.
    const double fraction = travel > 0 ? std::clamp((y - kSliderInset) / travel, 0.0, 1.0) : 0.0;
    return applyDetent(minValue + fraction * (maxValue - minValue));
}

double thumbCentreForValue(double value, double height, double minValue, double maxValue) {
    const double span = maxValue - minValue;
    const double fraction = span > 0 ? (value - minValue) / span : 0.0;
    return kSliderInset + fraction * (height - 2 * kSliderInset);
}

float sanitizeStoredGain(double stored) {
    // Tested first because clamp passes NaN through.
    if (!std::isfinite(stored)) return 0.0f;
    return static_cast<float>(std::clamp(stored, kMinGainDb, kMaxGainDb));
}

const std::vector<Preset>& eqPresets() {
    static const std::vector<Preset> presets{
        {"FLAT", {0, 0, 0, 0, 0, 0, 0}},
        {"BASS", {2, 4, 1, 0, 0, 0, 0}},
        {"CLEAR", {-1, 0, 0, 2, 4, 5, 3}},
        {"VOCAL", {-2, -1, 1.5f, 3, 3.5f, 1.5f, -1}},
        {kUserPresetName, {}, true},
    };
    return presets;
}

std::optional<Preset> presetNamed(std::string_view name) {
    for (const Preset& p : eqPresets())
        if (p.name == name) return p;
    return std::nullopt;
}

bool ClipHold::tick(bool reported) {
    if (reported) hold_ = kHoldTicks;
    // Counting down in the same tick turns 12 into 11, so the LED goes dark on the eleventh tick
    // after the last clip.
    if (hold_ >= 1) --hold_;
    return hold_ > 0;
}

namespace {
float decayed(float level, float factor, float floor) {
    const float next = level * factor;
    return next < floor ? 0.0f : next;
}
}  // namespace

void decayMagnitudes(std::vector<float>& magnitudes) {
    for (float& m : magnitudes) m = decayed(m, 0.84f, 0.0015f);
}
float decayPeak(float level) { return decayed(level, 0.8f, 0.001f); }
float decayRms(float level) { return decayed(level, 0.86f, 0.001f); }

}  // namespace panel::eq
