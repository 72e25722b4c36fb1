// What a device plays reaches its capture sink: per-cycle records and the frames, interleaved
// across the device's output buffers; a full ring drops and counts; the WAV writer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "audioserver/capture/WavCaptureFolder.h"
#include "audioserver/capture/WavFileSink.h"
#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace testsupport;

class Capture : public SimTest {
protected:
    // Loads the scenario before each test body, so device("usb") can already be looked up there.
    void SetUp() override { loadDefault(); }
};

// Compares two independent accounts of the same run: what the recorder's IO proc saw and supplied,
// and what the device's ring kept. Entry i of one must describe the same cycle as entry i of the
// other, which is why the sizes are asserted before the loop indexes both.
TEST_F(Capture, RecordsEveryCycleAndTheFramesAcrossAllBuffers) {
    IORecorder r(device("usb"));  // two stereo buffers: four channels
    r.create();
    r.start();
    advance(50ms);
    auto* ring = system_.memoryCapture("usb");
    ASSERT_NE(ring, nullptr);
    const auto records = ring->takeRecords();
    const auto frames = ring->takeFrames();
    const auto calls = r.calls();
    ASSERT_EQ(records.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(records[i].outputHostTime, calls[i].output.mHostTime);
        EXPECT_EQ(records[i].outputSampleTime, calls[i].output.mSampleTime);
        EXPECT_EQ(records[i].wakeHostTime, calls[i].hostAtCall);
        EXPECT_EQ(records[i].frames, 256u);
        EXPECT_EQ(records[i].procsCalled, 1u);
    }
    ASSERT_EQ(ring->channels(), 4u);
    ASSERT_EQ(frames.size(), calls.size() * 256 * 4);
    // Samples the first and last call at the start, inside and end of the buffer. The four
    // channels of a frame lie side by side, so call 1, frame 100, channel 2 is at (256 + 100) * 4
    // + 2 = 1426.
    for (std::size_t call : {std::size_t{0}, calls.size() - 1})
        for (UInt32 f : {0u, 100u, 255u})
            for (UInt32 c = 0; c < 4; ++c)
                EXPECT_FLOAT_EQ(frames[(call * 256 + f) * 4 + c], IORecorder::signal(call, f, c));
    EXPECT_EQ(ring->cycles(), calls.size());
    EXPECT_EQ(ring->droppedFrames(), 0u);
}

// A stepped machine of its own with the given options, and the one card the tests below add.
struct CardMachine {
    explicit CardMachine(audioserver::AudioSystemOptions options) : system(std::move(options)) {}
    // The key "card" is what the tests use later to find the ring, the sink and the file, and to
    // unplug and plug the device.
    static audioserver::RealDeviceSpec card() {
        audioserver::RealDeviceSpec spec;  // 512 frames, stereo
        spec.key = spec.uid = "card";
        spec.name = "Card";
        return spec;
    }
    // Declaration order matters: the clock is installed before the system is built, and the
    // scheduler comes last because it takes both. Destruction runs the other way, so the scheduler
    // goes first and the clock last.
    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    audioserver::AudioSystem system;
    coreaudio::ScopedBackend backend{system};
    audioserver::SteppedScheduler scheduler{system, clock};
};

// Nothing is taken from the ring during the run, so both limits are hit. With 19 cycles, 8 records
// fit and 11 are dropped; of 19 * 512 = 9728 frames, 1000 fit and 8728 are dropped. As 1000 is no
// multiple of 512, the second cycle is kept in part, 488 frames of it. The cycle counter goes on
// counting past the limits.
TEST(CaptureRing, AFullRingDropsNewDataAndCountsIt) {
    audioserver::AudioSystemOptions options;
    options.captureRecords = 8;
    options.captureFrames = 1000;
    CardMachine m(options);
    auto& system = m.system;
    auto& scheduler = m.scheduler;
    IORecorder r(system.addRealDevice(CardMachine::card()));
    r.create();
    r.start();
    scheduler.advance(std::chrono::milliseconds(200));  // 19 cycles
    auto* ring = system.memoryCapture("card");
    const UInt64 cycles = ring->cycles();
    ASSERT_EQ(cycles, r.count());
    EXPECT_EQ(ring->takeRecords().size(), 8u);
    EXPECT_EQ(ring->droppedRecords(), cycles - 8);
    EXPECT_EQ(ring->takeFrames().size(), 1000u * 2);
    EXPECT_EQ(ring->droppedFrames(), cycles * 512 - 1000);
    // 11 ms is 528 frames at 48 kHz, just over one cycle of 512, so one new record is due.
    scheduler.advance(std::chrono::milliseconds(11));  // room again after the take
    EXPECT_EQ(ring->takeRecords().size(), 1u);
}

