// Output switch requests: what a request writes, the one log line of each call, and that a
// rejected request leaves the block byte for byte as it was.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/engine/OutputSwitch.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/FakeAudioHardware.h"
#include "tests/engine/support/PluginSide.h"

namespace {

using enginetest::EngineTest;
using enginetest::FakeDevice;
using enginetest::PluginSide;
using enginetest::PrintTo;

// Builds one fake device. A nullopt name or uid stands for a device that does not supply that
// property, and an empty outputBuffers list for one without output, which requests by ID and by
// UID must both refuse.
FakeDevice device(AudioObjectID id, std::optional<std::string> name, std::optional<std::string> uid,
                  std::vector<UInt32> outputBuffers) {
    FakeDevice d;
    d.id = id;
    d.name = std::move(name);
    d.uid = std::move(uid);
    d.outputBuffers = std::move(outputBuffers);
    return d;
}

class OutputSwitchTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The order matters for the last two: 25 and 26 share the uid DOCK and the one without
        // output comes first, so a lookup that stops at the first matching uid fails. Of the
        // others, 21 is complete, 22 has no output, 23 has no uid and 24 has no name.
        hw_.devices = {
            device(21, "Desk Speakers", "USB-DESK", {2}),
            device(22, "USB Microphone", "USB-MIC", {}),
            device(23, "Mystery Box", std::nullopt, {2}),
            device(24, std::nullopt, "NAMELESS", {2}),
            device(25, "Dock Input", "DOCK", {}),
            device(26, "Dock Output", "DOCK", {2}),
        };
        // Leftovers of an earlier request, which a new one must not keep.
        rt::writeString(plugin_.stats().outputTargetName, std::string(127, 'x'));
        // 127 and 255 characters fill the two fields right up to their terminators at [127] and
        // [255], so a shorter value written without its own terminator would read back with
        // leftovers attached.
        rt::writeString(plugin_.stats().outputTargetUid, std::string(255, 'y'));
        // 7 is no id in the device list, so a request that left this field alone could not pass
        // the id checks.
        rt::store(plugin_.stats().outputRequestId, 7u);
    }

    std::string targetName() { return rt::readString(plugin_.stats().outputTargetName); }
    std::string targetUid() { return rt::readString(plugin_.stats().outputTargetUid); }

    enginetest::FakeAudioHardware hw_;
    // Declared after hw_, so it is built on a live fake and destroyed before it.
    coreaudio::ScopedBackend backend_{hw_};
    PluginSide plugin_;
};

TEST_F(OutputSwitchTest, ByIdWritesIdNameAndUid) {
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceID(21));
    EXPECT_EQ(rt::load(plugin_.stats().outputRequestId), 21u);
    EXPECT_EQ(targetName(), "Desk Speakers");
    EXPECT_EQ(targetUid(), "USB-DESK");
    // Comparing the whole list, instead of counting one line, also proves that the call logged
    // nothing else.
    EXPECT_EQ(log_.lines(),
              std::vector<std::string>{
                  "[QuorraTone] RT switch request by ID: id=21 uid=USB-DESK name=Desk Speakers result=ok"});
    EXPECT_EQ(plugin_.controlWakePosts(), 1);
    EXPECT_EQ(plugin_.configWakePosts(), 1);
}

TEST_F(OutputSwitchTest, ByIdWithoutANameClearsTheNameField) {
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceID(24));
    // The field held 127 characters from SetUp, so an empty result means the missing name was
    // actively written as empty.
    EXPECT_EQ(targetName(), "");
    EXPECT_EQ(targetUid(), "NAMELESS");
    EXPECT_EQ(log_.count("[QuorraTone] RT switch request by ID: id=24 uid=NAMELESS name= result=ok"), 1u);
}

TEST_F(OutputSwitchTest, ByUidSkipsADeviceWithoutOutputAndLeavesTheNameEmpty) {
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceUID("DOCK"));
    // Device 25 also matches DOCK but has no output, so the lookup has to go on to 26.
    EXPECT_EQ(rt::load(plugin_.stats().outputRequestId), 26u);
    // Device 26 does have a name, Dock Output, yet a request by uid stores none.
    EXPECT_EQ(targetName(), "");
    EXPECT_EQ(targetUid(), "DOCK");
    EXPECT_EQ(log_.lines(),
              std::vector<std::string>{"[QuorraTone] RT switch request by UID: uid=DOCK resolvedID=26 result=ok"});
}

