// Where the router finds a device's scalar properties: scope order on the device, then streams.

#include "driver/router/DevicePropertyReaders.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/Backend.h"

namespace {

using namespace driver::router;

// Answers only the (object, selector, scope) triples it holds, and records every attempt.
class ScriptedBackend final : public coreaudio::Backend {
public:
    // Keyed without the address's element, so a value answers for every element. A key that is not
    // here is an unknown property to both getters.
    std::map<std::tuple<AudioObjectID, UInt32, UInt32>, std::vector<unsigned char>> values;
    // In call order, filled by data reads only; a size query leaves no entry.
    std::vector<std::tuple<AudioObjectID, UInt32>> attempts;  // (object, scope)

    template <class T>
    void set(AudioObjectID o, UInt32 sel, UInt32 scope, T v) {
        // Stores the raw bytes, so sizeof(T) becomes the property's size. Tests therefore name T:
        // set<UInt32>(..., 11) stores four bytes, set<Float64> eight.
        auto* p = reinterpret_cast<const unsigned char*>(&v);
        values[{o, sel, scope}] = std::vector<unsigned char>(p, p + sizeof(T));
    }

    OSStatus getPropertyDataSize(AudioObjectID o, const AudioObjectPropertyAddress& a, UInt32, const void*,
                                 UInt32& outSize) override {
        auto it = values.find({o, a.mSelector, a.mScope});
        if (it == values.end()) return kAudioHardwareUnknownPropertyError;
        outSize = static_cast<UInt32>(it->second.size());
        return kAudioHardwareNoError;
    }
    OSStatus getPropertyData(AudioObjectID o, const AudioObjectPropertyAddress& a, UInt32, const void*, UInt32& ioSize,
                             void* out) override {
        // Logged before the lookup, so a read that fails shows up in the order too. Reads of the
        // stream list are left out, which keeps the expected orders to the scalar property itself.
        if (a.mSelector != kAudioDevicePropertyStreams) attempts.emplace_back(o, a.mScope);
        auto it = values.find({o, a.mSelector, a.mScope});
        if (it == values.end()) return kAudioHardwareUnknownPropertyError;
        // A buffer that is too small is refused, not filled in part. A larger one is accepted, and
        // ioSize then shrinks to the bytes really written.
        if (ioSize < it->second.size()) return kAudioHardwareBadPropertySizeError;
        std::copy(it->second.begin(), it->second.end(), static_cast<unsigned char*>(out));
        ioSize = static_cast<UInt32>(it->second.size());
        return kAudioHardwareNoError;
    }
    OSStatus setPropertyData(AudioObjectID, const AudioObjectPropertyAddress&, UInt32, const void*, UInt32,
                             const void*) override { return kAudioHardwareUnknownPropertyError; }
    // False even for a property held in values: here a property can be found only by querying its
    // size or data.
    bool hasProperty(AudioObjectID, const AudioObjectPropertyAddress&) override { return false; }
    OSStatus isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress&, bool&) override {
        return kAudioHardwareUnknownPropertyError;
    }
    // Registration succeeds, but the callback is dropped and no notification is ever sent.
    OSStatus addPropertyListener(AudioObjectID, const AudioObjectPropertyAddress&, AudioObjectPropertyListenerProc,
                                 void*) override { return kAudioHardwareNoError; }
    OSStatus removePropertyListener(AudioObjectID, const AudioObjectPropertyAddress&, AudioObjectPropertyListenerProc,
                                    void*) override { return kAudioHardwareNoError; }
    OSStatus createIOProcID(AudioObjectID, AudioDeviceIOProc, void*, AudioDeviceIOProcID&) override {
        return kAudioHardwareIllegalOperationError;
    }
    OSStatus destroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareIllegalOperationError; }
    OSStatus startIO(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareIllegalOperationError; }
    OSStatus stopIO(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareIllegalOperationError; }
};

// Distinct, so an attempt tells which object was asked, and not 0, which stands for no device in
// the last test.
constexpr AudioObjectID kDevice = 40, kStreamA = 41, kStreamB = 42;
constexpr UInt32 kOut = kAudioObjectPropertyScopeOutput, kGlob = kAudioObjectPropertyScopeGlobal;

