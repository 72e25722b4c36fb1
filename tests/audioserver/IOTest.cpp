// IO cycles of the simulated sound cards under the stepped scheduler: time stamps, buffer
// layouts, the device clock's rate, rate and buffer-size changes, gaps, and what Stop, Destroy
// and a dead device guarantee.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/Recorders.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/CaseName.h"

namespace {

using namespace testsupport;

// Starts IO procs on simulated cards, steps the scheduler, and checks the time stamps and frame
// counts the callbacks received. An IORecorder stands for one proc: it must be created before it
// is started, and it keeps a record of each call for the test to read afterwards. Host times are
// ticks, which this helper turns into seconds so they can be set against sample counts and rates.
// Some tests read the card's in-memory capture instead, where the played frames and their output
// stamps end up.
double seconds(UInt64 ticks) { return static_cast<double>(AudioConvertHostTimeToNanos(ticks)) * 1e-9; }

// Each test starts from the default scenario. DeviceClockRate derives from SimTest directly
// because it builds its own card.
class IO : public SimTest {
protected:
    void SetUp() override { loadDefault(); }
};

TEST_F(IO, EachCycleHasValidStampsAdvancingByTheBufferOnTheDeviceClock) {
    IORecorder r(device("usb"));  // 44100 Hz, 256 frames, safety offset 48, -38 ppm, two stereo buffers
    ASSERT_EQ(r.create(), kAudioHardwareNoError);
    ASSERT_EQ(r.start(), kAudioHardwareNoError);
    advance(200ms);
    const auto calls = r.calls();
    // A cycle is 256 / 44100 s, about 5.8 ms, so 200 ms holds some 34 of them.
    ASSERT_GT(calls.size(), 30u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& c = calls[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.output.mFlags & kAudioTimeStampSampleHostTimeValid, kAudioTimeStampSampleHostTimeValid);
        EXPECT_TRUE(c.output.mFlags & kAudioTimeStampRateScalarValid);
        // Sample time starts at 0 and grows by one buffer a call, so call 3 is at 768.
        EXPECT_EQ(c.now.mSampleTime, 256.0 * i);
        // Output is due one buffer plus the safety offset after now: 304 frames for the first
        // call.
        EXPECT_EQ(c.output.mSampleTime, c.now.mSampleTime + 256 + 48);
        EXPECT_EQ(c.frames, 256u);
        EXPECT_EQ(c.channels, (std::vector<UInt32>{2, 2}));
        EXPECT_GE(c.hostAtCall, c.now.mHostTime);                                    // woken at or after the boundary
        EXPECT_LT(seconds(c.hostAtCall - c.now.mHostTime), 400e-6 + 1e-9);           // by at most the jitter
        // Turns the host time between the two stamps back into frames at the drifted rate. The
        // result matches 304 only if sample and host times follow the same clock.
        const double ahead = seconds(c.output.mHostTime - c.now.mHostTime) * 44100 * (1 - 38e-6);
        EXPECT_NEAR(ahead, 256 + 48, 0.01);                                          // output time on the same clock
        EXPECT_NEAR(c.output.mRateScalar, 1 - 38e-6, 6.1e-6);                        // within its wander
    }
}

struct RateCase {
    const char* what;
    double rate;
    UInt32 frames;
    double ppm;
    // Used below both as the range of the wander and as its speed per second; 0 keeps the rate
    // fixed.
    double wanderPpm;
    double jitterUs;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.what; }

class DeviceClockRate : public SimTest, public ::testing::WithParamInterface<RateCase> {};

// Frames delivered over a span of host time match rate x (1 + ppm) within one buffer; the offsets
// are large enough that ignoring them would miss by more than a buffer.
TEST_P(DeviceClockRate, FramesOverHostTimeMatchTheDriftedRateWithinOneBuffer) {
    const auto& c = GetParam();
    audioserver::RealDeviceSpec spec;
    spec.key = spec.uid = "card";
    spec.name = "Card";
    // A single range whose two ends are equal, so the card offers just this rate.
    spec.rates = {{c.rate, c.rate}};
    spec.nominalRate = c.rate;
    spec.bufferFrames = c.frames;
    spec.timing.ppm = c.ppm;
    spec.timing.wanderRangePpm = c.wanderPpm;
    spec.timing.wanderPpmPerSecond = c.wanderPpm;
    spec.timing.jitterMicros = c.jitterUs;
    IORecorder r(system_.addRealDevice(spec));
    r.create();
    r.start();
    // The drift needs time to add up to more than a buffer. The tightest case is wandering_96k:
    // 96000 x 120 s x 120 ppm is about 1382 frames against a buffer of 1024.
    advance(120s);
    auto* ring = system_.memoryCapture("card");
    ASSERT_NE(ring, nullptr);
    const auto records = ring->takeRecords();
    ASSERT_GT(records.size(), 100u);
    const auto& first = records.front();
    const auto& last = records.back();
    // Span and frames both come from the output stamps of the same two records, so the fixed lead
    // of output over now cancels out.
    const double span = seconds(last.outputHostTime - first.outputHostTime);
    const double delivered = last.outputSampleTime - first.outputSampleTime;
    const double expected = span * c.rate * (1 + c.ppm * 1e-6);
    EXPECT_LE(std::abs(delivered - expected), c.frames) << delivered << " vs " << expected;
    // Guards the check above: a card that ran at its nominal rate would have to fail here.
    EXPECT_GT(std::abs(delivered - span * c.rate), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Drifts, DeviceClockRate,
                         ::testing::Values(RateCase{"fast_48k", 48000, 512, 250, 0, 0},
                                           RateCase{"slow_44k1", 44100, 256, -180, 0, 300},
                                           RateCase{"wandering_96k", 96000, 1024, 120, 4, 150},
                                           RateCase{"small_buffers_192k", 192000, 64, -60, 0, 50}),
                         caseName<RateCase>);

TEST_F(IO, ARateSetChangesTheCyclePeriodOnlyAfterTheDelay) {
    IORecorder r(device("usb"));  // 256 frames at 44100 Hz; a rate change lands 120 ms after its set
    r.create();
    r.start();
    advance(500ms);
    // Host time of the set; each cycle below is sorted by its distance from it.
    const UInt64 setAt = mach_absolute_time();
    ASSERT_EQ(set(device("usb"), addr(kAudioDevicePropertyNominalSampleRate), Float64{96000}), kAudioHardwareNoError);
    advance(500ms);
    const auto calls = r.calls();
    const double oldPeriod = 256 / 44100.0, newPeriod = 256 / 96000.0;
    std::size_t before = 0, after = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        // The min keeps the unsigned subtraction from wrapping for cycles before the set; their
        // since is 0.
        const double since = seconds(calls[i].now.mHostTime - std::min(calls[i].now.mHostTime, setAt));
        const double period = seconds(calls[i].now.mHostTime - calls[i - 1].now.mHostTime);
        if (calls[i].now.mHostTime < setAt || since < 0.120) {
            // The tolerance of 100 ppm leaves room for the card's own drift of -38 ppm and its
            // wander.
            EXPECT_NEAR(period, oldPeriod, oldPeriod * 1e-4) << i;
            ++before;
        } else if (since > 0.120 + oldPeriod) {
            // Cycles within one old period after the 120 ms mark are checked by neither branch,
            // because the change may fall inside them.
            EXPECT_NEAR(period, newPeriod, newPeriod * 1e-4) << i;
            ++after;
        }
    }
    // About 620 ms of old cycles at 5.8 ms gives some 106, and about 374 ms of new ones at 2.7 ms
    // gives some 140.
    EXPECT_GT(before, 100u);
    EXPECT_GT(after, 100u);
}

TEST_F(IO, ABufferSizeSetAppliesFromTheNextCycle) {
    IORecorder r(device("speakers"));
    r.create();
    r.start();
    advance(50ms);
    // Calls made so far, and therefore the index of the first call after the set.
    const std::size_t n = r.count();
    set(device("speakers"), addr(kAudioDevicePropertyBufferFrameSize), UInt32{128});
    advance(50ms);
    const auto calls = r.calls();
    ASSERT_GT(calls.size(), n + 10);
    EXPECT_EQ(calls[n].frames, 128u);
    // The step is the size of the previous buffer, so the sample timeline has no hole where the
    // size changes.
    EXPECT_EQ(calls[n].now.mSampleTime, calls[n - 1].now.mSampleTime + calls[n - 1].frames);
}

TEST_F(IO, AGapSkipsWholeBuffersAndTheCallbackComesLate) {
    IORecorder r(device("speakers"));  // 512 frames at 48 kHz
    r.create();
    r.start();
    advance(100ms);
    system_.requestGap("speakers", 150);
    advance(300ms);
    const auto calls = r.calls();
    std::size_t gaps = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const double late = seconds(calls[i].hostAtCall - calls[i - 1].hostAtCall);
        const double skipped = calls[i].now.mSampleTime - calls[i - 1].now.mSampleTime;
        // A normal cycle takes about 10.7 ms, so this picks out the gap without doubt.
        if (late > 0.12) {
            ++gaps;
            EXPECT_GT(late, 0.150);
            EXPECT_EQ(std::fmod(skipped, 512.0), 0.0);
            // 150 ms is 7200 frames or about 14.1 buffers, and rounding up to whole buffers gives
            // 15.
            EXPECT_GE(skipped, 512.0 * 15);
        } else {
            EXPECT_EQ(skipped, 512.0);
        }
    }
    EXPECT_EQ(gaps, 1u);
}

