#pragma once
// Markers that number every frame of a long run: marker n is left 0.5, right n mod 2^20. The
// ratio right / left = 2n survives the render's gains only while 2n stays well inside float's
// exact integers, hence the wrap.

#include <cmath>
#include <cstdint>

namespace rendertest {

inline constexpr std::int64_t kWideMarkerSpan = std::int64_t{1} << 20;

inline void wideMarkerFrame(std::int64_t n, float* frame) {
    frame[0] = 0.5f;
    frame[1] = static_cast<float>(n % kWideMarkerSpan);
}
// The wrapped marker a played frame carries, or -1 for silence.
inline long decodeWideMarker(const float* frame) {
    if (!(std::fabs(frame[0]) > 1e-30f)) return -1;
    return std::lround(frame[1] / frame[0] / 2.0f);
}
// The whole marker behind a wrapped one: the newest pushed so far that wraps to it. Exact, as
// everything that can play sits within the FIFO's few thousand frames of the newest push.
inline std::int64_t unwrapWideMarker(long wrapped, std::int64_t newestPushed) {
    return newestPushed - ((newestPushed - wrapped) % kWideMarkerSpan + kWideMarkerSpan) % kWideMarkerSpan;
}

}  // namespace rendertest
