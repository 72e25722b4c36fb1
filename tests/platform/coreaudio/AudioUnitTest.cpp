// The HAL output unit on the device model: finding the component, what reaches the device's
// buffers (channel placement across buffers, slices, silence), the property rules, injected
// statuses at every stage, and that Stop returns only after the last render callback.

#include "platform/coreaudio/AudioUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "audioserver/scheduler/RealTimeScheduler.h"
#include "tests/audioserver/support/Hal.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/CaseName.h"

namespace {

using namespace testsupport;

// Packed 32-bit float at 48 kHz with one frame per packet. Interleaved, a frame holds all
// channels, so 3 channels take 12 bytes; non-interleaved, the sizes describe one channel's buffer
// and stay at 4 bytes whatever the channel count.
AudioStreamBasicDescription floatFormat(UInt32 channels, bool interleaved) {
    const UInt32 frameBytes = interleaved ? 4 * channels : 4;
    const UInt32 flags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | (interleaved ? 0 : kAudioFormatFlagIsNonInterleaved);
    return {48000.0, kAudioFormatLinearPCM, flags, frameBytes, 1, frameBytes, channels, 32, 0};
}

const AudioComponentDescription kHALOutput{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                           kAudioUnitManufacturer_Apple, 0, 0};

// What the render callback saw, and what it should do. The stepped tests call it on the test's
// thread.
struct Renderer {
    // The buffers are filled with the full signal in all three modes. Fail then returns -50 and
    // FlagSilence raises the silence flag, so a test can tell whether the unit drops what was
    // written.
    enum class Mode { Signal, Fail, FlagSilence };
    Mode mode = Mode::Signal;
    // This and sampleTimes grow by one entry per call, without a lock, so entry i of both belongs
    // to the same slice and they may be read only while no callback can run.
    std::vector<UInt32> frames;
    std::vector<double> sampleTimes;
    std::function<void()> during;  // runs inside each call
    std::atomic<int> calls{0};

    // Channel c of frame at sample time t: c + 1 plus a ramp that repeats every 256 frames.
    static float value(UInt32 channel, double sampleTime) {
        // Channel 1 at time 300 gives 2 + 44/1024 = 2.04296875. The ramp stays below 0.25, so the
        // whole part tells the channel and the fraction the position. At whole sample times the
        // values are exact in a float, which is why the tests can compare with ASSERT_EQ.
        return static_cast<float>(channel + 1) + static_cast<float>(std::fmod(sampleTime, 256.0) / 1024.0);
    }

    static OSStatus render(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, UInt32,
                           UInt32 n, AudioBufferList* data) {
        auto& r = *static_cast<Renderer*>(self);
        // Raised before `during` runs, so `during` already sees the number of the current call.
        r.calls.fetch_add(1);
        if (r.during) r.during();
        r.frames.push_back(n);
        r.sampleTimes.push_back(time->mSampleTime);
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
            const AudioBuffer& buffer = data->mBuffers[b];
            auto* out = static_cast<float*>(buffer.mData);
            for (UInt32 f = 0; f < n; ++f)
                for (UInt32 c = 0; c < buffer.mNumberChannels; ++c) {
                    // A single buffer carries the channels interleaved, so the index within it is
                    // the channel; with several buffers the buffer's own index is.
                    const UInt32 channel = data->mNumberBuffers == 1 ? c : b;
                    // Frame 2, channel 1 of three interleaved channels is sample 2 * 3 + 1 = 7.
                    // With one channel per buffer the stride is 1 and c is 0, so the same
                    // expression serves both layouts.
                    out[f * buffer.mNumberChannels + c] = value(channel, time->mSampleTime + f);
                }
        }
        if (r.mode == Mode::FlagSilence) *flags |= kAudioUnitRenderAction_OutputIsSilence;
        return r.mode == Mode::Fail ? -50 : 0;
    }
};

