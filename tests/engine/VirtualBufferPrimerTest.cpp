// The virtual buffer primer on the device model: a device that stands for the plug-in's virtual
// device, the HAL output unit with its injected failures, and the plug-in's side of the block.

#include "app/engine/VirtualBufferPrimer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "app/engine/EngineClient.h"
#include "audioserver/AudioSystem.h"
#include "audioserver/scheduler/SteppedScheduler.h"
#include "platform/clock/Clock.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/PluginSide.h"

namespace {

using namespace std::chrono_literals;

const std::string kUID{rt::kVirtualDeviceUID};
// The status the injected unit faults return. The slice-size test spells it out as 7002 in its log
// line, so the two must change together.
constexpr OSStatus kInjected = 7002;

// Runs the primer against a modelled device on a hand-driven clock: no IO cycle happens until a
// test advances the scheduler, so counters can be compared exactly between two steps.
class PrimerTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        audioserver::RealDeviceSpec spec;
        spec.key = "virtual";
        spec.uid = kUID;
        spec.name = "QuorraToneRT";
        spec.transport = kAudioDeviceTransportTypeVirtual;
        spec.rates = {{48000, 48000}};
        // Differs from the 256, 16 and 4096 that most tests expect later, so finding one of those
        // on the device proves that the primer set it.
        spec.bufferFrames = 512;
        virtual_ = system_.addRealDevice(spec);
        // 0 is the HAL's unknown object, so it means that the device was not added.
        ASSERT_NE(virtual_, 0u);
        // Held in an optional so that a test can take the block away and put another in its place.
        plugin_.emplace();
    }
    void TearDown() override {
        // Releases whatever unit the test left running, so the instance count below finds only
        // units the primer has lost track of. The injected faults are cleared as well, to keep
        // them out of the next test.
        engine::resetVirtualBufferPrimer();
        coreaudio::resetAudioUnitFaults();
        EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 0u);
        EngineTest::TearDown();
    }

    // Reads the live block and not the client's snapshot, so no refresh is needed. It must not be
    // used once plugin_ has been reset.
    RTDirectStats& block() { return plugin_->stats(); }
    template <class T>
    T field(T RTDirectStats::*member) {
        return rt::load(block().*member);
    }
    UInt32 deviceProperty(AudioObjectPropertySelector selector) {
        const AudioObjectPropertyAddress where{selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
        UInt32 v = 0, size = sizeof v;
        // A failed read gives a value that no test expects, so it cannot pass for "not running" or
        // for a real buffer size.
        return AudioObjectGetPropertyData(virtual_, &where, 0, nullptr, &size, &v) == 0 ? v : 0xFFFFFFFFu;
    }
    UInt32 bufferFrames() { return deviceProperty(kAudioDevicePropertyBufferFrameSize); }
    UInt32 running() { return deviceProperty(kAudioDevicePropertyDeviceIsRunning); }
    // Returns void because ASSERT_EQ needs that. It stands for another program changing the
    // device's size behind the primer's back.
    void setBufferFrames(UInt32 frames) {
        const AudioObjectPropertyAddress where{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal,
                                               kAudioObjectPropertyElementMain};
        ASSERT_EQ(AudioObjectSetPropertyData(virtual_, &where, 0, nullptr, sizeof frames, &frames), 0);
    }
    // A running total and not the number of live mappings: a start, a stop and a new start give 2.
    // Read-only mappings are left out, and calls made before scriptedIpc() is installed cannot be
    // counted on.
    std::size_t writableMappings() const {
        std::size_t n = 0;
        for (const auto& m : calls_.mappings) n += (m.prot & PROT_WRITE) != 0 ? 1 : 0;
        return n;
    }
    // The device name is spelled out in the format and has to match the one SetUp gives the
    // device. The whole line is compared, so the id and the UID are checked too.
    std::string failedAtLine(const char* step, OSStatus status) const {
        char text[512];
        std::snprintf(text, sizeof text, "[QuorraTone] Virtual buffer player failed at %s err=%d device=%u name=QuorraToneRT uid=%s",
                      step, static_cast<int>(status), static_cast<unsigned>(virtual_), kUID.c_str());
        return text;
    }
    // Takes the size the primer really runs at, which after clamping is not the size that was
    // asked for.
    std::string startedLine(unsigned frames) const {
        char text[512];
        std::snprintf(text, sizeof text, "[QuorraTone] Virtual buffer player started: device=%u frames=%u name=QuorraToneRT uid=%s",
                      static_cast<unsigned>(virtual_), frames, kUID.c_str());
        return text;
    }

    // The order of these members matters: the scheduler and the backend hold on to the clock and
    // the system declared above them, and members are destroyed in reverse order.
    platform::ManualClock clock_;
    platform::ScopedClock scopedClock_{clock_};
    audioserver::AudioSystem system_;
    coreaudio::ScopedBackend backend_{system_};
    audioserver::SteppedScheduler scheduler_{system_, clock_};
    std::optional<enginetest::PluginSide> plugin_;
    AudioObjectID virtual_ = 0;
};