class PropertyReaders : public ::testing::Test {
protected:
    // Lists both streams in output scope only; asking for the list in global scope fails. The
    // order of the array is the order in which the readers are expected to try the streams.
    void SetUp() override {
        const AudioObjectID streams[] = {kStreamA, kStreamB};
        auto* p = reinterpret_cast<const unsigned char*>(streams);
        backend.values[{kDevice, kAudioDevicePropertyStreams, kOut}] = std::vector<unsigned char>(p, p + sizeof streams);
    }
    // Must stay above scope, which is built from it: members are constructed in declaration order
    // and destroyed in reverse.
    ScriptedBackend backend;
    coreaudio::ScopedBackend scope{backend};
};

// Both scopes answer, with different values, so 22 can only have come from the output scope.
TEST_F(PropertyReaders, UInt32PrefersTheDeviceOutputScope) {
    backend.set<UInt32>(kDevice, kAudioDevicePropertySafetyOffset, kGlob, 11);
    backend.set<UInt32>(kDevice, kAudioDevicePropertySafetyOffset, kOut, 22);
    std::uint32_t v = 0;
    ASSERT_TRUE(getDeviceUInt32Property(kDevice, kAudioDevicePropertySafetyOffset, &v));
    EXPECT_EQ(v, 22u);
}

// Only the very last candidate holds a value, which makes the reader walk its whole path: two
// scopes on the device, then two on each stream, six attempts with the sixth giving 33.
TEST_F(PropertyReaders, UInt32FallsBackToTheFirstStreamThatAnswers) {
    backend.set<UInt32>(kStreamB, kAudioDevicePropertyLatency, kGlob, 33);
    std::uint32_t v = 0;
    ASSERT_TRUE(getDeviceUInt32Property(kDevice, kAudioDevicePropertyLatency, &v));
    EXPECT_EQ(v, 33u);
    const std::vector<std::tuple<AudioObjectID, UInt32>> order{
        {kDevice, kOut}, {kDevice, kGlob}, {kStreamA, kOut}, {kStreamA, kGlob}, {kStreamB, kOut}, {kStreamB, kGlob}};
    EXPECT_EQ(backend.attempts, order);
}

TEST_F(PropertyReaders, FloatTriesGlobalFirstAndStreamsOnlyInGlobalScope) {
    // A decoy: a reader that also tried streams in output scope would return 44100 and fail both
    // the expectation and the order below.
    backend.set<Float64>(kStreamA, kAudioDevicePropertyNominalSampleRate, kOut, 44100.0);  // never asked
    Float64 v = 0;
    EXPECT_FALSE(getDeviceFloatProperty(kDevice, kAudioDevicePropertyNominalSampleRate, &v));
    const std::vector<std::tuple<AudioObjectID, UInt32>> order{
        {kDevice, kGlob}, {kDevice, kOut}, {kStreamA, kGlob}, {kStreamB, kGlob}};
    EXPECT_EQ(backend.attempts, order);
    // Global scope on the device still has no value, so this read succeeds on its second try. The
    // log is not cleared between the calls, hence the comparison before this point.
    backend.set<Float64>(kDevice, kAudioDevicePropertyNominalSampleRate, kOut, 96000.0);
    ASSERT_TRUE(getDeviceFloatProperty(kDevice, kAudioDevicePropertyNominalSampleRate, &v));
    EXPECT_EQ(v, 96000.0);
}

TEST_F(PropertyReaders, NoDeviceNoOutputOrNoStreamsIsFalse) {
    // A value no property here holds, so any write by a failing read would show.
    std::uint32_t v = 7;
    EXPECT_FALSE(getDeviceUInt32Property(0, kAudioDevicePropertyLatency, &v));
    EXPECT_FALSE(getDeviceUInt32Property(kDevice, kAudioDevicePropertyLatency, nullptr));
    // Removes the stream list as well, leaving neither a device value nor a stream to fall back
    // on.
    backend.values.clear();
    EXPECT_FALSE(getDeviceUInt32Property(kDevice, kAudioDevicePropertyLatency, &v));
    EXPECT_EQ(v, 7u) << "a failed read leaves the output alone";
}

}  // namespace
