// The output callback's own logic, one callback at a time on a manual clock: the gap flag, the
// callback phase, the output time stamp's diagnostics and host-time latency window, the load
// sample, and the time-constraint policy with its retry and the log lines the control side writes.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/router/output/IOProcThread.h"
#include "driver/router/render/RenderPass.h"
#include "platform/coreaudio/HostTime.h"
#include "platform/coreaudio/ThreadPolicy.h"
#include "protocol/FieldAccess.h"
#include "tests/driver/support/OutputBuffers.h"
#include "tests/driver/support/RouterFixture.h"

namespace {

using namespace driver::router;
using testsupport::Buffers;

// Calls the router's ioProc by hand and checks what each callback leaves in the router's atomics.
// Host time stands still unless a test advances the manual clock or installs SteppingClock, so
// expected values can be exact. Tests seed the push side's times or phase, run callback(), then
// read the diagnostics; phase and latency values reach stats() only through a publish step, while
// the policy counters are read right after the callback. The policy tests run their callbacks on
// fresh threads, and their log lines appear once controlLoopPass() has run on the test's thread.
constexpr double kTicksPerFrame = 500.0;  // 48 kHz on the manual clock's 125/3 timebase
constexpr std::uint64_t kSecondTicks = 24'000'000;

class IOProc : public testsupport::RouterFixture {
public:
    void SetUp() override { build(false); }

    std::uint64_t now() const { return clock.hostTicks(); }
    void advanceMs(std::int64_t ms) { clock.advanceNanos(ms * 1'000'000); }
    // Multiplying before dividing keeps the loss below one nanosecond a call: 256,000 ticks, or
    // 512 frames, become 10,666,666 ns. Because of that truncation, tests that need an exact
    // interval build their host times from a saved value instead of reading now() again.
    void advanceTicks(std::uint64_t ticks) {
        clock.advanceNanos(static_cast<std::int64_t>(ticks * 125 / 3));
    }

    // One callback of `frames` frames into buffers of `layout`, with an output time stamp of
    // `sampleTime` at `hostTime` (0: no time stamp).
    void callback(std::uint32_t frames, double sampleTime = 0, std::uint64_t hostTime = 0,
                  std::vector<UInt32> layout = {2}) {
        // The buffers stay in a member after the call, so a test can look at what the callback
        // wrote; the next callback replaces them.
        buffers = std::make_unique<Buffers>(std::move(layout), frames);
        AudioTimeStamp ts{};
        ts.mSampleTime = sampleTime;
        ts.mHostTime = hostTime;
        // With no host time the flags mark neither field as valid, so the sample time passed along
        // carries no meaning. The pointer to the stamp itself is never null here.
        ts.mFlags = hostTime != 0 ? kAudioTimeStampSampleHostTimeValid : 0;
        DriverDirectOutputRouter::ioProc(1, nullptr, nullptr, nullptr, buffers->list, &ts, router.get());
    }
    // A push `framesAgo` frames before now (negative: after now) in the push host time ring.
    void setPushTimes(std::initializer_list<double> framesAgo) {
        // Every slot is zeroed first, so pushes of an earlier case cannot count in this one; zero
        // stands for an empty slot. The list must not be longer than the ring.
        for (auto& slot : router->producer.pushDiag.hostTimes) slot.store(0);
        std::size_t i = 0;
        for (double f : framesAgo)
            router->producer.pushDiag.hostTimes[i++].store(static_cast<std::uint64_t>(static_cast<double>(now()) - f * kTicksPerFrame));
    }
    void publishRender() { RenderPass::publishRenderCounters(*router, stats()); }
    OutputCallbackDiagnostics& diag() { return router->outputCallback.outputDiag; }

