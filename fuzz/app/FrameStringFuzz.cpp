// The panel frame stored as "{{x, y}, {w, h}}": any text the parser takes prints back to a text
// that parses to the same frame, and any finite frame survives printing and parsing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/panel/window/PanelPlacement.h"

namespace {

bool same(const platform::app::Rect& a, const platform::app::Rect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

void roundTrip(const platform::app::Rect& r) {
    const auto again = panel::rectFromString(panel::stringFromRect(r));
    if (!again || !same(*again, r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto parsed = panel::rectFromString(std::string_view(reinterpret_cast<const char*>(data), size))) {
        if (!std::isfinite(parsed->origin.x) || !std::isfinite(parsed->origin.y) ||
            !std::isfinite(parsed->size.width) || !std::isfinite(parsed->size.height))
            std::abort();
        roundTrip(*parsed);
    }
    if (size >= 4 * sizeof(double)) {
        double v[4];
        std::memcpy(v, data, sizeof v);
        bool finite = true;
        for (double x : v) finite = finite && std::isfinite(x);
        if (finite) roundTrip(platform::app::Rect{{v[0], v[1]}, {v[2], v[3]}});
    }
    return 0;
}
