// The audio server host with the real plug-in bundle: loading, the virtual device in the
// system's device list, IO cycles paced by the plug-in's zero time stamps, and host storage.
// The plug-in builds its tree once per process, so each test needs a process of its own (ctest
// runs every test so).

#include "audioserver/host/PluginHost.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "audioserver/clients/SignalSource.h"
#include "audioserver/host/ProcessMachine.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/CoreFoundation.h"
#include "platform/coreaudio/HostTime.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "tests/audioserver/support/PluginFolder.h"
#include "tests/audioserver/support/SimFixture.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::PluginFolder;

std::string stringProperty(AudioObjectID object, AudioObjectPropertySelector selector) {
    const AudioObjectPropertyAddress a{selector, kAudioObjectPropertyScopeGlobal, 0};
    CFStringRef s = nullptr;
    UInt32 size = sizeof s;
    if (AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, &s) != 0 || s == nullptr) return {};
    char buffer[256] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(s);
    return buffer;
}

// A client that plays a constant into the device and counts its calls.
struct ToneClient {
    std::atomic<int> calls{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                         AudioBufferList* out, const AudioTimeStamp*, void* self) {
        auto* client = static_cast<ToneClient*>(self);
        client->calls.fetch_add(1);
        for (UInt32 b = 0; b < out->mNumberBuffers; ++b) {
            auto* samples = static_cast<float*>(out->mBuffers[b].mData);
            for (UInt32 i = 0; i < out->mBuffers[b].mDataByteSize / 4; ++i) samples[i] = 0.25f;
        }
        return 0;
    }
};

// The plug-in keeps its threads until its exit-time release, and they call the hardware
// interface and read the clock to the end: the machine is the process's own, never a test's.
class PluginHostTest : public ::testing::Test {
protected:
    void loadDefault() {
        system_.loadScenario(testsupport::defaultScenario());
        machine_.scheduler.runDue();
    }
    void advance(std::chrono::nanoseconds dt) { machine_.scheduler.advance(dt); }

    audioserver::ProcessMachine& machine_ = audioserver::ProcessMachine::shared();
    audioserver::AudioSystem& system_ = machine_.system;
    PluginFolder folder;
};

TEST_F(PluginHostTest, TheVirtualDeviceJoinsTheDeviceListUnderASystemId) {
    loadDefault();
    audioserver::PluginHost host(system_, {folder.plugins(), folder.storage(), true});
    EXPECT_TRUE(host.loadAll().empty());
    ASSERT_EQ(host.devices().size(), 1u);
    const auto device = host.devices().front();
    EXPECT_NE(device->id(), device->pluginId()) << "system IDs are not the plug-in's own";
    EXPECT_EQ(host.deviceWithUID(std::string(rt::kVirtualDeviceUID)), device->id());
    EXPECT_EQ(stringProperty(device->id(), kAudioObjectPropertyName), "QuorraToneRT");
    EXPECT_EQ(stringProperty(device->id(), kAudioDevicePropertyDeviceUID), rt::kVirtualDeviceUID);

    const AudioObjectPropertyAddress rates{kAudioDevicePropertyAvailableNominalSampleRates, kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0;
    ASSERT_EQ(AudioObjectGetPropertyDataSize(device->id(), &rates, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 6 * sizeof(AudioValueRange));

    const AudioObjectPropertyAddress streams{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput, 0};
    AudioObjectID stream = 0;
    size = sizeof stream;
    ASSERT_EQ(AudioObjectGetPropertyData(device->id(), &streams, 0, nullptr, &size, &stream), 0);
    EXPECT_NE(stream, 0u);
    const AudioObjectPropertyAddress format{kAudioStreamPropertyPhysicalFormat, kAudioObjectPropertyScopeGlobal, 0};
    AudioStreamBasicDescription asbd{};
    size = sizeof asbd;
    ASSERT_EQ(AudioObjectGetPropertyData(stream, &format, 0, nullptr, &size, &asbd), 0) << "the stream's ID is translated";
    EXPECT_EQ(asbd.mChannelsPerFrame, 2u);
    EXPECT_EQ(asbd.mBytesPerFrame, 8u);
}

TEST_F(PluginHostTest, AClientPlaysThroughCyclesPacedByTheZeroTimeStamps) {
    loadDefault();
    audioserver::PluginHost host(system_, {folder.plugins(), folder.storage(), true});
    ASSERT_TRUE(host.loadAll().empty());
    const auto device = host.devices().front();
    ToneClient client;
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), &ToneClient::proc, &client, &proc), 0);
    ASSERT_EQ(AudioDeviceStart(device->id(), proc), 0);
    advance(1s);
    const auto cycles = device->cyclesRun();
    // 512-frame cycles at 48 kHz: about 94 in a second, whatever pace the plug-in sets within a few percent.
    EXPECT_GE(cycles, 88u);
    EXPECT_LE(cycles, 100u);
    EXPECT_EQ(static_cast<UInt64>(client.calls.load()), cycles);
    EXPECT_EQ(AudioDeviceStop(device->id(), proc), 0);
    advance(100ms);
    EXPECT_EQ(device->cyclesRun(), cycles);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device->id(), proc), 0);
}

