// The factory and the tree it builds: the type check and the once-per-process build, the device
// the tree publishes, and where the device's first latency and safety offset come from.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "driver/plugin/EntryPoint.h"
#include "driver/plugin/InitialTiming.h"
#include "platform/posix/SharedBlock.h"
#include "tests/aspl/support/RecordingHost.h"
#include "tests/device/support/DeviceFixture.h"
#include "tests/device/support/FakeHardware.h"
#include "tests/driver/support/LogCapture.h"
#include "tests/support/CaseName.h"
#include "tests/support/ForeignInodeIpc.h"

namespace {

constexpr const char* kPluginType = "443ABAB8-E7B3-491A-B985-BEB9187030DB";

// The driver is one per process, so a tree built by one test would be handed to the next.
// Releasing it on both sides of each test gives every test an empty start and leaves nothing for
// other suites in the same process.
class Factory : public ::testing::Test {
protected:
    void SetUp() override { driver::plugin::ReleaseDriver(); }
    void TearDown() override { driver::plugin::ReleaseDriver(); }

    // A counting builder of the real tree, without threads or router.
    driver::plugin::DriverBuilder builder() {
        // The lambda counts into the fixture through `this`, so builders from several calls share
        // one count. It must not be used after the fixture is gone.
        return [this] {
            ++builds;
            driver::plugin::DriverOptions options;
            options.startThreads = false;
            options.makeOutput = {};
            return driver::plugin::CreateDriverOnly(options).driver;
        };
    }
    int builds = 0;
};

TEST_F(Factory, OtherTypesBuildNothing) {
    // Null, empty, the right type with its last digit changed, a mere prefix of it, and text that
    // is no UUID. The prefix would pass a comparison that stopped at the shorter string.
    const char* others[] = {nullptr, "", "443ABAB8-E7B3-491A-B985-BEB9187030DC", "443ABAB8", "not a uuid at all"};
    for (const char* type : others) EXPECT_EQ(driver::plugin::EntryPoint(type, builder()), nullptr);
    EXPECT_EQ(builds, 0);
    EXPECT_FALSE(driver::plugin::HasDriver());
    // Without O_CREAT, sem_open only finds a semaphore that exists, so this probe does not create
    // the very thing it looks for.
    EXPECT_EQ(sem_open(rt::ipcName(rt::kDeviceConfigWakeSemName).c_str(), 0), SEM_FAILED)
        << "a refused call created the wake semaphore";
}

TEST_F(Factory, AcceptedCallsBuildOnceAndReturnOneReference) {
    // Refused calls are mixed in before and between the accepted ones, to show that they neither
    // build a tree nor disturb the one that is there.
    EXPECT_EQ(driver::plugin::EntryPoint("00000000-0000-0000-0000-000000000000", builder()), nullptr);
    aspl::DriverInterface* first = driver::plugin::EntryPoint(kPluginType, builder());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(driver::plugin::EntryPoint("wrong", builder()), nullptr);
    // The same type in lower case. UUID text must be compared without regard to case.
    aspl::DriverInterface* second = driver::plugin::EntryPoint("443abab8-e7b3-491a-b985-beb9187030db", builder());
    EXPECT_EQ(second, first);
    // The second accepted call brought its own builder, which was not run.
    EXPECT_EQ(builds, 1);
    EXPECT_TRUE(driver::plugin::HasDriver());
}

// The exception passes through the entry point to the caller. Nothing may be remembered from the
// failed attempt, otherwise the second call would return a broken tree or refuse to build.
TEST_F(Factory, FailedBuildLeavesTheNextCallToTryAgain) {
    int attempts = 0;
    auto flaky = [&]() -> std::shared_ptr<aspl::Driver> {
        if (++attempts == 1) throw std::runtime_error("first build fails");
        // Makes a counting builder and runs it at once, so the second attempt yields the real
        // tree.
        return builder()();
    };
    EXPECT_THROW(driver::plugin::EntryPoint(kPluginType, flaky), std::runtime_error);
    EXPECT_FALSE(driver::plugin::HasDriver());
    EXPECT_NE(driver::plugin::EntryPoint(kPluginType, flaky), nullptr);
    EXPECT_EQ(attempts, 2);
}

TEST_F(Factory, ReleaseClosesTheTableAndRemovesTheWakeSemaphore) {
    aspl::DriverInterface* table = driver::plugin::EntryPoint(kPluginType, builder());
    ASSERT_NE(table, nullptr);
    sem_t* sem = sem_open(rt::ipcName(rt::kDeviceConfigWakeSemName).c_str(), 0);
    ASSERT_NE(sem, SEM_FAILED) << "the factory did not create the wake semaphore";
    // Closing gives up only this test's handle. The name stays until the release below unlinks it.
    sem_close(sem);
    driver::plugin::ReleaseDriver();
    EXPECT_FALSE(driver::plugin::HasDriver());
    // The table is called after the release on purpose: a host may still hold the pointer, so it
    // has to stay callable and answer with an error.
    EXPECT_EQ(table->StartIO(table->self, 2, 1), kAudioHardwareNotRunningError);
    // Opening by name fails because the release unlinked the semaphore, not merely closed it.
    EXPECT_EQ(sem_open(rt::ipcName(rt::kDeviceConfigWakeSemName).c_str(), 0), SEM_FAILED);
}

// --- The tree ---------------------------------------------------------------------------------

class Tree : public testsupport::DeviceFixture {
protected:
    // Reads a string property through the driver's table. The caller owns the returned CFString,
    // so the text is copied before the release, because the character pointer belongs to the
    // string. A failed read gives "?", which then shows up in the failed comparison.
    std::string readString(AudioObjectID id, AudioObjectPropertySelector selector) {
        CFStringRef s = nullptr;
        UInt32 size = 0;
        if (read(id, selector, kAudioObjectPropertyScopeGlobal, sizeof s, &s, &size) != 0) return "?";
        std::string text = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
        CFRelease(s);
        return text;
    }
};

TEST_F(Tree, PublishesOneVirtualOutputDevice) {
    // Room for four IDs, so that a second published device would show as a larger size instead of
    // being cut off by the buffer.
    AudioObjectID devices[4] = {};
    UInt32 size = 0;
    ASSERT_EQ(read(aspl::kPlugInObjectID, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                   sizeof devices, devices, &size),
              0);
    ASSERT_EQ(size, sizeof(AudioObjectID));
    EXPECT_EQ(devices[0], dev());
    EXPECT_EQ(readString(dev(), kAudioObjectPropertyName), "QuorraToneRT");
    EXPECT_EQ(readString(dev(), kAudioObjectPropertyManufacturer), "QuorraTone Project");
    EXPECT_EQ(readString(dev(), kAudioDevicePropertyDeviceUID), std::string(rt::kVirtualDeviceUID));
    EXPECT_EQ(std::string(rt::kVirtualDeviceUID).size(), 36u);
    EXPECT_EQ(device->GetNominalSampleRate(), 48000);
    EXPECT_EQ(device->GetIOBufferFrames(), 512u);
    EXPECT_EQ(device->GetStreamCount(aspl::Direction::Output), 1u);
    EXPECT_EQ(device->GetStreamCount(aspl::Direction::Input), 0u);
    EXPECT_NE(device->GetVolumeControl(kAudioObjectPropertyScopeOutput), nullptr);
    EXPECT_NE(device->GetMuteControl(kAudioObjectPropertyScopeOutput), nullptr);
    EXPECT_EQ(device->GetIOHandler(), output);
    EXPECT_TRUE(device->GetParameters().CanBeDefault);
    EXPECT_TRUE(device->GetParameters().CanBeDefaultForSystemSounds);
}

// The sizes follow from one another: 32 bits are 4 bytes, two interleaved channels make an 8-byte
// frame, and with one frame per packet the packet is 8 bytes too.
TEST_F(Tree, StreamIsInterleavedStereoFloatAtEachRate) {
    const AudioStreamBasicDescription f = stream->GetPhysicalFormat();
    EXPECT_EQ(f.mSampleRate, 48000);
    EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(f.mFormatFlags, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(f.mBytesPerFrame, 8u);
    EXPECT_EQ(f.mFramesPerPacket, 1u);
    EXPECT_EQ(f.mBytesPerPacket, 8u);
    EXPECT_EQ(f.mBitsPerChannel, 32u);
    // Compared by index, so the order of the list counts as well as its content.
    const double rates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    for (const auto& list : {stream->GetAvailablePhysicalFormats(), stream->GetAvailableVirtualFormats()}) {
        ASSERT_EQ(list.size(), 6u);
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].mFormat.mSampleRate, rates[i]);
            // Minimum and maximum are equal because each entry stands for one discrete rate. A
            // wider range would offer rates that the device refuses.
            EXPECT_EQ(list[i].mSampleRateRange.mMinimum, rates[i]);
            EXPECT_EQ(list[i].mSampleRateRange.mMaximum, rates[i]);
            EXPECT_EQ(list[i].mFormat.mBytesPerFrame, 8u);
        }
    }
}