// One unit, disposed at the end of the test if it is still there.
class Unit {
public:
    Unit() {
        // EXPECT rather than ASSERT, because a fatal assertion returns a value and a constructor
        // cannot.
        EXPECT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &kHALOutput), &unit_), 0);
    }
    // Runs when the test body ends, which is before TearDown counts the instances. A unit already
    // released through dispose() is skipped.
    ~Unit() {
        if (unit_) AudioComponentInstanceDispose(unit_);
    }
    // A copy would dispose the same unit a second time.
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    template <class T>
    OSStatus set(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const T& value) {
        // The size passed is that of T, so the argument must have exactly the property's type; a
        // device ID in a UInt64 is refused for its size.
        return AudioUnitSetProperty(unit_, id, scope, element, &value, sizeof value);
    }
    // Output on, input off, the device, the format, the slice size and the callback; the first
    // failure's status.
    OSStatus configure(AudioDeviceID device, Renderer& r, AudioStreamBasicDescription format = floatFormat(2, true),
                       UInt32 maxFrames = 4096) {
        const UInt32 on = 1, off = 0;
        const AURenderCallbackStruct callback{&Renderer::render, &r};
        // Each step runs only when the loop reaches it. Capturing by reference is enough, since no
        // step outlives this call.
        const std::function<OSStatus()> steps[] = {
            [&] { return set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, on); },
            [&] { return set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, off); },
            [&] { return set(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, device); },
            [&] { return set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, format); },
            [&] { return set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, maxFrames); },
            [&] { return set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback); }};
        for (const auto& step : steps)
            if (const OSStatus s = step()) return s;
        return 0;
    }
    OSStatus initialize() { return AudioUnitInitialize(unit_); }
    OSStatus start() { return AudioOutputUnitStart(unit_); }
    OSStatus stop() { return AudioOutputUnitStop(unit_); }
    OSStatus uninitialize() { return AudioUnitUninitialize(unit_); }
    OSStatus dispose() {
        // On failure the handle is kept, so the destructor tries again; on success it is cleared,
        // so the destructor does nothing.
        const OSStatus s = AudioComponentInstanceDispose(unit_);
        if (s == 0) unit_ = nullptr;
        return s;
    }
    AudioUnit get() const { return unit_; }

private:
    AudioUnit unit_ = nullptr;
};

UInt32 isRunning(AudioObjectID device) { return value<UInt32>(device, addr(kAudioDevicePropertyDeviceIsRunning), 99); }

class HALOutputUnit : public SimTest {
protected:
    void SetUp() override {
        loadDefault();
        usb_ = device("usb");  // 256 frames, two stereo buffers
        ASSERT_NE(usb_, 0u);
    }
    void TearDown() override {
        // The faults are reset so that a status armed by one test cannot reach the next. The count
        // then shows that the test disposed of each unit it made.
        coreaudio::resetAudioUnitFaults();
        EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 0u);
    }

    AudioObjectID usb_ = 0;
};

TEST_F(HALOutputUnit, FindsTheOneOutputComponentUnlessSwitchedOff) {
    struct Case {
        AudioComponentDescription description;
        bool found;
    };
    for (const Case& c : {Case{kHALOutput, true},
                          Case{{kAudioUnitType_Output, 0, 0, 0, 0}, true},  // zero fields match any
                          Case{{kAudioUnitType_Output, coreaudio::fourCC("def "), kAudioUnitManufacturer_Apple, 0, 0}, false},
                          Case{{coreaudio::fourCC("aufx"), kAudioUnitSubType_HALOutput, 0, 0, 0}, false}}) {
        AudioComponent found = AudioComponentFindNext(nullptr, &c.description);
        EXPECT_EQ(found != nullptr, c.found) << coreaudio::fourCCString(c.description.componentSubType);
        if (found) {
            // Passing the found component continues the search behind it, so null means there is
            // no second match.
            EXPECT_EQ(AudioComponentFindNext(found, &c.description), nullptr) << "only one component";
        }
    }
    coreaudio::setHALOutputComponentAvailable(false);
    EXPECT_EQ(AudioComponentFindNext(nullptr, &kHALOutput), nullptr);
    coreaudio::setHALOutputComponentAvailable(true);
    // The same description finds the component again, so the switch alone made the search fail.
    EXPECT_NE(AudioComponentFindNext(nullptr, &kHALOutput), nullptr);
}

struct PlacementCase {
    const char* what;
    bool interleaved;
    Renderer::Mode mode;
};
TESTSUPPORT_PRINTS_AS_WHAT(PlacementCase)

class Placement : public HALOutputUnit, public ::testing::WithParamInterface<PlacementCase> {};