// A rate change restarts the device's timeline. Until the new timeline's next zero time stamp
// (a second of frames later) the server has only the nominal pace of the new rate; the pace of
// the old one ran the cycles 8.8 % fast for that second and then held them back for 88 ms.
// On the process's machine, which outlives the plug-in's threads.
TEST(PluginHostPace, AfterARateChangeTheCyclesKeepTheNewRatesPace) {
    struct CycleClock {
        std::vector<UInt64> nanos;
        static OSStatus proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*, const AudioTimeStamp*,
                             AudioBufferList*, const AudioTimeStamp*, void* self) {
            static_cast<CycleClock*>(self)->nanos.push_back(AudioConvertHostTimeToNanos(now->mHostTime));
            return 0;
        }
    };
    audioserver::ProcessMachine& machine = audioserver::ProcessMachine::shared();
    machine.system.loadScenario(testsupport::defaultScenario());
    machine.scheduler.runDue();
    PluginFolder folder;
    audioserver::PluginHost host(machine.system, {folder.plugins(), folder.storage(), true});
    ASSERT_TRUE(host.loadAll().empty());
    const AudioObjectID device = host.devices().front()->id();
    CycleClock cycles;
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, &CycleClock::proc, &cycles, &proc), 0);
    ASSERT_EQ(AudioDeviceStart(device, proc), 0);
    machine.scheduler.advance(2500ms);  // two zero time stamps: the pace of 48 kHz is known

    const AudioObjectPropertyAddress nsrt{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
    const Float64 rate = 44100;
    ASSERT_EQ(AudioObjectSetPropertyData(device, &nsrt, 0, nullptr, sizeof rate, &rate), 0);
    machine.scheduler.advance(10ms);  // the change is performed between two cycles
    cycles.nanos.clear();
    machine.scheduler.advance(2s);
    ASSERT_GE(cycles.nanos.size(), 2u);
    const double period = 512 / rate * 1e9;
    double shortest = period, longest = period;
    for (std::size_t i = 1; i < cycles.nanos.size(); ++i) {
        const auto interval = static_cast<double>(cycles.nanos[i] - cycles.nanos[i - 1]);
        shortest = std::min(shortest, interval);
        longest = std::max(longest, interval);
    }
    EXPECT_GT(shortest, period * 0.99) << "no cycle comes early";
    EXPECT_LT(longest, period * 1.01) << "no cycle is held back";
    EXPECT_NEAR(static_cast<double>(cycles.nanos.size()), 2 * rate / 512, 2);
    EXPECT_EQ(AudioDeviceStop(device, proc), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device, proc), 0);
}

TEST_F(PluginHostTest, StorageWaitsForInitialisationAndSurvivesARestart) {
    loadDefault();
    {
        audioserver::PluginHost host(system_, {folder.plugins(), folder.storage(), false});
        ASSERT_TRUE(host.loadAll().empty());
        EXPECT_EQ(host.storageOf(0)->size(), 0u);
        host.storageOf(0)->writeString("LastOutputDeviceUID", "speakers-UID");
        host.initialize();
    }
    audioserver::HostStorage reopened(folder.storage() + "/com.quorratone.driver.rt.json");
    EXPECT_EQ(reopened.readString("LastOutputDeviceUID"), "speakers-UID");
}