TEST_F(OutputSwitchTest, LongNameAndUidAreCutToTheirFieldsAndTerminated) {
    hw_.devices.push_back(device(30, std::string(200, 'n'), std::string(300, 'u'), {2}));
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceID(30));
    EXPECT_EQ(targetName(), std::string(127, 'n'));
    EXPECT_EQ(plugin_.stats().outputTargetName[127], '\0');
    EXPECT_EQ(targetUid(), std::string(255, 'u'));
    EXPECT_EQ(plugin_.stats().outputTargetUid[255], '\0');

    // The first request already left the expected 255 characters here. Damaging one of them makes
    // the next check prove that the second request wrote the field itself.
    plugin_.stats().outputTargetUid[10] = 'z';
    ASSERT_TRUE(QuorraToneRTSetOutputDeviceUID(std::string(300, 'u').c_str()));
    EXPECT_EQ(targetUid(), std::string(255, 'u'));
    EXPECT_EQ(plugin_.stats().outputTargetUid[255], '\0');
}

TEST_F(OutputSwitchTest, FailedWriteIsReported) {
    // With the name gone the write to the block fails, but the device lookup does not depend on
    // the block. The log lines therefore still carry the resolved device and end in result=failed,
    // unlike the rejection lines.
    plugin_.object().unlinkName();
    EXPECT_FALSE(QuorraToneRTSetOutputDeviceID(21));
    EXPECT_EQ(log_.count("[QuorraTone] RT switch request by ID: id=21 uid=USB-DESK name=Desk Speakers result=failed"), 1u);
    EXPECT_FALSE(QuorraToneRTSetOutputDeviceUID("USB-DESK"));
    EXPECT_EQ(log_.count("[QuorraTone] RT switch request by UID: uid=USB-DESK resolvedID=21 result=failed"), 1u);
}

// A request that is refused before it writes, with the exact line it logs. GoogleTest needs unique
// labels made of letters, digits or underscores, since they end up in the test names.
struct RejectionCase {
    const char* label;
    std::function<bool()> request;
    const char* line;
};

class RejectionTest : public OutputSwitchTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(RejectionTest, LeavesTheBlockByteIdentical) {
    // Taken after SetUp filled the target fields, so a rejected request that merely cleared them
    // would differ too.
    const std::vector<unsigned char> before = plugin_.object().bytes();
    EXPECT_FALSE(GetParam().request());
    EXPECT_EQ(plugin_.object().bytes(), before);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{GetParam().line});
    EXPECT_EQ(plugin_.controlWakePosts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RejectionTest,
    ::testing::Values(
        RejectionCase{"IdZero", [] { return QuorraToneRTSetOutputDeviceID(0); },
                      "[QuorraTone] RT switch request rejected: deviceID=0"},
        RejectionCase{"InputOnly", [] { return QuorraToneRTSetOutputDeviceID(22); },
                      "[QuorraTone] RT switch request rejected: invalid output id=22"},
        RejectionCase{"NotListed", [] { return QuorraToneRTSetOutputDeviceID(99); },
                      "[QuorraTone] RT switch request rejected: invalid output id=99"},
        RejectionCase{"NoUid", [] { return QuorraToneRTSetOutputDeviceID(23); },
                      "[QuorraTone] RT switch request rejected: invalid output id=23"},
        RejectionCase{"NullUid", [] { return QuorraToneRTSetOutputDeviceUID(nullptr); },
                      "[QuorraTone] RT switch request rejected: empty uid"},
        RejectionCase{"EmptyUid", [] { return QuorraToneRTSetOutputDeviceUID(""); },
                      "[QuorraTone] RT switch request rejected: empty uid"},
        RejectionCase{"UnknownUid", [] { return QuorraToneRTSetOutputDeviceUID("NOPE"); },
                      "[QuorraTone] RT switch request rejected: unresolved uid=NOPE"},
        RejectionCase{"UidOfAnInputOnlyDevice", [] { return QuorraToneRTSetOutputDeviceUID("USB-MIC"); },
                      "[QuorraTone] RT switch request rejected: unresolved uid=USB-MIC"},
        RejectionCase{"UidPrefixIsNotAMatch", [] { return QuorraToneRTSetOutputDeviceUID("USB-DES"); },
                      "[QuorraTone] RT switch request rejected: unresolved uid=USB-DES"}),
    enginetest::ByLabel{});

}  // namespace