// Three client channels on a device of two stereo buffers, in slices of 100 of its 256-frame
// cycles: channel 2 lands in the second buffer, channel 3 stays silent, and the slices follow
// each other without a gap or an overlap.
TEST_P(Placement, ChannelsGoAcrossTheDevicesBuffersInContiguousSlices) {
    const auto& c = GetParam();
    // Declared before the unit, so the unit is disposed first and no callback can reach a
    // destroyed renderer.
    Renderer r;
    r.mode = c.mode;
    Unit unit;
    // The limit of 100 frames cuts a 256-frame cycle into 100 + 100 + 56, and three client
    // channels leave the last of the device's four without a source.
    ASSERT_EQ(unit.configure(usb_, r, floatFormat(3, c.interleaved), 100), 0);
    ASSERT_EQ(unit.initialize(), 0);
    ASSERT_EQ(unit.start(), 0);
    EXPECT_EQ(isRunning(usb_), 1u);
    advance(100ms);
    ASSERT_EQ(unit.stop(), 0);
    EXPECT_EQ(isRunning(usb_), 0u);

    // Thirty slices are ten full cycles. Without a minimum, the loops below would pass on an empty
    // run.
    ASSERT_GE(r.frames.size(), 30u);
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        // The pattern starts again with each cycle: a slice of 56 is followed by a full 100, not
        // by the 44 that would complete it.
        EXPECT_EQ(r.frames[i], (std::vector<UInt32>{100, 100, 56})[i % 3]) << i;
        if (i > 0) {
            // Within a cycle that starts at t the slices begin at t, t + 100 and t + 200, and the
            // next cycle at t + 256.
            EXPECT_EQ(r.sampleTimes[i], r.sampleTimes[i - 1] + r.frames[i - 1]) << i;
        }
    }
    const auto frames = system_.memoryCapture("usb")->takeFrames();
    // Three slices make one cycle and a frame has four samples, so 30 slices give 30 / 3 * 256 * 4
    // = 10'240. An exact match means the device received what the callback was asked for, no more
    // and no less.
    ASSERT_EQ(frames.size(), r.frames.size() / 3 * 256 * 4);
    for (std::size_t f = 0; f < frames.size() / 4; ++f) {
        const float* at = &frames[f * 4];
        SCOPED_TRACE(f);
        // The callback wrote its signal in these modes as well, so zeros here show that the unit
        // discarded it.
        if (c.mode != Renderer::Mode::Signal) {
            ASSERT_EQ(at[0], 0.0f);
            ASSERT_EQ(at[1], 0.0f);
            ASSERT_EQ(at[2], 0.0f);
        } else {
            // The integer division must come first: it picks the first slice of the frame's cycle.
            // Frame 300 is in cycle 1, so its time is that of slice 3 plus 300 % 256 = 44.
            const double t = r.sampleTimes[f / 256 * 3] + static_cast<double>(f % 256);
            ASSERT_EQ(at[0], Renderer::value(0, t));
            ASSERT_EQ(at[1], Renderer::value(1, t));
            ASSERT_EQ(at[2], Renderer::value(2, t));
        }
        ASSERT_EQ(at[3], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(HALOutputUnit, Placement,
                         ::testing::Values(PlacementCase{"interleaved", true, Renderer::Mode::Signal},
                                           PlacementCase{"non-interleaved", false, Renderer::Mode::Signal},
                                           PlacementCase{"callback fails", true, Renderer::Mode::Fail},
                                           PlacementCase{"callback flags silence", true, Renderer::Mode::FlagSilence}),
                         caseName<PlacementCase>);

TEST_F(HALOutputUnit, RefusesWhatItCannotDoAndChangesWhileInitialized) {
    Renderer r;
    Unit unit;
    const UInt32 on = 1, zero = 0;
    const AURenderCallbackStruct callback{&Renderer::render, &r};
    AudioStreamBasicDescription int16 = floatFormat(2, true);
    // Only the bit depth changes: the flags still say float and a frame still has 8 bytes, so the
    // format contradicts itself.
    int16.mBitsPerChannel = 16;
    AudioStreamBasicDescription badRate = floatFormat(2, true);
    // NaN makes every ordered comparison false, so a test such as rate <= 0 alone would let it
    // through.
    badRate.mSampleRate = std::nan("");
    const AudioDeviceID noDevice = 4242;

    // Uninitialised.
    EXPECT_EQ(unit.set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, on), kAudioUnitErr_InvalidPropertyValue)
        << "no input side";
    // Each refused call is wrong in one respect. Here the scope is right but the element is not;
    // in the next one it is the other way round.
    EXPECT_EQ(unit.set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 1, on), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(unit.set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Global, 0, on), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(unit.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, int16), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(unit.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, badRate), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, zero),
              kAudioUnitErr_InvalidPropertyValue);
    // Any failure will do here; the exact status is left open.
    EXPECT_NE(unit.set(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, noDevice), 0);
    EXPECT_EQ(unit.set(coreaudio::fourCC("what"), kAudioUnitScope_Global, 0, zero), kAudioUnitErr_InvalidProperty);
    // The ID itself is valid and only widened to eight bytes, so the size is the sole reason to
    // refuse it.
    EXPECT_EQ(unit.set(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, UInt64{usb_}),
              kAudioUnitErr_InvalidPropertyValue) << "wrong size";
    // Also shows that the two refused CurrentDevice calls left no device behind.
    EXPECT_EQ(unit.initialize(), kAudioUnitErr_NoConnection) << "no device yet";
    EXPECT_EQ(unit.start(), kAudioUnitErr_Uninitialized);

    // Initialised: the configuration is fixed, the callback may still change; running, not even that.
    ASSERT_EQ(unit.configure(usb_, r), 0);
    ASSERT_EQ(unit.initialize(), 0);
    // The device is the one already set, and the format below is too, so the refusal comes from
    // the unit's state and not from the value.
    EXPECT_EQ(unit.set(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, usb_), kAudioUnitErr_Initialized);
    EXPECT_EQ(unit.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, floatFormat(2, true)),
              kAudioUnitErr_Initialized);
    EXPECT_EQ(unit.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback), 0);
    ASSERT_EQ(unit.start(), 0);
    EXPECT_EQ(unit.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
              kAudioUnitErr_CannotDoInCurrentContext);

    // Uninitialize stops it and leaves no IO proc on the device; it can be initialised again.
    ASSERT_EQ(unit.uninitialize(), 0);
    EXPECT_EQ(isRunning(usb_), 0u);
    // The count is read after uninitialize and must stand still for 50 ms; an IO proc left on the
    // device would raise it.
    const int calls = r.calls.load();
    advance(50ms);
    EXPECT_EQ(r.calls.load(), calls);
    // Accepted again now that the unit is uninitialised. Only the device is set anew; initialize
    // and start succeed without repeating the other settings.
    EXPECT_EQ(unit.set(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, device("speakers")), 0);
    ASSERT_EQ(unit.initialize(), 0);
    ASSERT_EQ(unit.start(), 0);
    EXPECT_EQ(isRunning(device("speakers")), 1u);
    ASSERT_EQ(unit.dispose(), 0);  // a running unit: stopped and its proc destroyed first
    EXPECT_EQ(isRunning(device("speakers")), 0u);
    // Checked while the Unit object is still alive: dispose() cleared its handle, so its
    // destructor will not dispose a second time.
    EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 0u);
}

