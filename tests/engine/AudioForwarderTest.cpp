// The forwarder against a ring this test writes as the other process would: when a start
// succeeds or fails and what it leaves, which frames each pump passes (first pump, the newest
// 4096, across the wrap, a hostile index), the mappings it refuses, and the volume it reads.

#include "app/engine/AudioForwarder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "app/engine/EngineClient.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/FakeAudioHardware.h"
#include "tests/engine/support/RecordingProcessor.h"

namespace {

using enginetest::FakeAudioHardware;
using enginetest::RecordingProcessor;

constexpr AudioObjectID kVirtual = 0x51;
constexpr AudioObjectID kLoopback = 0x63;

// The ring as its writer holds it.
class RingWriter {
public:
    // O_EXCL makes creation fail if the name is already in use, so two writers cannot exist at
    // once. Any step that fails leaves ring_ null, which the tests check through ok(). A new
    // object is filled with zeros, so the write index starts at 0.
    explicit RingWriter(std::size_t size = kRTSharedBufferSize) {
        const int fd = shm_open(name().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return;
        if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                ring_ = static_cast<RTSharedBuffer*>(p);
                size_ = size;
            }
        }
        // The mapping stays valid after its descriptor is closed.
        close(fd);
    }
    // Unlinking frees the name for the next O_EXCL creation. A forwarder that has already mapped
    // the ring keeps its own mapping.
    ~RingWriter() {
        if (ring_ != nullptr) munmap(ring_, size_);
        shm_unlink(name().c_str());
    }
    static std::string name() { return rt::ipcName(rt::kSharedBufferShmName); }
    bool ok() const { return ring_ != nullptr; }

    // Frame at ring index i holds (i, -i - 1), written before the index is published.
    void writeUpTo(std::uint32_t from, std::uint32_t frames) {
        for (std::uint32_t k = 0; k < frames; ++k) {
            // The ring has 32768 frames, so the mask wraps an index at the end: 32000 + 868 =
            // 32868 becomes 100.
            const std::uint32_t i = (from + k) & 32767;
            rt::store(ring_->frameRing[i][0], static_cast<float>(i));
            // The right sample is never zero, so frame 0, held as (0, -1), differs from untouched
            // memory. Floats hold whole numbers of this size exactly, which lets the checks
            // compare without a tolerance.
            rt::store(ring_->frameRing[i][1], -static_cast<float>(i) - 1.0f);
        }
        publish((from + frames) & 32767);
    }
    // Takes the index as it is, without a mask, so that a test can publish one beyond the ring.
    // The release order keeps the samples written earlier from becoming visible after the index.
    void publish(std::uint32_t rawIndex) { rt::store(ring_->writeFrameIndex, rawIndex, std::memory_order_release); }

private:
    RTSharedBuffer* ring_ = nullptr;
    std::size_t size_ = 0;
};

enginetest::FakeDevice stereo(AudioObjectID id, std::string name, std::string uid) {
    enginetest::FakeDevice d;
    d.id = id;
    d.name = std::move(name);
    d.uid = std::move(uid);
    d.outputBuffers = {2};
    return d;
}

class ForwarderTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The forwarder is reached through a global accessor and outlives a single test, so its
        // state is cleared on both sides. TearDown() runs before the fixture's members are
        // destroyed, so the fake hardware is still there for the second reset.
        engine::resetForwarderState();
        // StartFailure removes the virtual device by its position, so it has to stay second in
        // this list.
        hw_.devices = {stereo(0x40, "Built-in Speakers", "spk"), stereo(kVirtual, "QuorraToneRT", std::string(rt::kVirtualDeviceUID)),
                       stereo(kLoopback, "QuorraTone Loopback", "loop")};
    }
    void TearDown() override {
        engine::resetForwarderState();
        EngineTest::TearDown();
    }

    // A running forwarder with `recorder` fed beside the analyser; the first pump done.
    void startRecording(RingWriter& ring, std::uint32_t syncAt) {
        ASSERT_TRUE(ring.ok());
        // The index is published before the first pump, because that pump takes it as the place to
        // read from. Later writes must start at the same position for the expected frames to
        // match.
        ring.publish(syncAt);
        ASSERT_TRUE(StartForwarding(kLoopback, false));
        // The recorder joins after the start, since a start builds the processor list anew with
        // just the analyser in it.
        GetAudioForwarder()->AddProcessor(recorder_);
        GetAudioForwarder()->UpdateVisualizers(0);
        ASSERT_TRUE(recorder_->blocks.empty()) << "the first pump only takes the position";
    }

    // The block's frames are the ring positions first, first + 1, ...
    static void expectPositions(const std::vector<float>& block, std::uint32_t first, std::uint32_t frames) {
        ASSERT_EQ(block.size(), std::size_t{frames} * 2);
        for (std::uint32_t k = 0; k < frames; ++k) {
            const float at = static_cast<float>((first + k) & 32767);
            ASSERT_EQ(block[2 * k], at) << "frame " << k;
            ASSERT_EQ(block[2 * k + 1], -at - 1.0f) << "frame " << k;
        }
    }

    FakeAudioHardware hw_;
    // backend_ refers to hw_, so hw_ is declared first and destroyed last.
    coreaudio::ScopedBackend backend_{hw_};
    std::shared_ptr<RecordingProcessor> recorder_ = std::make_shared<RecordingProcessor>();
};

