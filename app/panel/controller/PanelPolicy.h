#pragma once
// The panel controller's rules that need no toolkit: the refresh rate and the sync stride, the
// added-latency text, the panel's height, the background look, the clock LED, the hold windows,
// the sample-rate list enabling, the driver button and the hidden expert gesture. Times are
// monotonic nanoseconds; an absent stamp means "never".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace panel::policy {

inline constexpr int kPanelWidth = 320;
inline constexpr int kContentWidth = 288;  // the panel minus 16-point insets on both sides

// --- refresh loop ---

// The stored refresh rate: 12, 24, 48 or 60 per second; anything else runs at 24.
int normalizedRefreshFps(std::int64_t stored);
// Ticks between the periodic syncs, about five a second: max(1, round(1 / (interval * 5))),
// halves away from zero.
std::int64_t syncStride(double intervalSeconds);
// The running interval, or 0.5 s while no timer runs.
double effectiveRefreshInterval(double currentInterval);
// "%+.2f ms" of the average host-time latency, or "-- ms" when it cannot be shown.
std::string addedLatencyText(bool statsAvailable, bool latencyValid, std::uint32_t outputRateHz,
                             double averageSamples);
// True when a text stamped at `last` may be redrawn at `now` (at most once a second).
bool addedLatencyDue(std::optional<std::int64_t> lastNanos, std::int64_t nowNanos);

// 0 idle (grey), 1 syncing (orange), 2 locked (green). The getters read 0 while the statistics
// block is unavailable, which would read as locked: the LED then shows idle.
int lockLedState(bool statsAvailable, std::uint32_t powerState, std::uint32_t phaseLockStatus);

// --- hold windows after a user change of a plug-in-backed control ---

inline constexpr double kClockModeHoldSeconds = 2.0;     // clock mode and rate fallback
inline constexpr double kSampleRateHoldSeconds = 1.5;

// Whether the user's choice stamped at `stamp` still stands at `now`. The clock-mode window
// holds while now − stamp ≤ 2.0 s; the sample-rate window while now − stamp < 1.5 s.
bool clockModeHoldActive(std::optional<std::int64_t> stampNanos, std::int64_t nowNanos);
bool sampleRateHoldActive(std::optional<std::int64_t> stampNanos, std::int64_t nowNanos);

// Which sample-rate items are enabled: those in the device's list; when that leaves none,
// exactly 44100 and 48000.
std::vector<bool> enabledSampleRates(const std::vector<std::uint32_t>& itemRates,
                                     const std::vector<std::uint32_t>& supported);

// --- sizing ---

struct PanelHeights {
    double total = 0;   // the panel's preferred height
    double scroll = 0;  // the scroll view's height; 0 drops its height constraint
};
// F = the fixed area's fitting height, S = the scroll area's (plus 2 for its edge); the panel
// never grows past 0.9 of the screen's visible height and the scroll area takes what is left.
PanelHeights panelHeights(bool minMode, double fixedFitting, double scrollFitting, double visibleScreenHeight);

// --- background ---

inline constexpr int kBackgroundStyleMax = 3;
inline constexpr float kBackgroundOpacityMin = 0.05f;
// The stored style clamped to 0..3; the stored opacity to 0.05..1 (absent: 1; not finite: 1).
int clampedBackgroundStyle(std::int64_t stored);
float clampedBackgroundOpacity(std::optional<double> stored);

enum class Material { UnderWindowBackground, HudWindow, Menu };
struct BackgroundLook {
    bool active = true;             // the effect state
    Material material = Material::UnderWindowBackground;
    bool windowBackground = false;  // the layer takes the window background colour, else clear
};
// 0 plain window background; 1 HUD; 2 menu; 3 "ultra dark" (the HUD material).
BackgroundLook backgroundLook(int style);

// --- driver button ---

struct DriverButton {
    enum class Kind { NotInstalled, UpdateAvailable, Current } kind = Kind::Current;
    std::string key;        // the localization key of its text
    std::string first, second;  // the two format arguments ("-" for none)
    bool clickable = false;     // whether a click sends the update action
};
DriverButton driverButton(int status, const std::optional<std::string>& bundledVersion,
                          const std::optional<std::string>& bundledBuild,
                          const std::optional<std::string>& installedVersion,
                          const std::optional<std::string>& installedBuild);
// A build of 14 characters or more shows as its first 12.
std::string shortBuild(const std::optional<std::string>& build);

// --- the hidden expert gesture on the version label ---

class ExpertClickCounter {
public:
    static constexpr int kClicksToUnlock = 7;
    static constexpr double kMaxGapSeconds = 2.0;

    // One click at `now`; true when this click unlocks. Once unlocked, clicks do nothing.
    bool click(std::int64_t nowNanos);
    bool unlocked() const { return unlocked_; }
    int count() const { return count_; }
    // The expert mode lasts for the process, so a rebuilt panel hands it on.
    void markUnlocked() { unlocked_ = true; }

private:
    int count_ = 0;
    std::optional<std::int64_t> last_;
    bool unlocked_ = false;
};

}  // namespace panel::policy