// --- First latency and safety offset ----------------------------------------------------------

struct PeekCase {
    const char* what;
    std::optional<std::uint32_t> layout;  // none: no block left over
    // What is written into the block. The next pair is what the peek should return for it.
    std::uint32_t latency, safety;
    std::uint32_t expectLatency, expectSafety;
    bool foreign = false;  // the block belongs to another user
};
TESTSUPPORT_PRINTS_AS_WHAT(PeekCase)

class LeftOverBlock : public ::testing::TestWithParam<PeekCase> {
protected:
    // A shared memory object outlives the process that made it, so one left by an earlier run
    // would be peeked at in the case that expects none. It is removed before and after each case.
    void SetUp() override { shm_unlink(name.c_str()); }
    void TearDown() override { shm_unlink(name.c_str()); }
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
};

TEST_P(LeftOverBlock, IsPeekedAndClamped) {
    const PeekCase& c = GetParam();
    testsupport::ForeignInodeIpc ipc;
    if (c.layout) {
        // The block object goes out of scope before the peek, while the named object stays. That
        // is the state a router leaves behind when it has gone.
        posix::SharedBlock block;
        posix::SharedBlockTrace trace;
        auto* s = static_cast<RTDirectStats*>(block.create(name, sizeof(RTDirectStats), trace));
        ASSERT_NE(s, nullptr);
        rt::store(s->layoutVersion, *c.layout);
        rt::store(s->outputLatency, c.latency);
        rt::store(s->outputSafetyOffset, c.safety);
        struct stat st {};
        ASSERT_EQ(fstat(block.fd(), &st), 0);
        // The object is marked as another user's by its inode, which is known only once it has
        // been created.
        if (c.foreign) ipc.foreign = st.st_ino;
    }
    testsupport::LogCapture log;
    const driver::plugin::InitialTiming t = driver::plugin::peekLeftOverBlock(ipc);
    EXPECT_EQ(t.latency, c.expectLatency);
    EXPECT_EQ(t.safetyOffset, c.expectSafety);
    // The message is expected exactly when the block was accepted: it exists, has layout 18 or
    // later and belongs to this user. In every other case both values are 0 and the message must
    // not appear.
    EXPECT_EQ(log.contains("QuorraToneRT: Initializing with SHM values (Saf=" + std::to_string(c.expectSafety) +
                           ", Lat=" + std::to_string(c.expectLatency) + ")"),
              c.layout && *c.layout >= 18 && !c.foreign);
}

