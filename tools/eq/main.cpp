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
#include <functional>
#include <string>
#include <thread>

#include "app/engine/SettingRules.h"
#include "app/engine/SettingsApi.h"
#include "app/engine/StatsSnapshot.h"
#include "protocol/FieldAccess.h"
#include "tools/common/NumberArg.h"

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: quorra-eq show | on | off | set DB DB DB DB DB DB DB\n"
                 "  set takes one gain per band, lowest band first (-12 to +12 dB), and turns the equalizer on\n"
                 "exit status: 0 ok, 1 no statistics block (is the plug-in loaded?), 2 bad arguments,\n"
                 "  3 the plug-in did not take the change up\n");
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

constexpr auto kTakeUpBound = std::chrono::seconds(5);

// The equalizer's fields have no acknowledgement. What shows that the plug-in serves the block
// written into is its own publishing there: the timing pair's counter moves by 2 on every publish,
// at least once a second. A change is taken up once a publish begun after it has ended and the
// block still holds it; a block the plug-in set up again holds the plug-in's settings instead.
bool takenUp(const std::function<bool(const RTDirectStats&)>& holds) {
    QuorraToneRTForceReattachSHM();  // the block now under the name, which the writes went to
    if (!QuorraToneRTIsStatsAvailable()) return false;
    const std::uint32_t before = rt::load(engine::snapshot().referenceTimingSeq);
    const std::uint32_t needed = (before & 1u) != 0 ? 3u : 2u;  // an odd count: a publish under way
    const auto until = std::chrono::steady_clock::now() + kTakeUpBound;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QuorraToneRTUpdateStatsSnapshot();
        if (!QuorraToneRTIsStatsAvailable()) return false;
        const std::uint32_t seq = rt::load(engine::snapshot().referenceTimingSeq);
        if ((seq & 1u) == 0 && seq - before >= needed) return holds(engine::snapshot());
    }
    return false;
}

int notTakenUp() {
    std::fprintf(stderr, "quorra-eq: the plug-in did not take the change up within %lld s; is it serving this "
                         "statistics block?\n", static_cast<long long>(kTakeUpBound.count()));
    return 3;
}

int show() {
    QuorraToneRTUpdateStatsSnapshot();
    if (!QuorraToneRTIsStatsAvailable()) return noBlock();
    std::printf("equalizer %s, gains", QuorraToneRTOptimizerEnabled() ? "on" : "off");
    // As the plug-in applies them: a block written by anyone may hold any float.
    for (std::uint32_t b = 0; b < engine::kEqBandCount; ++b)
        std::printf(" %+.1f", static_cast<double>(engine::rules::eqGainDb(QuorraToneRTOptimizerEqGain(b)).value_or(0.0f)));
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
        double v = 0;
        if (!tools::parseDecimal(values[b], v) || v < -12 || v > 12) {
            std::fprintf(stderr, "quorra-eq: band %u: '%s' is not a gain from -12 to +12 dB\n", b + 1, values[b]);
            return 2;
        }
        gains[b] = static_cast<float>(v);
    }
    if (!waitForFirstControlPass()) return noBlock();
    for (std::uint32_t b = 0; b < engine::kEqBandCount; ++b)
        if (!QuorraToneRTSetOptimizerEqGain(b, gains[b])) return noBlock();
    if (!QuorraToneRTSetOptimizerEnabled(true)) return noBlock();
    const bool held = takenUp([&gains](const RTDirectStats& s) {
        for (std::uint32_t b = 0; b < engine::kEqBandCount; ++b)
            if (rt::load(s.optimizerEqGainDb[b]) != gains[b]) return false;
        return rt::load(s.optimizerEnabled) != 0;
    });
    if (!held) return notTakenUp();
    return show();
}

int enable(bool on) {
    if (!waitForFirstControlPass() || !QuorraToneRTSetOptimizerEnabled(on)) return noBlock();
    if (!takenUp([on](const RTDirectStats& s) { return (rt::load(s.optimizerEnabled) != 0) == on; }))
        return notTakenUp();
    return show();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "show" && argc == 2) return show();
    if ((command == "on" || command == "off") && argc == 2) return enable(command == "on");
    if (command == "set") return set(argc - 2, argv + 2);
    if (command == "--help" || command == "-h") {
        usage(stdout);
        return 0;
    }
    usage(stderr);
    return 2;
}