// A server's audio system went away before the plug-in's exit-time release, and the plug-in's
// threads fell back to a socket connection that is destroyed at exit before that release calls
// it: "pure virtual method called" or a segfault, now and then. Every run must exit cleanly, and
// no call may reach another server's socket (the child's exit status 16) once its own is gone.
TEST(PluginHostExit, AServerThatLoadedThePluginExitsCleanlyEveryTime) {
    PluginFolder folder;
    const std::string plugins = folder.plugins(), storage = folder.storage();
    for (int run = 0; run < 5; ++run) {
        char* const argv[] = {const_cast<char*>(QUORRA_PLUGIN_EXIT_CHILD), const_cast<char*>(plugins.c_str()),
                              const_cast<char*>(storage.c_str()), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, QUORRA_PLUGIN_EXIT_CHILD, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << ": " << (WIFSIGNALED(status) ? "signal " : "exit status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
}

TEST(PluginBundle, AFolderWithoutBundlesOrWithABrokenOneLoadsNothing) {
    const testsupport::ScratchDir root("qt-broken");
    fs::create_directories(root / "Broken.driver" / "Contents");
    std::string error;
    EXPECT_EQ(audioserver::PluginBundle::open((root / "Broken.driver").string(), error), nullptr);
    EXPECT_NE(error.find("Info.plist"), std::string::npos);
    EXPECT_TRUE(audioserver::PluginBundle::find("/nonexistent-folder").empty());
}

TEST(PluginBundle, TheFactoryAnswersOnlyThePluginType) {
    std::string error;
    auto bundle = audioserver::PluginBundle::open(QUORRA_PLUGIN_BUNDLE_DIR, error);
    ASSERT_NE(bundle, nullptr) << error;
    EXPECT_EQ(bundle->identifier(), "com.quorratone.driver.rt");
    EXPECT_EQ(bundle->create("00000000-0000-0000-0000-000000000000"), nullptr);
}

TEST(HostStorage, AnUnreadableFileStartsEmptyAndIsReplaced) {
    const testsupport::ScratchDir scratch("qt-storage");
    const fs::path file = scratch / "storage.json";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("{not json", f);
        std::fclose(f);
    }
    audioserver::HostStorage storage(file.string());
    EXPECT_EQ(storage.size(), 0u);
    EXPECT_TRUE(storage.writeInt("ClockMode", 2));
    audioserver::HostStorage again(file.string());
    EXPECT_EQ(again.readInt("ClockMode"), 2);
    EXPECT_EQ(again.readString("ClockMode"), std::nullopt) << "an integer is not a string";
}

// Keys and strings arrive from the plug-in as bytes (a UID cut mid-character, a hostile block's
// text): valid UTF-8 comes back exactly, anything else as U+FFFD per bad byte, the same before
// and after a restart, and no write throws.
TEST(HostStorage, TextThatIsNotUtf8IsStoredReplacedAndValidTextExactly) {
    const testsupport::ScratchDir scratch("qt-storage-utf8");
    const fs::path file = scratch / "storage.json";
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        std::string written;
        std::string read;
    } cases[] = {
        {"Caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x94\x8A", "Caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x94\x8A"},
        {"cut\xC3", "cut" + bad},                           // a two-byte character missing its tail
        {"\x80tail", bad + "tail"},                          // a lone continuation byte
        {"\xC0\xAF", bad + bad},                             // an overlong '/'
        {"\xED\xA0\x80", bad + bad + bad},                    // a surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},           // above U+10FFFF
        {"\xFF", bad},
    };
    {
        audioserver::HostStorage storage(file.string());
        for (const auto& c : cases) {
            EXPECT_TRUE(storage.writeString("LastOutputDeviceUID" + c.written, c.written)) << storage.lastError();
            EXPECT_EQ(storage.readString("LastOutputDeviceUID" + c.written), c.read) << c.written;
            EXPECT_TRUE(storage.writeInt("WarmStart_PPM_" + c.written + "@48000", 7));
        }
    }
    audioserver::HostStorage reopened(file.string());
    for (const auto& c : cases) {
        EXPECT_EQ(reopened.readString("LastOutputDeviceUID" + c.read), c.read) << c.written;
        EXPECT_EQ(reopened.readString("LastOutputDeviceUID" + c.written), c.read) << "the raw key finds it too";
        EXPECT_EQ(reopened.readInt("WarmStart_PPM_" + c.written + "@48000"), 7) << c.written;
    }
}

}  // namespace

namespace {

// Every frame a client plays into QuorraToneRT enters the router's FIFO, as the statistics block
// reports it once the plug-in has opened the default scenario's speakers and published.
TEST_F(PluginHostTest, EveryPlayedFrameEntersThePluginsFifo) {
    loadDefault();
    audioserver::PluginHost host(system_, {folder.plugins(), folder.storage(), true});
    ASSERT_TRUE(host.loadAll().empty());
    const AudioObjectID virtualDevice = host.devices().front()->id();
    const AudioObjectPropertyAddress dOut{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, sizeof virtualDevice, &virtualDevice), 0);

    // The plug-in's control thread runs on real time: keep the simulated steps in pace with it,
    // and wait for conditions rather than for fixed times.
    const auto step = [this](int millis) {
        advance(std::chrono::milliseconds(millis));
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    };
    const auto waitUntil = [&](const std::function<bool()>& condition) {
        for (int i = 0; i < 100 && !condition(); ++i) step(50);
        return condition();
    };
    const auto speakers = system_.realDevice("speakers");
    ASSERT_TRUE(waitUntil([&] { return speakers->ioRunning(); })) << "the plug-in never opened the speakers";

    audioserver::TestSignal markers{audioserver::TestSignal::Kind::Markers, 0, 0, 1, 1, 0.01};
    auto program = audioserver::SignalSource::fromSignal(markers, 48000);
    ASSERT_EQ(program->start(virtualDevice), 0);
    for (int i = 0; i < 10; ++i) step(100);
    program->stop();

    posix::SharedMapping mapping;
    auto* stats = static_cast<const RTDirectStats*>(
        mapping.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize, posix::SharedMapping::Access::ReadOnly));
    ASSERT_NE(stats, nullptr);
    // The counters are published at least once a second. The push count is the producer's own;
    // the FIFO positions restart when the render resets (a new output resets the servo).
    EXPECT_TRUE(waitUntil([&] { return rt::load(stats->virtualPushCount) * 512 == program->framesPlayed(); }))
        << rt::load(stats->virtualPushCount) << " pushes for " << program->framesPlayed() << " frames";
    EXPECT_GT(program->framesPlayed(), 40000u);
    EXPECT_GT(rt::load(stats->fifoWriteFrames), 0u);
    EXPECT_LE(rt::load(stats->fifoWriteFrames), program->framesPlayed());
}

}  // namespace
