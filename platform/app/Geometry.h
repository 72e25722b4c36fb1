#pragma once
// Rectangles in the shell's coordinates: points, origin at the bottom left of the main screen,
// y growing upwards. The screen service converts to and from the toolkit's once.

namespace platform::app {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace platform::app

namespace platform::app {

// The toolkit's rectangles have their origin at the top left of the main screen, y growing
// downwards; the two differ only by a flip about the main screen's height.
inline Rect flipVertically(const Rect& r, double mainScreenHeight) {
    return Rect{{r.origin.x, mainScreenHeight - (r.origin.y + r.size.height)}, r.size};
}

}  // namespace platform::app