TEST_F(ForwarderTest, AStartMapsTheRingAndPreparesTheAnalyserAndAStopUndoesIt) {
    RingWriter ring;
    ASSERT_TRUE(ring.ok());
    EXPECT_EQ(GetSpectrumAnalyzer(), nullptr) << "no analyser before a start succeeded";
    ASSERT_TRUE(StartForwarding(kLoopback, true));
    AudioForwarder* f = GetAudioForwarder();
    EXPECT_TRUE(IsAudioEngineRunning());
    EXPECT_EQ(f->state(), EngineState::Running);
    EXPECT_EQ(f->outputDevice(), kLoopback);
    EXPECT_EQ(f->virtualDevice(), kVirtual);
    EXPECT_NE(f->ringHeader(), nullptr);
    const auto analyzer = GetSpectrumAnalyzer();
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(analyzer->bandCount(), 20u);
    EXPECT_EQ(analyzer->sampleRate(), 48000.0);

    // A processor added while the engine runs is prepared on the spot, so the recorder already
    // holds the rate, block size and channel count without a pump.
    f->AddProcessor(recorder_);
    EXPECT_EQ(recorder_->prepared.rate, 48000.0);
    EXPECT_EQ(recorder_->prepared.maxFrames, 1024u);
    EXPECT_EQ(recorder_->prepared.channels, 2u);
    StopForwarding();
    EXPECT_FALSE(IsAudioEngineRunning());
    EXPECT_EQ(f->state(), EngineState::Stopped);
    EXPECT_EQ(f->ringHeader(), nullptr);
    EXPECT_EQ(recorder_->resets, 1);
    EXPECT_EQ(GetSpectrumAnalyzer(), analyzer) << "the analyser outlives a stop";

    // A second start rebuilds the list: the analyser only.
    ASSERT_TRUE(StartForwarding(kLoopback, false));
    EXPECT_EQ(GetSpectrumAnalyzer(), analyzer);
    // The first pump after the second start takes the position, and the next one has 64 new frames
    // to pass. Without both pumps an empty recorder would prove nothing.
    f->UpdateVisualizers(0);
    ring.writeUpTo(0, 64);
    f->UpdateVisualizers(0);
    EXPECT_TRUE(recorder_->blocks.empty()) << "a stop removes every processor";
}

struct FailedStart {
    const char* label;
    AudioObjectID output;
    bool withVirtualDevice;
    std::size_t ringSize;  // 0: no ring object
    bool otherUser;
};
using enginetest::PrintTo;

// ForwarderTest is already a gtest fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second Test base.
class StartFailure : public ForwarderTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(StartFailure, LeavesTheEngineStoppedInWaitingWithNothingMapped) {
    const FailedStart& c = GetParam();
    // Stays empty until the first ring is gone, since both use the same name, and lives to the end
    // of the test so that the failing start can find it.
    std::optional<RingWriter> ring;
    {
        // The end of this scope removes the name while the engine keeps running on its own
        // mapping. In the row without a ring, the next start therefore finds no object to open.
        RingWriter good;  // a running engine first: the failed start must stop it
        ASSERT_TRUE(StartForwarding(kLoopback, false));
    }
    if (c.ringSize > 0) ring.emplace(c.ringSize);
    if (!c.withVirtualDevice) hw_.devices.erase(hw_.devices.begin() + 1);
    // Set after the first start, which has to succeed for the test to show that the failing one
    // stops a running engine.
    scriptedIpc().actAsOtherUser = c.otherUser;

    EXPECT_FALSE(StartForwarding(c.output, false));
    EXPECT_FALSE(IsAudioEngineRunning());
    // A failed start ends in Waiting, while a stop of a running engine ends in Stopped. The later
    // StopForwarding() must not turn one into the other.
    EXPECT_EQ(GetAudioForwarder()->state(), EngineState::Waiting);
    EXPECT_EQ(GetAudioForwarder()->ringHeader(), nullptr);
    GetAudioForwarder()->UpdateVisualizers(0);  // does nothing while stopped
    StopForwarding();
    EXPECT_EQ(GetAudioForwarder()->state(), EngineState::Waiting) << "a stop of a stopped engine changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    ::testing::Values(FailedStart{"deviceZero", 0, true, kRTSharedBufferSize, false},
                      FailedStart{"noVirtualDevice", kLoopback, false, kRTSharedBufferSize, false},
                      FailedStart{"noRing", kLoopback, true, 0, false},
                      FailedStart{"ringOneByteShort", kLoopback, true, kRTSharedBufferSize - 1, false},
                      FailedStart{"ringHeaderOnly", kLoopback, true, kRTSharedBufferHeaderSize, false},
                      FailedStart{"ringOfAnotherUser", kLoopback, true, kRTSharedBufferSize, true}),
    enginetest::ByLabel{});