    std::unique_ptr<Buffers> buffers;
};

TEST_F(IOProc, ACallbackMoreThan120msAfterThePreviousIsAGap) {
    struct Case {
        std::int64_t afterMs;
        bool gap;
    } cases[] = {{100, false}, {119, false}, {120, true}, {150, true}};
    for (const auto& c : cases) {
        // Zero means no previous callback, so the first callback of a case is not measured against
        // the last one of the case before. The flag needs clearing too, as nothing here consumes
        // it.
        router->outputCallback.lastCallbackHostTime.store(0);
        router->outputCallback.callbackGapFlag.store(false);
        callback(512);
        advanceMs(c.afterMs);
        callback(512);
        // Nothing plays here, so the flag stays for the render to take.
        EXPECT_EQ(router->outputCallback.callbackGapFlag.load(), c.gap) << c.afterMs << " ms";
        EXPECT_EQ(router->outputCallback.lastCallbackHostTime.load(), now());
    }
}

TEST_F(IOProc, TheCallbackPhaseIsMeasuredFromTheNewestPushNotLaterThanNow) {
    struct Case {
        const char* what;
        std::initializer_list<double> pushes;  // frames before now
        double phase, signedPhase;
        std::uint32_t pushTimes;
    } cases[] = {
        {"100 frames after a push", {100}, 100, 100, 1},
        {"past half the buffer the signed phase is negative", {400}, 400, -112, 1},
        {"taken modulo the buffer", {512 + 30}, 30, 30, 1},
        {"the newest push counts; one after now does not", {700, 200, -50}, 200, 200, 2},
    };
    for (const auto& c : cases) {
        // 20 ms is 480,000 ticks, more than the 350,000 of the oldest push at 700 frames, so the
        // push times cannot fall below zero when cast to unsigned. It is also well under the 120
        // ms gap limit.
        advanceMs(20);
        setPushTimes(c.pushes);
        callback(512);
        EXPECT_TRUE(router->outputCallback.callbackPhaseValid.load()) << c.what;
        // The phase is the distance to the newest past push modulo 512, so 542 frames give 30. The
        // signed form subtracts a whole buffer past the halfway point: 400 - 512 = -112. In the
        // last case the push 50 frames ahead is left out of both the phase and the count of 2.
        EXPECT_DOUBLE_EQ(router->outputCallback.callbackPhase.load(), c.phase) << c.what;
        EXPECT_EQ(router->outputCallback.callbackPhasePeriod.load(), 512.0) << c.what;
        EXPECT_DOUBLE_EQ(diag().callbackPhaseSigned.load(), c.signedPhase) << c.what;
        EXPECT_EQ(diag().callbackPhasePushTimes.load(), c.pushTimes) << c.what;
        router->publishCounters();
        EXPECT_DOUBLE_EQ(rt::load(stats().callbackPhaseSamples), c.phase) << c.what;
        EXPECT_EQ(rt::load(stats().callbackPhaseValid), 1u) << c.what;
    }
    EXPECT_DOUBLE_EQ(diag().firstCallbackPhase.load(), 100.0) << "the first value stays latched";
    EXPECT_DOUBLE_EQ(diag().firstCallbackPhaseSigned.load(), 100.0);

    setPushTimes({});
    // The earlier cases left this true, so it is cleared by hand; the check then shows that a
    // callback without any push does not set it.
    router->outputCallback.callbackPhaseValid.store(false);
    callback(512);
    EXPECT_FALSE(router->outputCallback.callbackPhaseValid.load()) << "no push: no phase";
}

TEST_F(IOProc, TheOutputTimeStampGivesItsPhaseAgainstThePushAndItsInterval) {
    auto& push = router->producer.pushDiag;
    // The push phase is set directly, as no push runs in this test; the callback needs both the
    // value and its valid flag for the difference.
    push.phase.store(100.0);
    push.phaseValid.store(true);
    const std::uint64_t h = now() + 1000;

    callback(512, 1000.0, h);
    // 1000 modulo 512 is 488. Less the push phase of 100 that gives 388, which is past half a
    // buffer, so the signed difference is 388 - 512 = -124.
    EXPECT_DOUBLE_EQ(diag().outputPhase.load(), 488.0);
    EXPECT_DOUBLE_EQ(diag().outputPushPhaseDiff.load(), 388.0);
    EXPECT_DOUBLE_EQ(diag().outputPushPhaseDiffSigned.load(), -124.0);
    EXPECT_FALSE(diag().intervalValid.load()) << "no previous time stamp";
    EXPECT_EQ(diag().previousHostTime.load(), h);
    EXPECT_EQ(diag().previousSampleTime.load(), 1000u);

    // 522 frames of host time for 512 of sample time.
    advanceTicks(256'000);
    // The fraction is kept for the phase, 1512.75 - 1024 = 488.75, but dropped for the advance,
    // 1512 - 1000 = 512. The error is elapsed less advance, 522 - 512 = 10.
    callback(512, 1512.75, h + 522 * 500);
    ASSERT_TRUE(diag().intervalValid.load());
    EXPECT_DOUBLE_EQ(diag().intervalElapsed.load(), 522.0);
    EXPECT_DOUBLE_EQ(diag().intervalAdvance.load(), 512.0) << "whole sample times";
    EXPECT_DOUBLE_EQ(diag().intervalError.load(), 10.0);
    EXPECT_DOUBLE_EQ(diag().outputPhase.load(), 488.75);

    // Host time going back counts no elapsed frames; the first values stay latched.
    push.phase.store(0.0);
    advanceTicks(256'000);
    // This host time is 260,900 ticks before the previous one; an unsigned subtraction would wrap
    // to a huge interval. Elapsed is held at 0 instead, so the error is 0 - 512 = -512. The sample
    // time still advances from 1512 to 2024.
    callback(512, 2024.0, h + 100);
    EXPECT_DOUBLE_EQ(diag().intervalElapsed.load(), 0.0);
    EXPECT_DOUBLE_EQ(diag().intervalError.load(), -512.0);
    EXPECT_DOUBLE_EQ(diag().outputPushPhaseDiffSigned.load(), -24.0);
    EXPECT_DOUBLE_EQ(diag().firstIntervalElapsed.load(), 522.0);
    EXPECT_DOUBLE_EQ(diag().firstIntervalAdvance.load(), 512.0);
    EXPECT_DOUBLE_EQ(diag().firstOutputPhase.load(), 488.0);
    EXPECT_DOUBLE_EQ(diag().firstOutputPushPhaseDiff.load(), 388.0);
}

TEST_F(IOProc, TheHostTimeLatencyWindowPublishesOnceASecondAndTheLatestValueBeforeThat) {
    // Callback i presents its output 200 + i frames after it runs; one second is 94 callbacks.
    const auto run = [&](int i) {
        callback(512, 512.0 * i, now() + static_cast<std::uint64_t>((200 + i) * kTicksPerFrame));
        publishRender();
        advanceTicks(256'000);
    };
    // Ninety-four callbacks run at offsets 0 to 93 buffers, and the last one falls about 992 ms
    // after the first, so the window is not yet full. Until it is, the average and P95 both show
    // the latest value, 200 + 93 = 293, with the valid flag still 0.
    for (int i = 0; i < 94; ++i) run(i);
    EXPECT_EQ(rt::load(stats().hostTimeLatencyValid), 0u);
    EXPECT_DOUBLE_EQ(rt::load(stats().hostTimeLatencyAvgSamples), 293.0) << "the latest value";
    EXPECT_DOUBLE_EQ(rt::load(stats().hostTimeLatencyP95Samples), 293.0);
    EXPECT_EQ(diag().hostLatency.latestTicks.load(), 293 * 500);

    // This callback runs 94 x 256,000 = 24,064,000 ticks after the first, just past one second,
    // and its own value is part of the window. The mean of 200 to 294 is 247; sorted index 90
    // holds 290 for P95 and index 94 holds 294 for P99.
    run(94);  // 95 values, 200..294, over one second
    EXPECT_EQ(rt::load(stats().hostTimeLatencyValid), 1u);
    EXPECT_DOUBLE_EQ(rt::load(stats().hostTimeLatencyAvgSamples), 247.0);
    EXPECT_DOUBLE_EQ(rt::load(stats().hostTimeLatencyP95Samples), 290.0) << "index ceil(95 x 0.95) - 1";
    EXPECT_DOUBLE_EQ(diag().hostLatency.p99.load(), 294.0);
    EXPECT_EQ(diag().hostLatency.count.load(), 95u);

    run(95);
    EXPECT_DOUBLE_EQ(rt::load(stats().hostTimeLatencyAvgSamples), 247.0) << "results wait for the next window";

    // A render reset clears the window and its published results.
    rt::store(stats().routerResetRequestSeq, 1u);
    run(96);
    EXPECT_EQ(rt::load(stats().routerResetAck), 1u);
    EXPECT_EQ(rt::load(stats().hostTimeLatencyValid), 0u);
    EXPECT_EQ(rt::load(stats().hostTimeLatencyAvgSamples), 0.0);
    EXPECT_EQ(diag().hostLatency.count.load(), 0u);
}

// Host time that moves on at every read, so a callback takes time.
class SteppingClock final : public platform::Clock {
public:
    SteppingClock(const platform::ManualClock& base, std::uint64_t step) : base_(base), step_(step) {}
    // fetch_add returns the old count, so the first read adds nothing and each later one adds a
    // further step on top of the base clock. Two reads around some work therefore always differ,
    // even while the base stands still.
    std::uint64_t hostTicks() const override { return base_.hostTicks() + reads_.fetch_add(1) * step_; }
    platform::Timebase timebase() const override { return base_.timebase(); }
    std::int64_t steadyNanos() const override { return base_.steadyNanos(); }
    std::int64_t wallMillis() const override { return base_.wallMillis(); }

private:
    const platform::ManualClock& base_;
    std::uint64_t step_;
    mutable std::atomic<std::uint64_t> reads_{0};
};

TEST_F(IOProc, OnlyCallbacksThatFitTheScratchBufferRecordALoadSample) {
    // On the plain manual clock a callback would start and end on the same tick, giving a load of
    // zero that looks like no sample. The clock is declared before the scope that installs it, so
    // it outlives that scope.
    SteppingClock stepping(clock, 100);
    platform::ScopedClock scope(stepping);
    struct Case {
        const char* what;
        std::vector<UInt32> layout;
        std::uint32_t frames;
        bool sample;
    } cases[] = {
        {"a stereo buffer of 4096", {2}, 4096, true},
        {"two mono buffers of 4096", {1, 1}, 4096, true},
        {"a stereo buffer of 8192, rendered in place", {2}, 8192, false},
        {"two mono buffers of 8192", {1, 1}, 8192, false},
    };
    for (const auto& c : cases) {
        // The peak would otherwise carry over from an earlier case and hide a missing sample, or
        // fake one in the 8192-frame cases.
        router->renderState.callbackLoad.clear();
        callback(c.frames, 0, 0, c.layout);
        EXPECT_EQ(router->renderState.callbackLoad.peak.load() > 0.0f, c.sample) << c.what;
        for (const auto& d : buffers->data)
            for (float x : d) ASSERT_EQ(x, 0.0f) << c.what << ": silence, as nothing is playing";
    }
}

class IOProcPolicy : public IOProc {
public:
    void TearDown() override {
        // The override is process-wide state, so it is cleared here as well, in case a test ends
        // before clearing it itself.
        coreaudio::clearTimebaseOverride();
        IOProc::TearDown();
    }
    // Callbacks on a thread of their own, which starts without a policy, as a new IO thread does.
    void onNewThread(const std::function<void()>& body) { std::thread(body).join(); }
    void callbacks(int n, std::uint32_t frames) {
        for (int i = 0; i < n; ++i) callback(frames);
    }
    std::vector<std::string> policyLines() const {
        std::vector<std::string> out;
        for (const auto& l : log.lines())
            if (l.find("THREAD_TIME_CONSTRAINT_POLICY") != std::string::npos) out.push_back(l);
        return out;
    }
};

TEST_F(IOProcPolicy, AFailedPolicyIsRetried256CallbacksLater) {
    onNewThread([&] {
        coreaudio::injectThreadPolicyResult(KERN_FAILURE, 1);
        callback(512);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyPublished), 1u);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyApplied), 0u);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyLastKr), KERN_FAILURE);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyRetryCountdown), 256u);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyFailCount), 1u);
        // The countdown starts at 256 and drops by one a callback, so 255 callbacks leave it at 1
        // with no new attempt; the next callback makes the retry.
        callbacks(255, 512);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyApplied), 0u);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyRetryCountdown), 1u);
        EXPECT_FALSE(coreaudio::currentThreadTimeConstraint());
        callback(512);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyApplied), 1u) << "the retry is due";
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyFailCount), 0u);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyApplyCount), 1u);
        // The policy belongs to a thread, so it has to be read here, on the thread that ran the
        // callbacks, and not after the join.
        const auto granted = coreaudio::currentThreadTimeConstraint();
        ASSERT_TRUE(granted);
        EXPECT_EQ(granted->period, 256'000u);  // 512 frames at 48 kHz in 125/3 ticks
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyPeriodTicks), 256'000u);
        // A new buffer size is applied at once.
        callback(256);
        EXPECT_EQ(coreaudio::currentThreadTimeConstraint()->period, 128'000u);
        EXPECT_EQ(rt::load(stats().ioProcRtPolicyApplyCount), 2u);
    });
}