// One way for a start to fail, with what it must leave in the log and in the block. Exactly one of
// step and ownLine is set.
struct StageCase {
    std::string label;
    // Called with the system and the device after SetUp and before the start.
    std::function<void(audioserver::AudioSystem&, AudioObjectID)> arm;
    std::uint32_t stage;
    OSStatus error;
    const char* step;  // the step's name in the log line; nullptr: a line of its own
    // Used as it stands, except that for stage 2 the status is appended to it.
    const char* ownLine;
};
using enginetest::PrintTo;

// Builds a function that ignores both its arguments, because this fault is set on the audio unit
// and not on the device. The id and the scope are captured by value, as the function runs long
// after this call returns.
std::function<void(audioserver::AudioSystem&, AudioObjectID)> property(AudioUnitPropertyID id, AudioUnitScope scope) {
    return [id, scope](audioserver::AudioSystem&, AudioObjectID) { coreaudio::injectAudioUnitPropertyResult(id, scope, kInjected); };
}
// The fault is tied to the one device and returns a status different from kInjected, so finding it
// in the block shows that the device's own error was passed on.
std::function<void(audioserver::AudioSystem&, AudioObjectID)> deviceFault(audioserver::Call call) {
    return [call](audioserver::AudioSystem& system, AudioObjectID device) {
        audioserver::FaultRule rule;
        rule.call = call;
        rule.object = device;
        rule.status = kAudioHardwareIllegalOperationError;
        system.faults().add(rule);
    };
}

class PrimerStage : public PrimerTest, public ::testing::WithParamInterface<StageCase> {};

// Each step failing in turn: its line, the stage and status it records, no unit left behind,
// and the device's buffer size already set.
TEST_P(PrimerStage, AFailedStepIsRecordedAndLeavesNoUnit) {
    const auto& c = GetParam();
    // Only one step is armed in each case, so every step before it succeeds and the recorded stage
    // names the place where the start stopped.
    c.arm(system_, virtual_);
    EXPECT_FALSE(QuorraToneRTStartVirtualBufferPrimer(256));

    // Keeps the primer's own lines and compares the list as a whole, so a second primer line would
    // fail the test as surely as a missing one.
    std::vector<std::string> primerLines;
    for (const auto& l : log_.lines())
        if (l.find("Virtual buffer") != std::string::npos) primerLines.push_back(l);
    // For stage 2 the text ends in "err=" and becomes "err=7002". A missing component has no
    // status in its line, though -1 is recorded in the block.
    const std::string expected = c.step ? failedAtLine(c.step, c.error)
                                        : std::string(c.ownLine) + (c.stage == 2 ? std::to_string(c.error) : "");
    EXPECT_EQ(primerLines, std::vector<std::string>{expected});

    EXPECT_EQ(field(&RTDirectStats::primerStage), c.stage);
    EXPECT_EQ(field(&RTDirectStats::primerLastError), c.error);
    EXPECT_EQ(field(&RTDirectStats::primerState), 2u);
    // Wanted and frames describe the request, so they stay set after a failure. Only the state,
    // here 2, tells that nothing runs.
    EXPECT_EQ(field(&RTDirectStats::primerWanted), 1u);
    EXPECT_EQ(field(&RTDirectStats::primerFrames), 256u);
    EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 0u);
    EXPECT_EQ(bufferFrames(), 256u) << "set before the unit";
    // At 256 frames and 48 kHz a cycle takes about 5.3 ms, so 50 ms would give about nine
    // callbacks if the device were still running.
    scheduler_.advance(50ms);
    EXPECT_EQ(running(), 0u);
    EXPECT_EQ(field(&RTDirectStats::primerRenderCallbacks), 0u);
}