TEST_F(ForwarderTest, TheSecondPumpPassesWhatWasWrittenSinceTheFirst) {
    RingWriter ring;
    startRecording(ring, 500);
    ring.writeUpTo(500, 300);
    GetAudioForwarder()->UpdateVisualizers(0);
    ASSERT_EQ(recorder_->blocks.size(), 1u);
    expectPositions(recorder_->blocks[0], 500, 300);
    GetAudioForwarder()->UpdateVisualizers(0);
    EXPECT_EQ(recorder_->blocks.size(), 1u) << "nothing new, nothing passed";
}

TEST_F(ForwarderTest, AWriterFarAheadPassesOnlyTheNewest4096Frames) {
    RingWriter ring;
    startRecording(ring, 1000);
    ring.writeUpTo(1000, 10000);
    GetAudioForwarder()->UpdateVisualizers(0);
    ASSERT_EQ(recorder_->blocks.size(), 1u);
    // The write ends at 11000, so the block starts at 6904 and the 5904 frames from 1000 on are
    // skipped. The next pump goes on from 11000, which the ten further frames check.
    expectPositions(recorder_->blocks[0], 11000 - 4096, 4096);
    ring.writeUpTo(11000, 10);
    GetAudioForwarder()->UpdateVisualizers(0);
    ASSERT_EQ(recorder_->blocks.size(), 2u);
    expectPositions(recorder_->blocks[1], 11000, 10);
}

TEST_F(ForwarderTest, AWrappedIndexPassesTheFramesOnBothSidesOfTheEnd) {
    RingWriter ring;
    startRecording(ring, 32000);
    ring.writeUpTo(32000, 868);
    GetAudioForwarder()->UpdateVisualizers(0);
    ASSERT_EQ(recorder_->blocks.size(), 1u);
    expectPositions(recorder_->blocks[0], 32000, 868);  // 768 up to the end, then 100 from 0
}

TEST_F(ForwarderTest, AnIndexBeyondTheRingIsMaskedBeforeUse) {
    RingWriter ring;
    // The bits above the ring's range are set on purpose: masked with 32767 the value is 32700,
    // the position that the frames start from.
    startRecording(ring, 0xFFFF0000u | 32700u);
    ring.writeUpTo(32700, 200);
    // Replaces the index that writeUpTo() published. 32700 + 200 = 32900 wraps to 132, and the
    // added high bits must not change the distance of 200 frames.
    ring.publish(0x7A5A0000u | 132u);
    GetAudioForwarder()->UpdateVisualizers(0);
    ASSERT_EQ(recorder_->blocks.size(), 1u);
    expectPositions(recorder_->blocks[0], 32700, 200);
}

TEST_F(ForwarderTest, TheAnalyserSeesTheForwardedStereoStream) {
    RingWriter ring;
    startRecording(ring, 0);
    const auto analyzer = GetSpectrumAnalyzer();
    std::vector<float> before;
    analyzer->GetMagnitudes(before);  // asks for an analysis
    std::vector<float> block(2 * 2048);
    // 77 whole cycles in 1024 frames put the tone on bin 77 of a transform of that length, about
    // 3609 Hz at 48000. The right channel keeps the zeros of the vector.
    for (std::uint32_t n = 0; n < 2048; ++n)
        block[2 * n] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 77.0 * n / 1024.0));
    // The writer's own samples: the ring gets this block instead of positions.
    for (std::uint32_t n = 0; n < 2048; ++n) {
        // The forwarder's header maps the same shared memory as the writer, so samples stored here
        // are the ones the next pump reads. The index is published after the loop, and 2048 frames
        // stay under the 4096 limit, so one pump passes them all.
        auto* header = GetAudioForwarder()->ringHeader();
        rt::store(header->frameRing[n][0], block[2 * n]);
        rt::store(header->frameRing[n][1], 0.0f);
    }
    ring.publish(2048);
    GetAudioForwarder()->UpdateVisualizers(0);
    std::vector<float> levels;
    analyzer->GetMagnitudes(levels);
    ASSERT_EQ(levels.size(), 20u);
    EXPECT_GT(levels[10], 0.1f) << "bin 77 lies in band 10";
    EXPECT_EQ(levels[19], 0.0f);
}

TEST_F(ForwarderTest, TheForwardingVolumeIsClampedAndNonFiniteReadsAsZero) {
    RingWriter ring;
    ASSERT_TRUE(StartForwarding(kLoopback, false));
    RTSharedBuffer* header = GetAudioForwarder()->ringHeader();
    ASSERT_NE(header, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity tells the two rules apart: a finite 7.0 is clamped to 1, while infinity reads as 0,
    // as NaN does.
    const std::pair<float, float> cases[] = {{0.5f, 0.5f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {-0.25f, 0.0f}, {7.0f, 1.0f},
                                             {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {inf, 0.0f}, {-inf, 0.0f}};
    for (const auto& [stored, read] : cases) {
        rt::store(header->forwardingVolume, stored);
        EXPECT_EQ(ForwardingVolume(header), read) << "stored " << stored;
    }
    EXPECT_EQ(ForwardingVolume(nullptr), 0.0f);
}

}  // namespace