TEST_F(IOProcPolicy, TheControlSideLogsThePolicyResultsTheCallbackCounted) {
    const std::string failed512 = "QuorraToneRT: THREAD_TIME_CONSTRAINT_POLICY failed kr=5 (frames=512 rate=48000.0Hz, retry in 256 callbacks)";
    const std::string failed256 = "QuorraToneRT: THREAD_TIME_CONSTRAINT_POLICY failed kr=5 (frames=256 rate=48000.0Hz, retry in 256 callbacks)";
    const std::string applied256 =
        "QuorraToneRT: Applied THREAD_TIME_CONSTRAINT_POLICY to IOProc thread (frames=256 rate=48000.0Hz periodTicks=128000)";
    const std::string skipped = "QuorraToneRT: THREAD_TIME_CONSTRAINT_POLICY skipped (invalid mach timebase, retry in 256 callbacks)";
    struct Case {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> lines;
    } cases[] = {
        {"the first failure and one after a change of buffer; not the retry between",
         [&] {
             // Callback 1 fails and callback 257 fails again, silently. The change to 256 frames
             // forces an attempt at once, which is failure 3 and is logged although it is not the
             // first. The attempt 256 callbacks later finds no injected failure left and succeeds.
             coreaudio::injectThreadPolicyResult(KERN_FAILURE, 3);
             callbacks(257, 512);  // failures 1 and 2
             callbacks(257, 256);  // failure 3 (a change), then success
         },
         {failed512, failed256, applied256}},
        {"the first and every 64th failure",
         [&] {
             coreaudio::injectThreadPolicyResult(KERN_FAILURE, 64);
             // One callback for the first failure and 256 for each of the 63 retries bring the
             // count to exactly 64, so only failures 1 and 64 leave a line.
             callbacks(1 + 63 * 256, 512);
         },
         {failed512, failed512}},
        {"an invalid timebase",
         [&] {
             coreaudio::setTimebaseOverride(KERN_FAILURE, {0, 0});
             // One callback is enough although the previous case ended on a failure at this same
             // buffer size: a new thread makes its attempt at once and does not wait out the old
             // countdown.
             callback(512);
             coreaudio::clearTimebaseOverride();
         },
         {skipped}},
    };
    for (const auto& c : cases) {
        // The log keeps growing over the cases, so the lines already there are counted and only
        // those after them are compared.
        const std::size_t before = policyLines().size();
        onNewThread(c.run);
        EXPECT_EQ(policyLines().size(), before) << c.what << ": the callback itself never logs";
        // One pass has to write out everything the callbacks posted, up to three lines here, in
        // the order they happened.
        router->controlLoopPass(clock.steadyNanos());
        const auto lines = policyLines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        EXPECT_EQ(added, c.lines) << c.what;
    }
}

}  // namespace