// Stage numbers rise in the order of the steps. No case records stage 7, and a rejected slice size
// is tested on its own below because it does not end the start.
INSTANTIATE_TEST_SUITE_P(
    Primer, PrimerStage,
    ::testing::Values(
        StageCase{"component_missing", [](audioserver::AudioSystem&, AudioObjectID) { coreaudio::setHALOutputComponentAvailable(false); },
                  1, -1, nullptr, "[QuorraTone] Virtual buffer player failed: HALOutput component missing"},
        StageCase{"instance", [](audioserver::AudioSystem&, AudioObjectID) {
                      // Makes the creation of the instance itself fail, so there is no unit to
                      // dispose of.
                      coreaudio::injectAudioUnitResult(coreaudio::AudioUnitCall::InstanceNew, kInjected);
                  },
                  2, kInjected, nullptr, "[QuorraTone] Virtual buffer player failed: AudioComponentInstanceNew err="},
        StageCase{"enable_output", property(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output), 3, kInjected,
                  "EnableIO(output)", nullptr},
        StageCase{"disable_input", property(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input), 4, kInjected,
                  "EnableIO(input off)", nullptr},
        StageCase{"current_device", property(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global), 5,
                  kInjected, "CurrentDevice", nullptr},
        StageCase{"stream_format", property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input), 6, kInjected,
                  "StreamFormat", nullptr},
        StageCase{"render_callback", property(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input), 8,
                  kInjected, "SetRenderCallback", nullptr},
        // The device itself refuses: its status comes through the unit.
        StageCase{"device_refuses_io_proc", deviceFault(audioserver::Call::CreateIOProcID), 9,
                  kAudioHardwareIllegalOperationError, "AudioUnitInitialize", nullptr},
        StageCase{"device_refuses_start", deviceFault(audioserver::Call::StartIO), 10,
                  kAudioHardwareIllegalOperationError, "AudioOutputUnitStart", nullptr}),
    enginetest::ByLabel{});

TEST_F(PrimerTest, ARejectedSliceSizeIsLoggedAndTheStartGoesOn) {
    // Set on the one property whose refusal the primer lives with.
    coreaudio::injectAudioUnitPropertyResult(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, kInjected);
    EXPECT_TRUE(QuorraToneRTStartVirtualBufferPrimer(256));
    EXPECT_EQ(log_.count("[QuorraTone] Virtual buffer player: MaximumFramesPerSlice rejected err=7002"), 1u);
    EXPECT_EQ(log_.count(startedLine(256)), 1u);
    EXPECT_EQ(field(&RTDirectStats::primerState), 1u);
    EXPECT_EQ(field(&RTDirectStats::primerStage), 11u);
    // The rejection appears in the log only. The block must look like that of a normal start:
    // state 1, stage 11, no error.
    EXPECT_EQ(field(&RTDirectStats::primerLastError), 0);
}

struct ClampCase {
    std::string label;
    // The size passed to the start, and the size the device must then run at.
    std::uint32_t requested, runs;
};

class PrimerClamp : public PrimerTest, public ::testing::WithParamInterface<ClampCase> {};