// Reads four bytes, lowest first: 80 BB 00 00 gives 0xBB80 = 48000. The top byte is cast before
// the shift because it would otherwise be promoted to a signed int, and a value of 0x80 or more
// would reach the sign bit. The caller must make sure that at + 3 is inside the vector.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(WavCapture, WritesAFloatWavOfWhatTheDevicePlayed) {
    const testsupport::ScratchDir scratch("capture");
    const std::string path = (scratch / "capture.wav").string();
    std::shared_ptr<audioserver::WavFileSink> wav;
    audioserver::AudioSystemOptions options;
    // Keeps a second reference to the sink so the test can flush, close and question it. The
    // lambda holds wav and path by reference, so both are declared before the machine that calls
    // it.
    options.captureFactory = [&](const audioserver::RealDeviceSpec& spec) {
        wav = std::make_shared<audioserver::WavFileSink>(path, 2, static_cast<UInt32>(spec.nominalRate));
        return wav;
    };
    CardMachine m(options);
    auto& scheduler = m.scheduler;
    IORecorder r(m.system.addRealDevice(CardMachine::card()));
    ASSERT_TRUE(wav && wav->ok());
    r.create();
    r.start();
    // Flushes after each 10 ms step, so little more than a cycle of 512 frames waits at a time;
    // the check for zero dropped frames relies on that.
    for (int i = 0; i < 10; ++i) {
        scheduler.advance(std::chrono::milliseconds(10));
        wav->flush();
    }
    r.stop();
    wav->close();
    EXPECT_EQ(wav->framesDropped(), 0u);
    const UInt64 frames = r.count() * 512;
    EXPECT_EQ(wav->framesWritten(), frames);

    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header takes 58 bytes, with the data tag at 50 and its length at 54. Each frame adds 8
    // bytes, two 4-byte floats. The RIFF length leaves out its own first 8 bytes, hence the size
    // minus 8.
    ASSERT_EQ(bytes.size(), 58 + frames * 8);
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(bytes[20] | (bytes[21] << 8), 3);  // IEEE float
    EXPECT_EQ(bytes[22], 2);
    EXPECT_EQ(le32(bytes, 24), 48000u);
    EXPECT_EQ(std::memcmp(bytes.data() + 50, "data", 4), 0);
    EXPECT_EQ(le32(bytes, 54), frames * 8);
    float sample;
    // Copied with memcpy because the sample is at byte 58 + 519 * 8 + 4 = 4214, which is not a
    // multiple of four.
    std::memcpy(&sample, bytes.data() + 58 + (512 + 7) * 8 + 4, 4);  // call 1, frame 7, right channel
    EXPECT_FLOAT_EQ(sample, IORecorder::signal(1, 7, 1));
}

// A card plugged in again had its file opened anew, truncating what it played before.
TEST(WavCapture, ACardPluggedInAgainGoesOnInItsFile) {
    const testsupport::ScratchDir scratch("capture-folder");
    const std::string folder = scratch.path().string();
    audioserver::WavSinks sinks;
    audioserver::AudioSystemOptions options;
    options.captureFactory = audioserver::wavCaptureFolder(folder, sinks);
    CardMachine m(options);
    auto& system = m.system;
    auto& scheduler = m.scheduler;
    std::size_t cycles = 0;
    // Plays one stretch with a recorder of its own and adds its cycles to the running total, so
    // the final checks cover both plugs together.
    const auto play = [&](AudioObjectID device) {
        IORecorder r(device);
        r.create();
        r.start();
        for (int i = 0; i < 5; ++i) {
            scheduler.advance(std::chrono::milliseconds(10));
            sinks.at("card")->flush();
        }
        r.stop();
        r.destroy();
        cycles += r.count();
    };
    play(system.addRealDevice(CardMachine::card()));
    const std::size_t before = cycles;
    ASSERT_TRUE(system.unplug("card"));
    scheduler.runDue();
    play(system.plug("card"));
    // Shows that the second stretch really played; without it, the totals below could match on the
    // first stretch alone.
    ASSERT_GT(cycles, before);
    sinks.at("card")->close();
    EXPECT_EQ(sinks.at("card")->framesWritten(), cycles * 512);
    // A single 58-byte header for both stretches: neither a fresh start of the file nor a second
    // header would give this size.
    EXPECT_EQ(std::filesystem::file_size(folder + "/card.wav"), 58 + cycles * 512 * 8) << "both plugs' frames";
}

}  // namespace