struct InjectionCase {
    const char* what;
    // Runs before the unit is created, so that even the creation call can be made to fail.
    std::function<void(OSStatus)> arm;
    std::size_t failingStep;  // of: new, configure, initialize, start, stop, uninitialize, dispose
};
TESTSUPPORT_PRINTS_AS_WHAT(InjectionCase)

class Injection : public HALOutputUnit, public ::testing::WithParamInterface<InjectionCase> {};

// The injected status comes back from exactly the armed call, which then has no effect: the
// unit stays in the state it was in.
TEST_P(Injection, TheArmedCallReturnsTheStatusAndChangesNothing) {
    using coreaudio::AudioUnitCall;
    const auto& c = GetParam();
    const OSStatus injected = 7001;
    Renderer r;
    // A plain handle instead of Unit, because creation itself may be the armed call and each later
    // status is checked step by step.
    AudioUnit unit = nullptr;
    c.arm(injected);

    const AudioComponent component = AudioComponentFindNext(nullptr, &kHALOutput);
    const OSStatus created = AudioComponentInstanceNew(component, &unit);
    // Without a unit there is nothing left to run or dispose, so this case ends here.
    if (c.failingStep == 0) {
        EXPECT_EQ(created, injected);
        EXPECT_EQ(unit, nullptr);
        EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 0u);
        return;
    }
    ASSERT_EQ(created, 0);
    // Runs one call and returns true only if it is the armed step, after `unchanged` has checked
    // the state. Any other step has to succeed and returns false, which lets the || chains below
    // go on: with failingStep 3, steps 1 and 2 return false, step 3 returns true, and steps 4 to 6
    // never run.
    const auto run = [&](std::size_t step, const std::function<OSStatus()>& call, const std::function<void()>& unchanged) {
        const OSStatus s = call();
        if (step != c.failingStep) {
            EXPECT_EQ(s, 0) << "step " << step;
            return false;
        }
        EXPECT_EQ(s, injected);
        unchanged();
        return true;
    };
    const UInt32 on = 1, off = 0;
    const AURenderCallbackStruct callback{&Renderer::render, &r};
    // One call after the other: the first failure ends the configuration.
    const auto configure = [&] {
        const auto set = [&](AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                             UInt32 size) { return AudioUnitSetProperty(unit, id, scope, element, data, size); };
        // The property cases fail at the first, second or third of these calls, which is at the
        // latest where the device is set. That is why the check after step 1 can expect "no
        // connection" for all of them.
        if (const OSStatus s = set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &on, 4)) return s;
        if (const OSStatus s = set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &off, 4)) return s;
        if (const OSStatus s = set(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &usb_, 4)) return s;
        return set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback);
    };
    // Each check looks at the state through another call or reading, since the failed status alone
    // does not tell whether the call took effect.
    bool failed =
        run(1, configure, [&] { EXPECT_EQ(AudioUnitInitialize(unit), kAudioUnitErr_NoConnection) << "no device was set"; }) ||
        run(2, [&] { return AudioUnitInitialize(unit); }, [&] { EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_Uninitialized); }) ||
        run(3, [&] { return AudioOutputUnitStart(unit); }, [&] {
            // Time has to pass before a count of zero means anything: a unit that had started
            // after all would call back now.
            advance(50ms);
            EXPECT_EQ(r.calls.load(), 0);
            EXPECT_EQ(isRunning(usb_), 0u);
        });
    if (!failed) {
        // The unit is running here; this lets callbacks happen before the stop.
        advance(20ms);
        failed = run(4, [&] { return AudioOutputUnitStop(unit); }, [&] {
            // The device was not stopped, so the count has to rise beyond this value.
            const int calls = r.calls.load();
            advance(20ms);
            EXPECT_GT(r.calls.load(), calls) << "still running";
        }) || run(5, [&] { return AudioUnitUninitialize(unit); }, [&] {
            // Step 4 has stopped the unit, so a start that works shows it is still initialised. It
            // is left running, and the dispose at the end has to cope with that.
            EXPECT_EQ(AudioOutputUnitStart(unit), 0) << "still initialised";
            EXPECT_EQ(isRunning(usb_), 1u);
        }) || run(6, [&] { return AudioComponentInstanceDispose(unit); }, [&] {
            EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 1u);
        });
    }
    EXPECT_TRUE(failed) << "the injected failure never came";
    // Reset before the cleanup, because in the Dispose case the very call that was made to fail
    // must now succeed.
    coreaudio::resetAudioUnitFaults();
    EXPECT_EQ(AudioComponentInstanceDispose(unit), 0);
    // Holds whichever step failed, including the cases that leave the unit running.
    EXPECT_EQ(isRunning(usb_), 0u);
}

