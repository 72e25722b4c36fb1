// Test signals as prepared before start: marker impulses alone or written over a tone.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audioserver/clients/SignalSource.h"
#include "tests/support/ScratchDir.h"

namespace {

using Kind = audioserver::TestSignal::Kind;

// The kind and withMarkers go into the signal; the two expect fields say what must be found in the
// samples.
struct MarkerCase {
    const char* name;
    Kind kind;
    bool withMarkers;
    bool expectMarkers;
    bool expectTone;
};

TEST(SignalSource, MarkersStandAloneOrOverAToneAtEveryInterval) {
    // The first and last rows are the special ones: the Markers kind needs no flag to give
    // impulses, and Silence gives none even with the flag set.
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
        // Filled by position, so a new field in the middle of TestSignal would shift these values
        // without an error where the types convert.
        audioserver::TestSignal s{c.kind, 200, 4000, 1, 0.5, 0.25, c.withMarkers};
        const auto source = audioserver::SignalSource::fromSignal(s, rate);
        const auto& x = source->stereoFrames();
        ASSERT_EQ(source->frames(), 48000u);
        double toneEnergy = 0;
        for (std::size_t f = 0; f < source->frames(); ++f) {
            // Frame 0 counts, so a signal of 48000 frames has markers at 0, 12000, 24000 and
            // 36000.
            const bool marker = f % interval == 0;
            // Samples are interleaved, two per frame, and both channels must carry the same value.
            ASSERT_EQ(x[2 * f], x[2 * f + 1]) << "frame " << f;
            if (marker && c.expectMarkers) {
                EXPECT_EQ(x[2 * f], 1.0f) << "frame " << f;
            } else {
                EXPECT_LE(std::fabs(x[2 * f]), 0.5f + 1e-6f) << "frame " << f;
                // Expected marker frames are left out of the sum, so impulses cannot pass for a
                // tone and the markers-only case must come to exactly 0. The product is taken in
                // double to keep small samples from being rounded away.
                toneEnergy += static_cast<double>(x[2 * f]) * x[2 * f];
            }
        }
        if (c.expectTone) EXPECT_GT(toneEnergy, 1000.0);  // a 0.5 sine over 48000 frames has 6000
        else EXPECT_EQ(toneEnergy, 0.0);
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

class WavFile : public ::testing::Test {
protected:

    // A 16-bit stereo file whose data chunk says `claimed` bytes and holds `samples`.
    std::string write(std::uint32_t claimed, const std::vector<std::int16_t>& samples) {
        // Copies the value's bytes in host order, which matches the little-endian RIFF layout on a
        // little-endian machine.
        const auto put32 = [](std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
        const auto put16 = [](std::string& s, std::uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
        std::string bytes = "RIFF";
        // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format
        // chunk and 8 for the data chunk's header make 36. It follows the claimed size, so both
        // headers tell the same story.
        put32(bytes, 36 + claimed);
        bytes += "WAVEfmt ";
        put32(bytes, 16);
        put16(bytes, 1);
        put16(bytes, 2);
        put32(bytes, 48000);
        put32(bytes, 48000 * 4);
        // One frame is 2 channels of 2 bytes, hence 4 here and in the byte rate above.
        put16(bytes, 4);
        put16(bytes, 16);
        bytes += "data";
        put32(bytes, claimed);
        bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
        const std::string path = (root_ / "file.wav").string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }

    testsupport::ScratchDir root_{"qt-wav"};
};

// The peak of the whole process so far, which Linux reports in KiB. It never falls, so a
// difference shows only growth beyond the earlier peak.
long maxResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A data chunk that claims 1 GiB in a 54-byte file allocated the gigabyte; what is there plays.
TEST_F(WavFile, ADataSizeBeyondTheFileGetsWhatTheFileHolds) {
    // Five samples take 10 bytes after a 44-byte header, which makes the 54 checked below, while
    // the header claims 1 GiB.
    const std::string path = write(1u << 30, {16384, -16384, 8192, -8192, 1});
    ASSERT_EQ(fs::file_size(path), 54u);
    const long before = maxResidentKiB();
    std::string error;
    const auto source = audioserver::SignalSource::fromWavFile(path, error);
    ASSERT_NE(source, nullptr) << error;
    // The limit of 64 MiB leaves room for unrelated growth and is still far below the claimed
    // gigabyte.
    EXPECT_LT(maxResidentKiB() - before, 64 * 1024) << "KiB more at the peak";
    ASSERT_EQ(source->frames(), 2u) << "two whole frames; the odd sample is no frame";
    // Samples are scaled by 32768, so 16384 becomes 0.5 and 8192 becomes 0.25. These are exact in
    // a float, so the vectors can be compared directly.
    EXPECT_EQ(source->stereoFrames(), (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
}

// A named pipe blocked the open until a writer came, and hung the player.
TEST_F(WavFile, WhatIsNotARegularFileIsRefused) {
    const std::string fifo = (root_ / "pipe.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Two kinds of path that exist but are no regular file: the pipe, which has no writer, and the
    // scratch directory itself.
    for (const std::string& path : {fifo, root_.path().string()}) {
        std::string error;
        EXPECT_EQ(audioserver::SignalSource::fromWavFile(path, error), nullptr) << path;
        EXPECT_EQ(error, path + " is not a regular file");
    }
}

}  // namespace
