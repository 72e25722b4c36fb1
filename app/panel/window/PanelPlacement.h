#pragma once
// Where the status panel goes, as pure functions in the shell's coordinates (points, origin at
// the bottom left of the main screen), and the string form of its stored frame.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/Services.h"

namespace panel {

using platform::app::Point;
using platform::app::Rect;
using platform::app::ScreenInfo;
using platform::app::Size;

inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kStatusWindowLevel = 25;
inline constexpr double kScreenMargin = 8;
inline constexpr double kGapBelowStatusItem = 6;

inline int windowLevelForState(bool alwaysOnTop) { return alwaysOnTop ? kStatusWindowLevel : kNormalWindowLevel; }

// The anchored frame of a panel of `content` size: centred 6 points under the status item's
// button and kept 8 points inside the visible frame's left, right and bottom edges (the left
// margin wins on a screen narrower than the panel). Without the button's geometry (many Linux
// trays give none) the panel goes under the top-right corner of the screen holding the pointer,
// 8 points in from its top and right edges. Whole points, halves away from zero.
Rect popoverFrameForContentSize(Size content, const std::optional<Rect>& button,
                                const std::vector<ScreenInfo>& screens, Point pointer);

// A stored frame is usable when it is larger than 1 × 1, finite and of a size a screen can hold,
// and intersects the visible frame of an attached screen.
bool isFrameUsableOnAnyVisibleScreen(const Rect& frame, const std::vector<ScreenInfo>& screens);

// `frame` resized to `size` with its top edge where it was.
Rect resizedKeepingTopEdge(const Rect& frame, Size size);

// "{{x, y}, {w, h}}", numbers in the C locale in their shortest exact form.
std::string stringFromRect(const Rect& r);
// Exactly that form with finite numbers; anything else is nullopt.
std::optional<Rect> rectFromString(std::string_view text);

}  // namespace panel
