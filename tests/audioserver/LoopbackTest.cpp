// The loopback device writes what it plays into the shared sample ring: frames in order across
// the wrap, channels 0 and 1 whatever its layout, an owner-only ring that an earlier run's ring
// continues, and a name that goes with the model.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTSharedBuffer.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/CaseName.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Plays through the simulated loopback device and reads the result back from shared memory by
// name, as a separate process would. RingView maps the ring read-only, and the tests compare its
// samples with IORecorder::signal, which gives the expected value for a call, frame and channel.
// The ring holds 32768 frames, and its write index wraps with it. The name is shared by all these
// tests, so the Loopback fixture unlinks it after each one; a ring left behind would be continued
// by the next device.
const std::string& ringName() {
    static const std::string name = rt::ipcName(rt::kSharedBufferShmName);
    return name;
}

// A read-only view of the ring as another process sees it.
class RingView {
public:
    // If opening or mapping fails, ring_ stays null and the view tests as false, so a test must
    // check it before reading samples.
    RingView() {
        fd_ = shm_open(ringName().c_str(), O_RDONLY, 0);
        if (fd_ < 0) return;
        fstat(fd_, &st_);
        void* p = mmap(nullptr, kRTSharedBufferSize, PROT_READ, MAP_SHARED, fd_, 0);
        // MAP_FAILED is not a null pointer, so it is turned into one for the checks elsewhere.
        ring_ = p == MAP_FAILED ? nullptr : static_cast<const RTSharedBuffer*>(p);
    }
    ~RingView() {
        // munmap takes a non-const pointer; the mapping itself is read-only.
        if (ring_ != nullptr) munmap(const_cast<RTSharedBuffer*>(ring_), kRTSharedBufferSize);
        if (fd_ >= 0) close(fd_);
    }
    const RTSharedBuffer* operator->() const { return ring_; }
    explicit operator bool() const { return ring_ != nullptr; }
    const struct stat& stat() const { return st_; }
    // Acquire order makes the frames written before this index was published visible to the reads
    // that follow.
    std::uint32_t index() const { return rt::load(ring_->writeFrameIndex, std::memory_order_acquire); }
    // The mask wraps any frame number into the ring: 32768 reads slot 0, and an unsigned 0 - 1
    // reads slot 32767.
    float at(std::uint32_t frame, int channel) const { return rt::load(ring_->frameRing[frame & 32767][channel]); }

private:
    int fd_ = -1;
    // The word struct is needed because this class also has a member function called stat.
    struct stat st_ {};
    const RTSharedBuffer* ring_ = nullptr;
};

class Loopback : public SimTest {
protected:
    void TearDown() override { shm_unlink(ringName().c_str()); }
};

TEST_F(Loopback, WhatIsPlayedReachesTheRingInOrderAcrossTheWrapAndTheUsualCaptureToo) {
    loadDefault();
    const RingView ring;
    ASSERT_TRUE(ring) << "created when the device is plugged in";
    EXPECT_EQ(ring.stat().st_size, static_cast<off_t>(kRTSharedBufferSize));
    EXPECT_EQ(ring.stat().st_uid, geteuid());
    EXPECT_EQ(ring.stat().st_mode & 0777, 0600u);
    // A new ring starts at 0, and the exact positions below depend on that.
    EXPECT_EQ(ring.index(), 0u);

    IORecorder r(device("loopback"));  // one stereo buffer of 512 frames a cycle
    ASSERT_EQ(r.create(), kAudioHardwareNoError);
    ASSERT_EQ(r.start(), kAudioHardwareNoError);
    advance(20ms);
    const std::size_t first = r.count();
    ASSERT_GT(first, 0u);
    // No masking needed yet, as 20 ms is far below 32768 frames.
    EXPECT_EQ(ring.index(), first * 512);
    for (std::size_t call = 0; call < first; ++call)
        for (UInt32 f : {0u, 1u, 511u})
            for (int c = 0; c < 2; ++c)
                EXPECT_FLOAT_EQ(ring.at(static_cast<std::uint32_t>(call * 512 + f), c), IORecorder::signal(call, f, c));

    advance(750ms);  // past 32768 frames
    const std::size_t calls = r.count();
    ASSERT_GT(calls * 512, 32768u + 512u);
    // With 73 calls, for example, 37376 frames have been written and the index is 4608.
    EXPECT_EQ(ring.index(), (calls * 512) & 32767);
    // The newest 32768 frames, up to the index: the last call ends just before it.
    const std::uint32_t end = ring.index();
    // Walks back from the index over the last call: back 1 is its frame 511, and back 511 is its
    // frame 1.
    for (UInt32 back = 1; back <= 512; back += 170)
        EXPECT_FLOAT_EQ(ring.at(end - back, 1), IORecorder::signal(calls - 1, 512 - back, 1)) << back;
    // 32768 / 512 is 64. With 73 calls the oldest one still held is call 9, which began at 9 x 512
    // = 4608, the very slot the index points to.
    const std::size_t oldest = calls - 64;  // the ring holds 64 calls
    EXPECT_FLOAT_EQ(ring.at(end, 0), IORecorder::signal(oldest, 0, 0));
    r.stop();

    auto* capture = system_.memoryCapture("loopback");
    ASSERT_NE(capture, nullptr);
    // The in-memory capture does not wrap, so it counts each frame played.
    EXPECT_EQ(capture->frames(), calls * 512);
}

