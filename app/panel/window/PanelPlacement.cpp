/*
 * Works out where the panel goes and turns its frame into text and back, keeping no state. Screen
 * y grows upwards, so a frame's origin is its bottom edge and moving down means subtracting.
 * Placement picks a screen by a point, derives a position and clamps it to that screen's visible
 * frame. Parsing checks only the form, so a frame read back still has to pass the usability test.
 */
#include "app/panel/window/PanelPlacement.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace panel {
namespace {

// Beyond this a frame (stored by someone else, or garbled) is no window a screen shows, and it
// would overflow the toolkit's integer rectangles.
constexpr double kMaxCoordinate = 100000;

// Points are whole on the toolkit's side; halves go away from zero.
double wholePoint(double v) { return std::round(v); }

// The point is tested against the whole screen, since a button may lie outside the visible frame,
// but the visible part is returned. A point on no screen falls back to the first one; only an
// empty list gives nullopt.
std::optional<Rect> screenHolding(Point p, const std::vector<ScreenInfo>& screens) {
    for (const auto& s : screens)
        if (s.frame.contains(p)) return s.visibleFrame;
    if (!screens.empty()) return screens.front().visibleFrame;
    return std::nullopt;
}

// The comparisons are strict: x ranges 0 to 100 and 100 to 200 share an edge but do not intersect.
bool intersects(const Rect& a, const Rect& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

void appendNumber(std::string& out, double v) {
    if (v == 0) v = 0;  // no "-0"
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, result.ptr);
}

// Reads one number at `pos` and the literal `after` that must follow it.
bool readNumber(std::string_view text, std::size_t& pos, double& value, std::string_view after) {
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    if (begin == end || *begin == '+') return false;
    const auto result = std::from_chars(begin, end, value);
    // from_chars also accepts "inf" and "nan", which are no coordinates.
    if (result.ec != std::errc() || !std::isfinite(value)) return false;
    pos = static_cast<std::size_t>(result.ptr - text.data());
    if (text.substr(pos, after.size()) != after) return false;
    pos += after.size();
    return true;
}

}  // namespace

Rect popoverFrameForContentSize(Size content, const std::optional<Rect>& button,
                                const std::vector<ScreenInfo>& screens, Point pointer) {
    const double w = content.width, h = content.height;
    if (!button) {
        const auto v = screenHolding(pointer, screens);
        if (!v) return Rect{{0, 0}, content};
        const double x = std::max(v->maxX() - w - kScreenMargin, v->minX() + kScreenMargin);
        const double y = std::max(v->maxY() - h - kScreenMargin, v->minY() + kScreenMargin);
        return Rect{{wholePoint(x), wholePoint(y)}, content};
    }
    const Rect& b = *button;
    const auto v = screenHolding(Point{b.minX() + b.size.width / 2, b.minY() + b.size.height / 2}, screens);
    // With a visible frame from x 0 to 1440, a button 30 wide at x 1400 centres a 320-wide panel
    // at 1255; the right margin then pulls it back to 1112.
    double x = b.minX() + b.size.width / 2 - w / 2;
    double y = b.minY() - h - kGapBelowStatusItem;
    if (v) {
        x = std::min(x, v->maxX() - w - kScreenMargin);
        // Must follow the right limit for the left one to win: on a 300-wide screen the same panel
        // gets -28, then 8.
        x = std::max(x, v->minX() + kScreenMargin);
        y = std::max(y, v->minY() + kScreenMargin);
    }
    return Rect{{wholePoint(x), wholePoint(y)}, content};
}

bool isFrameUsableOnAnyVisibleScreen(const Rect& frame, const std::vector<ScreenInfo>& screens) {
    const double values[] = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
    for (double v : values)
        if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) return false;
    if (!(frame.size.width > 1 && frame.size.height > 1)) return false;
    return std::any_of(screens.begin(), screens.end(),
                       [&](const ScreenInfo& s) { return intersects(frame, s.visibleFrame); });
}

Rect resizedKeepingTopEdge(const Rect& frame, Size size) {
    // Going from y 400 and height 480 to height 300 gives y 580, so the top stays at 880.
    return Rect{{frame.origin.x, frame.origin.y - (size.height - frame.size.height)}, size};
}

std::string stringFromRect(const Rect& r) {
    std::string out = "{{";
    appendNumber(out, r.origin.x);
    out += ", ";
    appendNumber(out, r.origin.y);
    out += "}, {";
    appendNumber(out, r.size.width);
    out += ", ";
    appendNumber(out, r.size.height);
    out += "}}";
    return out;
}

std::optional<Rect> rectFromString(std::string_view text) {
    if (text.substr(0, 2) != "{{") return std::nullopt;
    std::size_t pos = 2;
    Rect r;
    if (!readNumber(text, pos, r.origin.x, ", ") || !readNumber(text, pos, r.origin.y, "}, {") ||
        !readNumber(text, pos, r.size.width, ", ") || !readNumber(text, pos, r.size.height, "}}") ||
        pos != text.size())
        return std::nullopt;
    return r;
}

}  // namespace panel