using Call = coreaudio::AudioUnitCall;
// Fixes the call now and takes the status later, which is the shape `arm` needs. The call is
// captured by value because the lambda outlives this function.
auto armCall(Call call) {
    return [call](OSStatus s) { coreaudio::injectAudioUnitResult(call, s); };
}
// Narrower than armCall: only this property in this scope fails. EnableIO is set for output and
// then for input, so naming the input scope lets the first call pass and fails the second.
auto armProperty(AudioUnitPropertyID id, AudioUnitScope scope) {
    return [id, scope](OSStatus s) { coreaudio::injectAudioUnitPropertyResult(id, scope, s); };
}

INSTANTIATE_TEST_SUITE_P(
    HALOutputUnit, Injection,
    ::testing::Values(InjectionCase{"InstanceNew", armCall(Call::InstanceNew), 0},
                      InjectionCase{"any SetProperty", armCall(Call::SetProperty), 1},
                      InjectionCase{"EnableIO input", armProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input), 1},
                      InjectionCase{"CurrentDevice", armProperty(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global), 1},
                      InjectionCase{"Initialize", armCall(Call::Initialize), 2},
                      InjectionCase{"Start", armCall(Call::Start), 3},
                      InjectionCase{"Stop", armCall(Call::Stop), 4},
                      InjectionCase{"Uninitialize", armCall(Call::Uninitialize), 5},
                      InjectionCase{"Dispose", armCall(Call::Dispose), 6}),
    caseName<InjectionCase>);