// 17 and 18 sit on either side of the oldest accepted layout. 4096 passes unchanged, while 4097
// and 0xFFFFFFFF are both cut to 4096, which shows the limit is inclusive and large unsigned
// values do not wrap.
INSTANTIATE_TEST_SUITE_P(Factory, LeftOverBlock,
                         ::testing::Values(PeekCase{"none", {}, 0, 0, 0, 0},
                                           PeekCase{"layout_17_ignored", 17, 300, 50, 0, 0},
                                           PeekCase{"layout_18_taken", 18, 300, 50, 300, 50},
                                           PeekCase{"current_layout_taken", 91, 4096, 0, 4096, 0},
                                           PeekCase{"huge_values_clamped", 91, 0xFFFFFFFF, 4097, 4096, 4096},
                                           PeekCase{"another_users_block_ignored", 91, 300, 50, 0, 0, true}),
                         testsupport::caseName<PeekCase>);

TEST(LeftOverBlockShort, ShortObjectIsNotRead) {
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    shm_unlink(name.c_str());
    // Created directly, because a SharedBlock is made here at the full size.
    const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64), 0);  // a mapping of the whole block would run past its end
    close(fd);
    const driver::plugin::InitialTiming t = driver::plugin::peekLeftOverBlock(posix::Ipc::real());
    EXPECT_EQ(t.latency, 0u);
    shm_unlink(name.c_str());
}

// One arrangement of devices, the device the probe should pick, and the timing it should read from
// it.
struct ProbeCase {
    const char* what;
    // 0 stands for no default output.
    AudioObjectID defaultOutput;
    const char* persistedUid;  // null: none stored
    // The order in which the devices are listed. It decides which one is taken when neither the
    // persisted nor the default output qualifies.
    std::vector<AudioObjectID> order;
    // 0 when no device qualifies.
    AudioObjectID chosen;
    std::uint32_t latency, safety;
};
TESTSUPPORT_PRINTS_AS_WHAT(ProbeCase)

class Probe : public ::testing::TestWithParam<ProbeCase> {
protected:
    // The last two numbers of each device are its safety offset and then its latency, the reverse
    // of the order in ProbeCase: device 10 has safety offset 16 and latency 100. Device 11 is the
    // virtual device itself, 12 has no output streams, and 14 has a safety offset that cannot be
    // read.
    Probe() {
        hardware.devices[10] = {"Speakers", "spk", {100}, 16, 100};
        hardware.devices[11] = {"QuorraToneRT", "virtual", {110}, 1, 1};
        hardware.devices[12] = {"Microphone", "mic", {}, 8, 8};
        hardware.devices[13] = {"HDMI Display", "hdmi", {130}, 32, 200};
        hardware.devices[14] = {"Odd Device", "odd", {140}, std::nullopt, 50};
    }
    // A left-over block takes precedence over the probe, so it has to be gone before the probe can
    // be observed.
    void SetUp() override { shm_unlink(rt::ipcName(rt::kDirectStatsShmName).c_str()); }