TEST_F(IO, ADriftStepMovesTheRateScalarAtTheNextCycle) {
    IORecorder r(device("usb"));
    r.create();
    r.start();
    advance(100ms);
    system_.setDriftPpm("usb", 400);
    // More than three cycles of this card, so the last recorded call falls after the step.
    advance(20ms);
    EXPECT_NEAR(value<Float64>(device("usb"), addr(kAudioDevicePropertyRateScalar)), 1 + 400e-6, 6.1e-6);
    EXPECT_NEAR(r.calls().back().output.mRateScalar, 1 + 400e-6, 6.1e-6);
}

TEST_F(IO, TwoProcsOnOneDeviceAreMixed) {
    IORecorder a(device("speakers")), b(device("speakers"));
    a.create();
    b.create();
    // Both start with no time passing in between, so their first calls share a cycle and carry the
    // same signal.
    a.start();
    b.start();
    advance(30ms);
    const auto frames = system_.memoryCapture("speakers")->takeFrames();
    ASSERT_GT(frames.size(), 1024u);
    // The capture is interleaved stereo, so this index is channel 1 of frame 10. Two equal signals
    // add up to twice one of them.
    EXPECT_FLOAT_EQ(frames[2 * 10 + 1], 2 * IORecorder::signal(0, 10, 1));
}

