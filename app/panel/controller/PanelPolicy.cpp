/*
 * Holds the panel's decisions as functions of their arguments, so they read no clock, widget or
 * setting themselves. Stored or measured values are brought into range here, with a fixed fallback
 * for bad ones. ExpertClickCounter is the one part that keeps state between calls.
 */
#include "app/panel/controller/PanelPolicy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace panel::policy {
namespace {

constexpr double kNanosPerSecond = 1e9;

double secondsBetween(std::int64_t from, std::int64_t to) { return double(to - from) / kNanosPerSecond; }

}  // namespace

int normalizedRefreshFps(std::int64_t stored) {
    switch (stored) {
    case 12:
    case 24:
    case 48:
    case 60:
        return int(stored);
    default:
        return 24;
    }
}

// At 24 ticks a second, 1 / (5/24) is 4.8 and rounds to 5 ticks; at 60 it gives 12.
std::int64_t syncStride(double intervalSeconds) {
    // Written as a negated comparison so that NaN is caught along with zero and negative
    // intervals.
    if (!(intervalSeconds > 0) || !std::isfinite(intervalSeconds)) return 1;
    const double r = std::round(1.0 / (intervalSeconds * 5.0));  // std::round: halves away from zero
    if (!std::isfinite(r) || r < 1) return 1;
    // The cap keeps the conversion to an integer in range for tiny intervals.
    return std::int64_t(std::min(r, 1e9));
}

double effectiveRefreshInterval(double currentInterval) { return currentInterval > 0.0001 ? currentInterval : 0.5; }

std::string addedLatencyText(bool statsAvailable, bool latencyValid, std::uint32_t outputRateHz,
                             double averageSamples) {
    if (!statsAvailable || !latencyValid || outputRateHz == 0 || !std::isfinite(averageSamples)) return "-- ms";
    char text[48];
    // The sign is always printed: 96 samples at 48000 Hz give "+2.00 ms".
    std::snprintf(text, sizeof text, "%+.2f ms", averageSamples * 1000.0 / double(outputRateHz));
    return text;
}

bool addedLatencyDue(std::optional<std::int64_t> lastNanos, std::int64_t nowNanos) {
    return !lastNanos || secondsBetween(*lastNanos, nowNanos) >= 1.0;
}

int lockLedState(bool statsAvailable, std::uint32_t powerState, std::uint32_t phaseLockStatus) {
    // A nonzero powerState shows idle whatever the lock status says.
    if (!statsAvailable || powerState != 0) return 0;
    return phaseLockStatus == 0 ? 2 : 1;
}

bool clockModeHoldActive(std::optional<std::int64_t> stampNanos, std::int64_t nowNanos) {
    // An age of exactly 2.0 s still holds, whereas the sample-rate window below has ended at
    // exactly 1.5 s.
    return stampNanos && !(secondsBetween(*stampNanos, nowNanos) > kClockModeHoldSeconds);
}

bool sampleRateHoldActive(std::optional<std::int64_t> stampNanos, std::int64_t nowNanos) {
    return stampNanos && secondsBetween(*stampNanos, nowNanos) < kSampleRateHoldSeconds;
}

std::vector<bool> enabledSampleRates(const std::vector<std::uint32_t>& itemRates,
                                     const std::vector<std::uint32_t>& supported) {
    std::vector<bool> enabled(itemRates.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < itemRates.size(); ++i) {
        enabled[i] = std::find(supported.begin(), supported.end(), itemRates[i]) != supported.end();
        any = any || enabled[i];
    }
    // The fallback only enables entries already in itemRates, so a list without 44100 and 48000
    // stays wholly disabled.
    if (!any)
        for (std::size_t i = 0; i < itemRates.size(); ++i) enabled[i] = itemRates[i] == 44100 || itemRates[i] == 48000;
    return enabled;
}

PanelHeights panelHeights(bool minMode, double fixedFitting, double scrollFitting, double visibleScreenHeight) {
    const double f = fixedFitting;
    const double s = minMode ? 0.0 : scrollFitting + 2.0;
    PanelHeights h;
    h.total = std::ceil(std::min(0.9 * visibleScreenHeight, f + s));
    // With 200 fixed, 400 scrolling and a 600 high screen, total is min(540, 602) = 540 and scroll
    // is min(402, 340) = 340. The inner max keeps scroll from going negative when the fixed area
    // alone exceeds the total.
    h.scroll = minMode ? 0.0 : std::min(std::ceil(s), std::max(0.0, std::ceil(h.total - f)));
    return h;
}

int clampedBackgroundStyle(std::int64_t stored) { return int(std::clamp<std::int64_t>(stored, 0, kBackgroundStyleMax)); }

float clampedBackgroundOpacity(std::optional<double> stored) {
    // Checked before the clamp, because std::clamp would pass NaN through.
    if (!stored || !std::isfinite(*stored)) return 1.0f;
    return float(std::clamp(*stored, double(kBackgroundOpacityMin), 1.0));
}

BackgroundLook backgroundLook(int style) {
    switch (style) {
    case 0:
        return {false, Material::UnderWindowBackground, true};
    case 2:
        return {true, Material::Menu, false};
    default:  // 1 and 3; other values were clamped before
        return {true, Material::HudWindow, false};
    }
}

std::string shortBuild(const std::optional<std::string>& build) {
    if (!build) return "-";
    // A build of 14 characters loses its last two, while one of 13 is shown whole.
    return build->size() >= 14 ? build->substr(0, 12) : *build;
}

DriverButton driverButton(int status, const std::optional<std::string>& bundledVersion,
                          const std::optional<std::string>& bundledBuild,
                          const std::optional<std::string>& installedVersion,
                          const std::optional<std::string>& installedBuild) {
    DriverButton b;
    switch (status) {
    case 0:
        b.kind = DriverButton::Kind::NotInstalled;
        b.key = "MENU_DRIVER_NOT_INSTALLED";
        b.clickable = true;
        break;
    case 1:
        b.kind = DriverButton::Kind::UpdateAvailable;
        b.key = "MENU_DRIVER_UPDATE_AVAILABLE";
        b.first = bundledVersion.value_or("-");
        b.second = shortBuild(bundledBuild);
        b.clickable = true;
        break;
    // Every status other than 0 and 1 lands here. The installed build is shown in full, unlike the
    // bundled one above.
    default:
        b.kind = DriverButton::Kind::Current;
        b.key = "MENU_DRIVER_LATEST";
        b.first = installedVersion.value_or("-");
        b.second = installedBuild.value_or("-");
        b.clickable = false;
        break;
    }
    return b;
}

// Counts clicks that follow each other within 2.0 s; a longer gap starts again at 1. The seventh
// click finds count_ at 6 and returns true. unlocked_ is not set here but through markUnlocked(),
// and until that call further clicks in time return true as well.
bool ExpertClickCounter::click(std::int64_t nowNanos) {
    if (unlocked_) return false;
    bool unlocks = false;
    if (!last_ || secondsBetween(*last_, nowNanos) > kMaxGapSeconds) {
        count_ = 1;
    } else {
        unlocks = count_ >= kClicksToUnlock - 1;
        ++count_;
    }
    last_ = nowNanos;
    return unlocks;
}

}  // namespace panel::policy
