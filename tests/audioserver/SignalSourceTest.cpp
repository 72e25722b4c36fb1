// Test signals as prepared before start: marker impulses alone or written over a tone.

#include <gtest/gtest.h>

#include <cmath>

#include "audioserver/clients/SignalSource.h"

namespace {

using Kind = audioserver::TestSignal::Kind;

struct MarkerCase {
    const char* name;
    Kind kind;
    bool withMarkers;
    bool expectMarkers;
    bool expectTone;
};

TEST(SignalSource, MarkersStandAloneOrOverAToneAtEveryInterval) {
    const MarkerCase cases[] = {
        {"markers", Kind::Markers, false, true, false},
        {"sweep", Kind::Sweep, false, false, true},
        {"sweep with markers", Kind::Sweep, true, true, true},
        {"sine with markers", Kind::Sine, true, true, true},
        {"silence ignores markers", Kind::Silence, true, false, false},
    };
    constexpr double rate = 48000;
    constexpr std::size_t interval = 12000;  // 0.25 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audioserver::TestSignal s{c.kind, 200, 4000, 1, 0.5, 0.25, c.withMarkers};
        const auto source = audioserver::SignalSource::fromSignal(s, rate);
        const auto& x = source->stereoFrames();
        ASSERT_EQ(source->frames(), 48000u);
        double toneEnergy = 0;
        for (std::size_t f = 0; f < source->frames(); ++f) {
            const bool marker = f % interval == 0;
            ASSERT_EQ(x[2 * f], x[2 * f + 1]) << "frame " << f;
            if (marker && c.expectMarkers) {
                EXPECT_EQ(x[2 * f], 1.0f) << "frame " << f;
            } else {
                EXPECT_LE(std::fabs(x[2 * f]), 0.5f + 1e-6f) << "frame " << f;
                toneEnergy += static_cast<double>(x[2 * f]) * x[2 * f];
            }
        }
        if (c.expectTone) EXPECT_GT(toneEnergy, 1000.0);  // a 0.5 sine over 48000 frames has 6000
        else EXPECT_EQ(toneEnergy, 0.0);
    }
}

}  // namespace