TEST_F(HALOutputUnit, AStopFromInsideTheCallbackEndsItWithoutWaitingForItself) {
    Renderer r;
    Unit unit;
    // Holds the unit by reference and is set before the start, so the first callback already finds
    // it.
    r.during = [&] {
        // The count includes the current call, so the stop comes from within the third.
        if (r.calls.load() == 3) {
            EXPECT_EQ(unit.stop(), 0);
        }
    };
    // The default limit of 4096 frames is above the device's 256, so a cycle is a single call, and
    // a count of 3 means no cycle followed the stop.
    ASSERT_EQ(unit.configure(usb_, r), 0);
    ASSERT_EQ(unit.initialize(), 0);
    ASSERT_EQ(unit.start(), 0);
    advance(100ms);  // would hang if the stop waited for its own call
    EXPECT_EQ(r.calls.load(), 3);
    EXPECT_EQ(isRunning(usb_), 0u);
}

// Real threads: a callback is held inside while the test stops the unit.
class HALOutputUnitRealTime : public ::testing::Test {
protected:
    void SetUp() override {
        system_.loadScenario(defaultScenario());
        usb_ = system_.deviceId("usb");
        ASSERT_NE(usb_, 0u);
    }
    // The order matters: the backend connection and the scheduler are built on the system, and
    // being declared after it they are destroyed before it.
    audioserver::AudioSystem system_;
    coreaudio::ScopedBackend backend_{system_};
    audioserver::RealTimeScheduler scheduler_{system_};
    AudioObjectID usb_ = 0;
};

TEST_F(HALOutputUnitRealTime, StopReturnsOnlyAfterTheLastCallbackHasReturned) {
    struct Held {
        std::atomic<int> calls{0};
        std::atomic<bool> inside{false};
        static OSStatus render(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                               AudioBufferList*) {
            auto& h = *static_cast<Held*>(self);
            // Set before the count is raised, so a thread that reads a count of six also finds
            // `inside` true while the call is held.
            h.inside.store(true);
            // fetch_add returns the old value, so 5 means the sixth call, which then stays inside
            // for 100 ms.
            if (h.calls.fetch_add(1) == 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            h.inside.store(false);
            return 0;
        }
    } held;
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &kHALOutput), &unit), 0);
    const AURenderCallbackStruct callback{&Held::render, &held};
    // Only the device and the callback are set; the callback never looks at its buffers, so the
    // format does not matter.
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &usb_, sizeof usb_), 0);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    // The deadline turns a callback that never comes into a failed assertion instead of an endless
    // wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polling each millisecond is fine enough to notice the sixth call well within its 100 ms
    // hold.
    while (held.calls.load() < 6 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(held.calls.load(), 6) << "the sixth call is the one held inside";
    ASSERT_TRUE(held.inside.load());

    // The call is made during the hold, so it has to wait for the rest of it; returning at once
    // would leave `inside` true for the next check.
    ASSERT_EQ(AudioOutputUnitStop(unit), 0);
    EXPECT_FALSE(held.inside.load()) << "Stop returned while a callback was still running";
    const int calls = held.calls.load();
    // Gives a late callback time to show up before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(held.calls.load(), calls) << "a callback ran after Stop returned";
    EXPECT_EQ(AudioComponentInstanceDispose(unit), 0);
}

}  // namespace