// The clamped size is what the device's IO cycle then runs at: each cycle is one render
// callback of exactly that many frames.
TEST_P(PrimerClamp, RunsTheDeviceAtTheClampedSize) {
    const auto& c = GetParam();
    ASSERT_TRUE(QuorraToneRTStartVirtualBufferPrimer(c.requested));
    // Compares the whole log, so a clamped request must not produce a line of its own. The size
    // reported is the clamped one.
    EXPECT_EQ(log_.lines(), std::vector<std::string>{startedLine(c.runs)});
    EXPECT_EQ(bufferFrames(), c.runs);
    EXPECT_EQ(field(&RTDirectStats::primerFrames), c.runs);
    EXPECT_EQ(field(&RTDirectStats::primerState), 1u);
    EXPECT_EQ(field(&RTDirectStats::primerWanted), 1u);
    EXPECT_EQ(field(&RTDirectStats::primerStage), 11u);
    EXPECT_EQ(field(&RTDirectStats::primerLastError), 0);
    EXPECT_EQ(running(), 1u);

    scheduler_.advance(500ms);
    const auto callbacks = field(&RTDirectStats::primerRenderCallbacks);
    // Half a second at 48 kHz is 24000 frames: at least 1500 callbacks of 16 frames, or 5 of 4096,
    // as the division rounds down.
    EXPECT_GE(callbacks, 48000u / 2 / c.runs);
    // The device counts its own cycles, so equal numbers mean that none was missed and none
    // rendered twice.
    EXPECT_EQ(callbacks, system_.memoryCapture("virtual")->cycles());
    EXPECT_EQ(field(&RTDirectStats::primerLastRenderFrames), c.runs);
    const auto played = system_.memoryCapture("virtual")->takeFrames();
    // Without this an empty capture would pass the silence check, since the loop would have
    // nothing to look at.
    ASSERT_FALSE(played.empty());
    for (float sample : played) ASSERT_EQ(sample, 0.0f);
}

// One request below the range and one above it: 8 is raised to 16 and 5000 is lowered to 4096.
INSTANTIATE_TEST_SUITE_P(Primer, PrimerClamp,
                         ::testing::Values(ClampCase{"8_runs_16", 8, 16}, ClampCase{"5000_runs_4096", 5000, 4096}),
                         enginetest::ByLabel{});

TEST_F(PrimerTest, TheRunningSizeAgainChangesNothingAndAnotherSizeRestarts) {
    ASSERT_TRUE(QuorraToneRTStartVirtualBufferPrimer(512));
    scheduler_.advance(100ms);
    const auto callbacks = field(&RTDirectStats::primerRenderCallbacks);
    ASSERT_GT(callbacks, 0u);

    // Someone else changed the device's size: a repeat with the running size leaves it alone.
    setBufferFrames(1024);
    // Succeeds without touching anything: no second started line, no new unit, and the device
    // stays at the 1024 set from outside. The comparison is with the primer's own running size,
    // not with the device's.
    EXPECT_TRUE(QuorraToneRTStartVirtualBufferPrimer(512));
    EXPECT_EQ(log_.count("Virtual buffer player started"), 1u);
    EXPECT_EQ(bufferFrames(), 1024u);
    // An exact match is possible because the clock has not moved since the count was taken.
    EXPECT_EQ(field(&RTDirectStats::primerRenderCallbacks), callbacks) << "the status was not started over";
    EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 1u);

    // A different size goes through a full restart, which also brings the device from 1024 to the
    // new size.
    EXPECT_TRUE(QuorraToneRTStartVirtualBufferPrimer(256));
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{startedLine(512), startedLine(256)}));
    EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 1u) << "the old unit was disposed of";
    EXPECT_EQ(bufferFrames(), 256u);
    EXPECT_EQ(field(&RTDirectStats::primerFrames), 256u);
    // Still 0 because no cycle has run since the restart. The old unit's count is not carried
    // over.
    EXPECT_EQ(field(&RTDirectStats::primerRenderCallbacks), 0u);
    scheduler_.advance(100ms);
    EXPECT_GT(field(&RTDirectStats::primerRenderCallbacks), 0u);
    EXPECT_EQ(field(&RTDirectStats::primerLastRenderFrames), 256u);
}

