#pragma once
// The named colours of the panel's views, as they look in the dark appearance the panel forces.

#include "app/panel/layers/Layer.h"

namespace panel::colors {

using layers::Color;

inline constexpr Color rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

inline constexpr Color systemRed = rgb(255, 69, 58);
inline constexpr Color systemOrange = rgb(255, 159, 10);
inline constexpr Color systemYellow = rgb(255, 214, 10);
inline constexpr Color systemGreen = rgb(48, 209, 88);
inline constexpr Color systemCyan = rgb(100, 210, 255);
inline constexpr Color systemBlue = rgb(10, 132, 255);
inline constexpr Color labelColor = rgb(255, 255, 255, 0.85);
inline constexpr Color secondaryLabelColor = rgb(235, 235, 245, 0.6);
inline constexpr Color tertiaryLabelColor = rgb(235, 235, 245, 0.3);
inline constexpr Color white = {1, 1, 1, 1};
inline constexpr Color black = {0, 0, 0, 1};
inline constexpr Color clear = {0, 0, 0, 0};

}  // namespace panel::colors