    testsupport::FakeHardware hardware;
    std::shared_ptr<aspl::Context> context = std::make_shared<aspl::Context>();
    std::shared_ptr<aspl::Storage> storage = std::make_shared<aspl::Storage>(context);
    testsupport::RecordingHost host;
};

TEST_P(Probe, ChoosesAQualifyingRealDevice) {
    const ProbeCase& c = GetParam();
    hardware.order = c.order;
    hardware.defaultOutput = c.defaultOutput;
    if (c.persistedUid) {
        host.storage.values["LastOutputDeviceUID"] = std::string(c.persistedUid);
        // Storage reads through the context, so the host is connected after its values are filled
        // in and before the probe looks for the UID.
        host.attach(*context);
    }
    // Must be in place before the first probing call and stay until the last, so that the devices
    // asked are the fake ones.
    coreaudio::ScopedBackend connected(hardware);
    EXPECT_EQ(driver::plugin::chooseProbeDevice(storage), c.chosen);
    testsupport::LogCapture log;
    // With no block left over, this falls through to the same choice of device and then reads its
    // two values.
    const driver::plugin::InitialTiming t = driver::plugin::workOutInitialTiming(posix::Ipc::real(), storage);
    EXPECT_EQ(t.latency, c.latency);
    EXPECT_EQ(t.safetyOffset, c.safety);
    if (c.chosen != 0) {
        EXPECT_TRUE(log.contains("QuorraToneRT: Initializing with HW-probed values (Saf=" + std::to_string(c.safety) +
                                 ", Lat=" + std::to_string(c.latency) + ") for device " + std::to_string(c.chosen)));
    }
}

// The order is persisted output, default output, then the first listed device that qualifies. With
// 11 as default and the list 11, 12, 10, 13, the virtual device and the microphone are passed over
// and 10 is taken. A persisted UID that is gone or names the virtual device falls back to the
// default. A value that cannot be read counts as 0 and does not disqualify the device.
INSTANTIATE_TEST_SUITE_P(
    Factory, Probe,
    ::testing::Values(ProbeCase{"default_output", 13, nullptr, {11, 12, 10, 13}, 13, 200, 32},
                      ProbeCase{"default_is_the_virtual_device", 11, nullptr, {11, 12, 10, 13}, 10, 100, 16},
                      ProbeCase{"default_has_no_output_streams", 12, nullptr, {11, 12, 13, 10}, 13, 200, 32},
                      ProbeCase{"no_default", 0, nullptr, {12, 10}, 10, 100, 16},
                      ProbeCase{"persisted_output_first", 10, "hdmi", {10, 13}, 13, 200, 32},
                      ProbeCase{"persisted_output_gone", 10, "gone", {10, 13}, 10, 100, 16},
                      ProbeCase{"persisted_uid_of_the_virtual_device", 13, "virtual", {11, 13}, 13, 200, 32},
                      ProbeCase{"unreadable_value_reads_0", 14, nullptr, {14}, 14, 50, 0},
                      ProbeCase{"nothing_qualifies", 11, nullptr, {11, 12}, 0, 0, 0}),
    testsupport::caseName<ProbeCase>);

TEST_F(Probe, LeftOverBlockWinsOverTheProbe) {
    hardware.order = {10};
    hardware.defaultOutput = 10;
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    posix::SharedBlock block;
    posix::SharedBlockTrace trace;
    auto* s = static_cast<RTDirectStats*>(block.create(name, sizeof(RTDirectStats), trace));
    ASSERT_NE(s, nullptr);
    rt::store(s->layoutVersion, 91u);
    // Only the safety offset is set. One nonzero value is enough for the block to win, and the
    // latency is then taken as 0 rather than filled in from the probe.
    rt::store(s->outputSafetyOffset, 7u);
    coreaudio::ScopedBackend connected(hardware);
    driver::plugin::InitialTiming t = driver::plugin::workOutInitialTiming(posix::Ipc::real(), storage);
    EXPECT_EQ(t.latency, 0u);
    EXPECT_EQ(t.safetyOffset, 7u);

    rt::store(s->outputSafetyOffset, 0u);  // both 0: the probe runs
    // The block is still there with a valid layout, so only its zero values can have led to the
    // probe. The second call reads the block anew.
    t = driver::plugin::workOutInitialTiming(posix::Ipc::real(), storage);
    EXPECT_EQ(t.latency, 100u);
    EXPECT_EQ(t.safetyOffset, 16u);
    shm_unlink(name.c_str());
}

}  // namespace