TEST_F(PrimerTest, RenderCountsItselfRecordsThePrimerFramesForZeroAndWritesSilence) {
    // The render function is then called directly, with no scheduler step, so each call accounts
    // for exactly one count.
    ASSERT_TRUE(QuorraToneRTStartVirtualBufferPrimer(128));
    const auto before = field(&RTDirectStats::primerRenderCallbacks);
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp time{};
    // Zero frames and no buffer list must both be tolerated. The call still counts, and the
    // primer's own 128 is recorded in place of the 0.
    EXPECT_EQ(VirtualBufferPrimerRender(nullptr, &flags, &time, 0, 0, nullptr), 0);
    EXPECT_EQ(field(&RTDirectStats::primerLastRenderFrames), 128u);
    EXPECT_EQ(field(&RTDirectStats::primerRenderCallbacks), before + 1);

    // Six floats are three frames of two channels, exactly what the call below asks for. They
    // start at 1 so that the silence shows.
    float samples[6] = {1, 1, 1, 1, 1, 1};
    // Three frames of one float channel need 12 bytes and this buffer has 3. It must be left
    // alone, as filling it would write past its end.
    unsigned char tooSmall[3] = {7, 7, 7};
    // AudioBufferList is declared with room for one buffer, so a list of three needs storage sized
    // by AudioBufferListSize.
    std::vector<unsigned char> bytes(AudioBufferListSize(3));
    auto* list = reinterpret_cast<AudioBufferList*>(bytes.data());
    list->mNumberBuffers = 3;
    list->mBuffers[0] = {2, sizeof samples, samples};
    list->mBuffers[1] = {1, sizeof tooSmall, tooSmall};
    // States a size of 64 but has no memory behind it, so the size alone must not lead to a write.
    list->mBuffers[2] = {1, 64, nullptr};
    EXPECT_EQ(VirtualBufferPrimerRender(nullptr, &flags, &time, 0, 3, list), 0);
    // A frame count other than zero is recorded as given, in place of the primer's 128.
    EXPECT_EQ(field(&RTDirectStats::primerLastRenderFrames), 3u);
    for (float s : samples) EXPECT_EQ(s, 0.0f);
    for (unsigned char b : tooSmall) EXPECT_EQ(b, 7);
}

TEST_F(PrimerTest, WithoutTheVirtualDeviceNothingIsWritten) {
    ASSERT_TRUE(system_.unplug("virtual"));
    // A marker that is neither the initial 0 nor a stage the tests expect, so a status that was
    // merely cleared would be noticed too.
    rt::store(block().primerStage, 77u);
    EXPECT_FALSE(QuorraToneRTStartVirtualBufferPrimer(256));
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"[QuorraTone] Virtual buffer primer failed: virtual device not found"});
    EXPECT_EQ(field(&RTDirectStats::primerStage), 77u);
    // Unlike a start that fails at a later step, this one does not even record the request.
    EXPECT_EQ(field(&RTDirectStats::primerWanted), 0u);
    EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 0u);
}

