// quorra-eq: the plug-in's seven-band equalizer through the engine client's settings, as the
// application's equalizer panel changes it.
//
//   quorra-eq show                      the gains and the on flag the statistics block holds
//   quorra-eq set DB DB DB DB DB DB DB  the seven band gains in dB, lowest band first; turns it on
//   quorra-eq on | off

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/engine/SettingsApi.h"
#include "app/engine/StatsSnapshot.h"
#include "protocol/FieldAccess.h"

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: quorra-eq show | on | off | set DB DB DB DB DB DB DB\n"
                 "  set takes one gain per band, lowest band first (-12 to +12 dB), and turns the equalizer on\n"
                 "exit status: 0 ok, 1 no statistics block (is the plug-in loaded?), 2 bad arguments\n");
}

int noBlock() {
    std::fprintf(stderr, "quorra-eq: cannot reach the plug-in's statistics block; is the plug-in loaded?\n");
    return 1;
}

// The plug-in's first control pass seeds the block from its stored settings, over whatever was
// written before it. A control load it has published shows that pass is done.
bool waitForFirstControlPass() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        QuorraToneRTUpdateStatsSnapshot();
        if (!QuorraToneRTIsStatsAvailable()) return false;
        if (rt::load(engine::snapshot().controlLoadPeak) > 0) return true;
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "quorra-eq: the plug-in's control loop has not run yet; writing anyway\n");
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int show() {
    QuorraToneRTUpdateStatsSnapshot();
    if (!QuorraToneRTIsStatsAvailable()) return noBlock();
    std::printf("equalizer %s, gains", QuorraToneRTOptimizerEnabled() ? "on" : "off");
    for (std::uint32_t b = 0; b < engine::kEqBandCount; ++b)
        std::printf(" %+.1f", static_cast<double>(QuorraToneRTOptimizerEqGain(b)));
    std::printf(" dB\n");
    return 0;
}

// Every gain is checked before the first write, so bad arguments change nothing.
int set(int count, char** values) {
    if (count != static_cast<int>(engine::kEqBandCount)) {
        std::fprintf(stderr, "quorra-eq: set wants %u gains, got %d\n", engine::kEqBandCount, count);
        return 2;
    }
    float gains[engine::kEqBandCount];
    for (std::uint32_t b = 0; b < engine::kEqBandCount; ++b) {
        char* end = nullptr;
        const double v = std::strtod(values[b], &end);
        if (end == values[b] || *end != '\0' || !std::isfinite(v) || v < -12 || v > 12) {
            std::fprintf(stderr, "quorra-eq: band %u: '%s' is not a gain from -12 to +12 dB\n", b + 1, values[b]);
            return 2;
        }
        gains[b] = static_cast<float>(v);
    }
    if (!waitForFirstControlPass()) return noBlock();
    for (std::uint32_t b = 0; b < engine::kEqBandCount; ++b)
        if (!QuorraToneRTSetOptimizerEqGain(b, gains[b])) return noBlock();
    if (!QuorraToneRTSetOptimizerEnabled(true)) return noBlock();
    return show();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "show" && argc == 2) return show();
    if ((command == "on" || command == "off") && argc == 2)
        return waitForFirstControlPass() && QuorraToneRTSetOptimizerEnabled(command == "on") ? show() : noBlock();
    if (command == "set") return set(argc - 2, argv + 2);
    if (command == "--help" || command == "-h") {
        usage(stdout);
        return 0;
    }
    usage(stderr);
    return 2;
}