TEST_F(IO, RunningFlagFollowsStartAndStopWithNotices) {
    ListenerLog log;
    log.listen(device("speakers"), addr(kAudioDevicePropertyDeviceIsRunning));
    IORecorder r(device("speakers"));
    r.create();
    EXPECT_EQ(value<UInt32>(device("speakers"), addr(kAudioDevicePropertyDeviceIsRunning)), 0u);
    r.start();
    // The flag changes at once, with no scheduler step; the notices are delivered by the runDue
    // below.
    EXPECT_EQ(value<UInt32>(device("speakers"), addr(kAudioDevicePropertyDeviceIsRunning)), 1u);
    r.stop();
    scheduler_.runDue();
    EXPECT_EQ(log.count(device("speakers"), kAudioDevicePropertyDeviceIsRunning), 2u);
}

TEST_F(IO, StopDestroyAndRestartFromOutside) {
    IORecorder r(device("speakers"));
    r.create();
    r.start();
    advance(20ms);
    ASSERT_EQ(r.stop(), kAudioHardwareNoError);
    const std::size_t n = r.count();
    advance(20ms);
    EXPECT_EQ(r.count(), n);
    ASSERT_EQ(r.start(), kAudioHardwareNoError);  // a restart begins a new run at sample 0
    advance(20ms);
    ASSERT_GT(r.count(), n);
    // The recorder keeps its calls across a restart, so index n is the first call of the new run.
    EXPECT_EQ(r.calls()[n].now.mSampleTime, 0.0);
    // Destroyed while still running, without a stop first.
    ASSERT_EQ(r.destroy(), kAudioHardwareNoError);
    const std::size_t m = r.count();
    advance(20ms);
    EXPECT_EQ(r.count(), m);
}

TEST_F(IO, AProcCanStopOrDestroyItselfFromInside) {
    IORecorder stopper(device("speakers")), destroyer(device("usb"));
    stopper.inside = [](IORecorder& self) {
        // The count does not include the call in progress, so 2 is seen during the third call, and
        // the totals below are 3.
        if (self.count() == 2) {
            EXPECT_EQ(self.stop(), kAudioHardwareNoError);
        }
    };
    destroyer.inside = [](IORecorder& self) {
        if (self.count() == 2) {
            EXPECT_EQ(self.destroy(), kAudioHardwareNoError);
        }
    };
    stopper.create();
    destroyer.create();
    stopper.start();
    destroyer.start();
    advance(100ms);
    EXPECT_EQ(stopper.count(), 3u);  // the call that stopped it finishes
    EXPECT_EQ(destroyer.count(), 3u);
}

TEST_F(IO, ProcSlotsRunOutWithAnError) {
    // Holds the recorders until the end of the test, at addresses that do not move when the vector
    // grows.
    std::vector<std::unique_ptr<IORecorder>> procs;
    OSStatus last = kAudioHardwareNoError;
    // Goes one past the limit and stops at the first error.
    for (std::size_t i = 0; i <= audioserver::Device::kMaxIOProcs && last == kAudioHardwareNoError; ++i) {
        procs.push_back(std::make_unique<IORecorder>(device("speakers")));
        last = procs.back()->create();
    }
    // One more than the limit means that each slot could be used and just the extra create failed;
    // an earlier failure would leave fewer.
    EXPECT_EQ(procs.size(), audioserver::Device::kMaxIOProcs + 1);
    EXPECT_EQ(last, kAudioHardwareIllegalOperationError);
}

}  // namespace