TEST_F(PrimerTest, StopEndsTheUnitAndDropsTheMappingOnlyWhenOneRuns) {
    // Installed before the first start, so that the mapping made there is in the list that
    // writableMappings() counts.
    scriptedIpc();
    // A failed start keeps its mapping, and a stop with nothing running leaves it.
    coreaudio::setHALOutputComponentAvailable(false);
    EXPECT_FALSE(QuorraToneRTStartVirtualBufferPrimer(256));
    coreaudio::setHALOutputComponentAvailable(true);
    ASSERT_EQ(writableMappings(), 1u);
    // Leaves only what the stop itself might log.
    log_.clear();
    QuorraToneRTStopVirtualBufferPrimer();
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_EQ(field(&RTDirectStats::primerState), 2u) << "stop without a unit touched the status";

    ASSERT_TRUE(QuorraToneRTStartVirtualBufferPrimer(256));
    EXPECT_EQ(writableMappings(), 1u) << "the kept mapping was used";
    scheduler_.advance(50ms);
    // Kept to compare after the stop, which clears state, wanted and frames but leaves this
    // counter as it was.
    const auto callbacks = field(&RTDirectStats::primerRenderCallbacks);
    ASSERT_GT(callbacks, 0u);

    QuorraToneRTStopVirtualBufferPrimer();
    EXPECT_EQ(log_.count("[QuorraTone] Virtual buffer player stopped"), 1u);
    EXPECT_EQ(field(&RTDirectStats::primerState), 0u);
    EXPECT_EQ(field(&RTDirectStats::primerWanted), 0u);
    EXPECT_EQ(field(&RTDirectStats::primerFrames), 0u);
    EXPECT_EQ(coreaudio::audioUnitInstanceCount(), 0u);
    EXPECT_EQ(running(), 0u);
    // The render no longer reaches the block.
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp time{};
    // A late callback after the stop must be harmless: the mapping is gone, so the call may
    // neither count itself nor record its 64 frames.
    VirtualBufferPrimerRender(nullptr, &flags, &time, 0, 64, nullptr);
    EXPECT_EQ(field(&RTDirectStats::primerRenderCallbacks), callbacks);

    ASSERT_TRUE(QuorraToneRTStartVirtualBufferPrimer(256));
    EXPECT_EQ(writableMappings(), 2u) << "a start after a stop maps afresh";
}

// A block the primer has to turn down, or no block at all.
struct BlockCase {
    std::string label;
    std::size_t size;  // 0: no block
    // Makes the scripted calls report a foreign owner. Its case uses a block of full size, so the
    // owner is the only ground for refusing it.
    bool otherUser;
};

class PrimerBlock : public PrimerTest, public ::testing::WithParamInterface<BlockCase> {};

// A block the primer may not map is left alone; the primer runs without its status fields.
TEST_P(PrimerBlock, ARefusedBlockIsNotMappedAndThePrimerStillRuns) {
    const auto& c = GetParam();
    // Removes the block SetUp made, so that the case can put its own under the same name. From
    // here on block() and field() have nothing to read.
    plugin_.reset();
    std::optional<enginetest::SharedObject> object;
    // Not created for a size of 0. It lives to the end of the test, so its bytes can still be read
    // after the primer has run.
    if (c.size) object.emplace(rt::ipcName(rt::kDirectStatsShmName), c.size);
    // Set before the start, when the primer decides whether it may map the block.
    scriptedIpc().actAsOtherUser = c.otherUser;

    ASSERT_TRUE(QuorraToneRTStartVirtualBufferPrimer(256));
    EXPECT_EQ(writableMappings(), 0u);
    EXPECT_EQ(log_.count(startedLine(256)), 1u);
    // Lets several cycles render with no block mapped, the case in which a status write would have
    // nowhere to go.
    scheduler_.advance(50ms);
    EXPECT_EQ(running(), 1u);
    if (object) {
        const auto bytes = object->bytes();
        // A new shared memory object is filled with zeros, so a single byte that is not zero would
        // reveal a write.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size())) << "the block was written";
    }
    // The stop has to end the unit even though it has no mapping to drop and no status to clear.
    QuorraToneRTStopVirtualBufferPrimer();
    EXPECT_EQ(running(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Primer, PrimerBlock,
                         ::testing::Values(BlockCase{"absent", 0, false}, BlockCase{"one_byte_short", kRTDirectStatsSize - 1, false},
                                           BlockCase{"another_users", kRTDirectStatsSize, true}),
                         enginetest::ByLabel{});

}  // namespace