struct LayoutCase {
    const char* what;
    std::vector<UInt32> buffers;
    UInt32 rightChannel;  // the device channel that lands in the ring's channel 1
};
TESTSUPPORT_PRINTS_AS_WHAT(LayoutCase)

class LoopbackLayout : public Loopback, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LoopbackLayout, TheRingTakesChannelsZeroAndOne) {
    audioserver::RealDeviceSpec spec;
    spec.kind = audioserver::RealDeviceKind::Loopback;
    spec.key = "loop";
    spec.uid = "QuorraSim:Loop";
    spec.name = "QuorraTone Loop";
    spec.nominalRate = 48000;
    spec.rates = {{48000, 48000}};
    spec.bufferFrames = 256;
    spec.outputBuffers = GetParam().buffers;
    system_.loadScenario(audioserver::Scenario{.seed = 1, .defaultOutput = "", .devices = {spec}, .events = {}});
    scheduler_.runDue();
    const RingView ring;
    ASSERT_TRUE(ring);
    IORecorder r(device("loop"));
    ASSERT_EQ(r.create(), kAudioHardwareNoError);
    ASSERT_EQ(r.start(), kAudioHardwareNoError);
    advance(20ms);
    r.stop();
    ASSERT_GT(r.count(), 0u);
    // The index counts frames and not samples, so it does not depend on the number of channels.
    EXPECT_EQ(ring.index(), r.count() * 256);
    for (UInt32 f : {0u, 7u, 255u}) {
        EXPECT_FLOAT_EQ(ring.at(f, 0), IORecorder::signal(0, f, 0));
        // A mono device has channel 0 in both ring channels; with four channels, 2 and 3 do not
        // reach the ring.
        EXPECT_FLOAT_EQ(ring.at(f, 1), IORecorder::signal(0, f, GetParam().rightChannel));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LoopbackLayout,
                         ::testing::Values(LayoutCase{"stereo", {2}, 1}, LayoutCase{"mono_twice", {1}, 0},
                                           LayoutCase{"two_mono_buffers", {1, 1}, 1},
                                           LayoutCase{"four_channels", {4}, 1}),
                         caseName<LayoutCase>);

TEST_F(Loopback, AnEarlierRingOfThisUserIsMadeOwnerOnlyAndContinuedFromItsMaskedIndex) {
    {
        // O_EXCL makes this fail if a ring already exists, so the test is sure to be working on
        // its own.
        const int fd = shm_open(ringName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // Set separately because the umask can take bits away from the mode given to shm_open.
        ASSERT_EQ(fchmod(fd, 0666), 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kRTSharedBufferSize)), 0);
        void* p = mmap(nullptr, kRTSharedBufferSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        // 0x50000 is ten times 32768, so masking to the ring's size leaves 1000.
        rt::store(static_cast<RTSharedBuffer*>(p)->writeFrameIndex, 0x50000u + 1000u);  // stray high bits
        // The name and contents outlive the mapping and the descriptor, so the load below finds
        // this ring.
        munmap(p, kRTSharedBufferSize);
        close(fd);
    }
    loadDefault();
    const RingView ring;
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring.stat().st_mode & 0777, 0600u);
    IORecorder r(device("loopback"));
    r.create();
    r.start();
    // Shorter than one cycle of 512 frames at 48 kHz, so there is a single call.
    advance(5ms);
    r.stop();
    ASSERT_EQ(r.count(), 1u);
    EXPECT_EQ(ring.index(), 1000u + 512u);
    // Frame 0 of the first call lands on the slot where the earlier index stood.
    EXPECT_FLOAT_EQ(ring.at(1000, 1), IORecorder::signal(0, 0, 1));
}

TEST(LoopbackName, GoesWithTheModel) {
    platform::ManualClock clock;
    // Declared before the system, so the clock is still in place when the system is destroyed.
    platform::ScopedClock scoped(clock);
    {
        audioserver::AudioSystem system;
        system.loadScenario(defaultScenario());
        // Opening without O_CREAT succeeds only if the system has made the ring.
        const int fd = shm_open(ringName().c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // The system has left its scope, and the name must have gone with it, with no unlink by the
    // test.
    EXPECT_LT(shm_open(ringName().c_str(), O_RDONLY, 0), 0);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
