// The client calls check their arguments before anything reaches the audio system, forward the
// rest unchanged, and write no output when the system answers with a failure.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/Backend.h"

namespace {

// Answers every call with `status`, writing garbage into whatever it was given, and counts calls.
class ScribblingBackend final : public coreaudio::Backend {
public:
    // Failure is the default; a test that wants answers delivered sets kAudioHardwareNoError
    // first.
    OSStatus status = kAudioHardwareUnspecifiedError;
    int calls = 0;
    // The address from the latest property call. The IO proc calls carry none and leave it as it
    // was.
    AudioObjectPropertyAddress lastAddress{};

    OSStatus getPropertyDataSize(AudioObjectID, const AudioObjectPropertyAddress& a, UInt32, const void*,
                                 UInt32& outSize) override {
        note(a);
        // Written even when the status is a failure, so a client call that passes outputs on
        // without looking at the status is noticed.
        outSize = 0xDEAD;
        return status;
    }
    OSStatus getPropertyData(AudioObjectID, const AudioObjectPropertyAddress& a, UInt32, const void*, UInt32& ioSize,
                             void*) override {
        note(a);
        ioSize = 0xDEAD;
        return status;
    }
    OSStatus setPropertyData(AudioObjectID, const AudioObjectPropertyAddress& a, UInt32, const void*, UInt32,
                             const void*) override {
        note(a);
        return status;
    }
    bool hasProperty(AudioObjectID, const AudioObjectPropertyAddress& a) override {
        note(a);
        // There is no status to return here, so the property exists only while `status` means
        // success.
        return status == kAudioHardwareNoError;
    }
    OSStatus isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress& a, bool& out) override {
        note(a);
        out = true;
        return status;
    }
    OSStatus addPropertyListener(AudioObjectID, const AudioObjectPropertyAddress& a, AudioObjectPropertyListenerProc,
                                 void*) override {
        note(a);
        return status;
    }
    OSStatus removePropertyListener(AudioObjectID, const AudioObjectPropertyAddress& a, AudioObjectPropertyListenerProc,
                                    void*) override {
        note(a);
        return status;
    }
    OSStatus createIOProcID(AudioObjectID, AudioDeviceIOProc, void*, AudioDeviceIOProcID& out) override {
        ++calls;
        // A made-up handle that is easy to recognise; it is only compared, never called.
        out = reinterpret_cast<AudioDeviceIOProcID>(0x1234);
        return status;
    }
    // The comma counts the call first and then yields the status.
    OSStatus destroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return ++calls, status; }
    OSStatus startIO(AudioObjectID, AudioDeviceIOProcID) override { return ++calls, status; }
    OSStatus stopIO(AudioObjectID, AudioDeviceIOProcID) override { return ++calls, status; }

private:
    // Shared by the calls that take an address, so a single counter covers them together with the
    // IO proc calls.
    void note(const AudioObjectPropertyAddress& a) {
        ++calls;
        lastAddress = a;
    }
};

// Needed only for its address: the backend above stores no proc and runs none.
OSStatus noopIO(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                const AudioTimeStamp*, void*) {
    return 0;
}

class ClientCalls : public ::testing::Test {
protected:
    // Declared before the connection that refers to it, so the connection is gone before the
    // backend is destroyed.
    ScribblingBackend system_;
    coreaudio::ScopedBackend connection_{system_};
    // The output scope rather than the global one, so that a later test can see the scope arrive
    // unchanged.
    const AudioObjectPropertyAddress rate_{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeOutput,
                                           kAudioObjectPropertyElementMain};
};

TEST_F(ClientCalls, AFailureLeavesEveryOutputAsItWas) {
    UInt32 size = 8;
    Float64 value = 1.5;
    EXPECT_EQ(AudioObjectGetPropertyData(0x40, &rate_, 0, nullptr, &size, &value), kAudioHardwareUnspecifiedError);
    // The backend put 0xDEAD into the size it was handed; 8 here means that the caller's variable
    // was not that one, or was not updated.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(AudioObjectGetPropertyDataSize(0x40, &rate_, 0, nullptr, &size), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(size, 8u);
    // A bool turned into a Boolean gives 0 or 1, so 7 survives only if nothing is written.
    Boolean settable = 7;
    EXPECT_EQ(AudioObjectIsPropertySettable(0x40, &rate_, &settable), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(settable, 7);
    AudioDeviceIOProcID id = nullptr;
    EXPECT_EQ(AudioDeviceCreateIOProcID(0x40, &noopIO, nullptr, &id), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(id, nullptr);
}

TEST_F(ClientCalls, ASuccessDeliversWhatTheSystemAnswered) {
    system_.status = kAudioHardwareNoError;
    UInt32 size = 8;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(0x40, &rate_, 0, nullptr, &size), kAudioHardwareNoError);
    // The same value that must not appear after a failure must appear after a success.
    EXPECT_EQ(size, 0xDEADu);
    EXPECT_EQ(system_.lastAddress.mScope, kAudioObjectPropertyScopeOutput);
    AudioDeviceIOProcID id = nullptr;
    EXPECT_EQ(AudioDeviceCreateIOProcID(0x40, &noopIO, nullptr, &id), kAudioHardwareNoError);
    EXPECT_EQ(id, reinterpret_cast<AudioDeviceIOProcID>(0x1234));
}

TEST_F(ClientCalls, NullArgumentsNeverReachTheSystem) {
    UInt32 size = 8;
    Float64 v;
    Boolean b;
    AudioDeviceIOProcID id = nullptr;
    // Differs from the backend's own failure status, so a call that was forwarded by mistake would
    // show in its result as well as in the count at the end.
    const OSStatus nope = kAudioHardwareIllegalOperationError;
    EXPECT_EQ(AudioObjectGetPropertyData(0x40, nullptr, 0, nullptr, &size, &v), nope);
    EXPECT_EQ(AudioObjectGetPropertyData(0x40, &rate_, 0, nullptr, nullptr, &v), nope);
    EXPECT_EQ(AudioObjectGetPropertyData(0x40, &rate_, 0, nullptr, &size, nullptr), nope);
    // A qualifier size of 4 with a null qualifier: the pointer may be null only when the size is
    // 0, as in the other calls.
    EXPECT_EQ(AudioObjectGetPropertyData(0x40, &rate_, 4, nullptr, &size, &v), nope);
    EXPECT_EQ(AudioObjectGetPropertyDataSize(0x40, &rate_, 0, nullptr, nullptr), nope);
    // Eight bytes are announced but no data is given.
    EXPECT_EQ(AudioObjectSetPropertyData(0x40, &rate_, 0, nullptr, 8, nullptr), nope);
    EXPECT_EQ(AudioObjectSetPropertyData(0x40, nullptr, 0, nullptr, 8, &v), nope);
    // This call has no status to report, so false is its refusal.
    EXPECT_FALSE(AudioObjectHasProperty(0x40, nullptr));
    EXPECT_EQ(AudioObjectIsPropertySettable(0x40, &rate_, nullptr), nope);
    EXPECT_EQ(AudioObjectIsPropertySettable(0x40, nullptr, &b), nope);
    EXPECT_EQ(AudioObjectAddPropertyListener(0x40, &rate_, nullptr, nullptr), nope);
    EXPECT_EQ(AudioObjectRemovePropertyListener(0x40, nullptr, nullptr, nullptr), nope);
    EXPECT_EQ(AudioDeviceCreateIOProcID(0x40, nullptr, nullptr, &id), nope);
    EXPECT_EQ(AudioDeviceCreateIOProcID(0x40, &noopIO, nullptr, nullptr), nope);
    EXPECT_EQ(AudioDeviceStart(0x40, nullptr), nope);
    EXPECT_EQ(AudioDeviceStop(0x40, nullptr), nope);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(0x40, nullptr), nope);
    EXPECT_EQ(system_.calls, 0);
}

TEST(ClientCallsDisconnected, FailAsNotRunning) {
    // This test does without the fixture and so opens no connection; the assertion stops it if one
    // is still installed from elsewhere.
    ASSERT_EQ(coreaudio::backend(), nullptr);
    const AudioObjectPropertyAddress a{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &size),
              kAudioHardwareNotRunningError);
    // The ID only has to be non-null, since a null one would be refused as an argument and hide
    // the missing connection.
    EXPECT_EQ(AudioDeviceStart(0x40, reinterpret_cast<AudioDeviceIOProcID>(1)), kAudioHardwareNotRunningError);
}

TEST(FourCC, CodesAndTheirNames) {
    // The first character is the top byte: 'd' 0x64, 'e' 0x65, 'v' 0x76, '#' 0x23.
    EXPECT_EQ(kAudioHardwarePropertyDevices, 0x64657623u);  // 'dev#'
    EXPECT_EQ(kAudioHardwareBadObjectError, 0x216F626A);    // '!obj'
    EXPECT_EQ(coreaudio::fourCCString(kAudioDevicePropertyNominalSampleRate), "'nsrt'");
    // Neither 0 nor 0xFFFFFFFF consists of printable characters, so both come out as decimal
    // numbers; the latter reads as -1 because the number is taken as signed.
    EXPECT_EQ(coreaudio::fourCCString(0), "0");
    EXPECT_EQ(coreaudio::fourCCString(static_cast<UInt32>(-1)), "-1");
}

}  // namespace
