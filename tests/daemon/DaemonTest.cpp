// A client process against a real quorra-audiod: properties, listeners, streams, bad frames,
// a client that dies, and who may connect.

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "audioserver/clients/SignalSource.h"
#include "platform/coreaudio/cf/CFBase.h"
#include "platform/coreaudio/cf/CFString.h"
#include "tests/daemon/DaemonFixture.h"

using namespace daemontest;
namespace wire = coreaudio::wire;

namespace {

constexpr AudioObjectPropertyAddress global(AudioObjectPropertySelector s) {
    return {s, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

std::vector<AudioObjectID> deviceList() {
    const auto where = global(kAudioHardwarePropertyDevices);
    std::vector<AudioObjectID> ids(64);
    UInt32 size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, ids.data()) != 0) return {};
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

std::string readString(AudioObjectID object, AudioObjectPropertySelector selector) {
    const auto where = global(selector);
    CFStringRef s = nullptr;
    UInt32 size = sizeof s;
    if (AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &s) != 0 || !s) return {};
    char buffer[256] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(s);
    return buffer;
}

AudioObjectID deviceWithUID(const std::string& uid) {
    for (AudioObjectID id : deviceList())
        if (readString(id, kAudioDevicePropertyDeviceUID) == uid) return id;
    return 0;
}

UInt32 readU32(AudioObjectID object, AudioObjectPropertySelector selector) {
    const auto where = global(selector);
    UInt32 v = 0, size = sizeof v;
    return AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &v) == 0 ? v : 0xFFFFFFFFu;
}

AudioObjectID defaultOutput() { return readU32(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice); }

const std::string kSpeakersUID = "QuorraSim:BuiltInSpeakers";
const std::string kVirtualUID = "6F3A8C21-94D7-4B5E-A0C3-7E19D2B84F56";

// A raw connection, for frames no well-behaved client sends.
struct RawClient {
    explicit RawClient(const std::string& path) : fd(wire::connectTo(path)) {
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() {
        if (fd >= 0) close(fd);
    }
    bool sendRaw(const wire::Header& h, const std::vector<unsigned char>& payload) {
        unsigned char head[wire::kHeaderSize];
        wire::encodeHeader(h, head);
        std::vector<unsigned char> bytes(head, head + wire::kHeaderSize);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The status of the next reply, or nullopt when the server closed the connection.
    std::optional<std::int32_t> replyStatus(std::uint32_t seq) {
        wire::Header h;
        std::vector<unsigned char> payload;
        if (wire::readFrame(fd, h, payload) != wire::ReadResult::Ok) return std::nullopt;
        std::int32_t status = 0;
        wire::Reader r(payload.data(), payload.size());
        if (h.type != wire::Type::Reply || h.seq != seq || !r.i32(status)) return std::nullopt;
        return status;
    }
    int fd;
};

}  // namespace

using DaemonTest = DaemonFixture;

TEST_F(DaemonTest, ListsDevicesAndReadsAndSetsPropertiesOverTheSocket) {
    const auto ids = deviceList();
    ASSERT_GE(ids.size(), 3u) << "the default scenario's sound cards and the plug-in's device";
    const AudioObjectID speakers = deviceWithUID(kSpeakersUID);
    const AudioObjectID virtualDevice = deviceWithUID(kVirtualUID);
    ASSERT_NE(speakers, 0u);
    ASSERT_NE(virtualDevice, 0u);
    EXPECT_EQ(readString(speakers, kAudioObjectPropertyName), "Built-in Speakers");
    EXPECT_EQ(readString(virtualDevice, kAudioObjectPropertyName), "QuorraToneRT");
    EXPECT_EQ(defaultOutput(), speakers);

    const auto rate = global(kAudioDevicePropertyNominalSampleRate);
    EXPECT_TRUE(AudioObjectHasProperty(speakers, &rate));
    Boolean settable = 0;
    ASSERT_EQ(AudioObjectIsPropertySettable(speakers, &rate, &settable), 0);
    EXPECT_TRUE(settable);
    UInt32 size = 0;
    ASSERT_EQ(AudioObjectGetPropertyDataSize(speakers, &rate, 0, nullptr, &size), 0);
    EXPECT_EQ(size, sizeof(Float64));

    const auto where = global(kAudioHardwarePropertyDefaultOutputDevice);
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, sizeof virtualDevice, &virtualDevice), 0);
    EXPECT_EQ(defaultOutput(), virtualDevice);

    // The server's verdicts come back as they are.
    const AudioObjectID nobody = 0xBAD;
    EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, sizeof nobody, &nobody),
              kAudioHardwareBadDeviceError);
    UInt32 value = 0;
    size = sizeof value;
    EXPECT_NE(AudioObjectGetPropertyData(nobody, &rate, 0, nullptr, &size, &value), 0);
    EXPECT_FALSE(AudioObjectHasProperty(nobody, &rate));
    Float64 tooSmall[1];
    size = 4;
    EXPECT_EQ(AudioObjectGetPropertyData(speakers, &rate, 0, nullptr, &size, tooSmall), kAudioHardwareBadPropertySizeError);
}

namespace {
struct Heard {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    std::thread::id thread;
    AudioObjectPropertySelector selector = 0;
};
OSStatus onDefaultChanged(AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses, void* data) {
    auto* h = static_cast<Heard*>(data);
    std::lock_guard lock(h->mutex);
    ++h->calls;
    h->thread = std::this_thread::get_id();
    if (count > 0) h->selector = addresses[0].mSelector;
    h->cv.notify_all();
    return 0;
}
}  // namespace

TEST_F(DaemonTest, ListenersHearChangesOnANotificationThreadUntilRemoved) {
    Heard heard;
    const auto where = global(kAudioHardwarePropertyDefaultOutputDevice);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &where, &onDefaultChanged, &heard), 0);
    const AudioObjectID virtualDevice = deviceWithUID(kVirtualUID);
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, sizeof virtualDevice, &virtualDevice), 0);
    {
        std::unique_lock lock(heard.mutex);
        ASSERT_TRUE(heard.cv.wait_for(lock, std::chrono::seconds(5), [&] { return heard.calls > 0; }));
        EXPECT_NE(heard.thread, std::this_thread::get_id());
        EXPECT_EQ(heard.selector, kAudioHardwarePropertyDefaultOutputDevice);
    }
    ASSERT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &where, &onDefaultChanged, &heard), 0);
    EXPECT_NE(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &where, &onDefaultChanged, &heard), 0)
        << "a listener is removed once";
}

TEST_F(DaemonTest, MalformedAndOversizedFramesAreAnsweredWithErrorsAndOtherClientsKeepBeingServed) {
    RawClient raw(socket_);
    ASSERT_GE(raw.fd, 0);
    // A well-framed request with a short payload: an error reply, and the connection stays usable.
    ASSERT_TRUE(raw.sendRaw({3, wire::kVersion, wire::Type::Has, 11}, {1, 2, 3}));
    EXPECT_EQ(raw.replyStatus(11), kAudioHardwareIllegalOperationError);
    wire::Request has;
    has.type = wire::Type::Has;
    has.object = kAudioObjectSystemObject;
    has.address = global(kAudioHardwarePropertyDevices);
    const auto payload = wire::encodeRequest(has);
    ASSERT_TRUE(raw.sendRaw({static_cast<std::uint32_t>(payload.size()), wire::kVersion, wire::Type::Has, 12}, payload));
    EXPECT_EQ(raw.replyStatus(12), kAudioHardwareNoError);
    ASSERT_TRUE(raw.sendRaw({0, wire::kVersion, static_cast<wire::Type>(999), 13}, {}));
    EXPECT_EQ(raw.replyStatus(13), kAudioHardwareIllegalOperationError);

    // An oversized frame cannot be skipped: an error reply, then that connection ends.
    ASSERT_TRUE(raw.sendRaw({wire::kMaxPayload + 1, wire::kVersion, wire::Type::Set, 14}, {}));
    EXPECT_EQ(raw.replyStatus(14), kAudioHardwareIllegalOperationError);
    EXPECT_FALSE(raw.replyStatus(15).has_value());

    RawClient wrongVersion(socket_);
    ASSERT_TRUE(wrongVersion.sendRaw({0, static_cast<std::uint16_t>(wire::kVersion + 1), wire::Type::Hello, 1}, {}));
    EXPECT_EQ(wrongVersion.replyStatus(1), kAudioHardwareIllegalOperationError);
    EXPECT_FALSE(wrongVersion.replyStatus(2).has_value());

    EXPECT_NE(deviceWithUID(kSpeakersUID), 0u) << "the server stopped answering";
}

namespace {
struct Tone {
    double seconds = 0, peak = 0, frequency = 0;
};
Tone measure(const std::string& wav, std::string& error) {
    Tone t;
    auto source = audioserver::SignalSource::fromWavFile(wav, error);
    if (!source) return t;
    const auto& s = source->stereoFrames();
    std::size_t first = s.size(), last = 0, crossings = 0;
    for (std::size_t f = 0; f < source->frames(); ++f) {
        const float l = s[2 * f];
        t.peak = std::max(t.peak, static_cast<double>(std::fabs(l)));
        if (std::fabs(l) > 1e-3f) {
            first = std::min(first, f);
            last = f;
        }
        if (f > 0 && s[2 * (f - 1)] < 0 && l >= 0) ++crossings;
    }
    if (last > first) {
        t.seconds = static_cast<double>(last - first) / source->rate();
        t.frequency = static_cast<double>(crossings) / t.seconds;
    }
    return t;
}
}  // namespace

TEST_F(DaemonTest, AToneFromAClientReachesTheSoundCardThroughItsStream) {
    const AudioObjectID speakers = deviceWithUID(kSpeakersUID);
    ASSERT_NE(speakers, 0u);
    audioserver::TestSignal tone{audioserver::TestSignal::Kind::Sine, 1000, 0, 10, 0.5, 0.25};
    auto source = audioserver::SignalSource::fromSignal(tone, 48000);
    ASSERT_EQ(source->start(speakers), 0);
    ASSERT_TRUE(eventually([&] { return source->framesPlayed() >= 48000 / 2; }));
    EXPECT_EQ(readU32(speakers, kAudioDevicePropertyDeviceIsRunning), 1u);
    ASSERT_EQ(source->stop(), 0);
    const auto played = source->framesPlayed();
    ASSERT_EQ(stopDaemon(), 0);

    std::string error;
    const Tone t = measure((root_ / "capture" / "speakers.wav").string(), error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_NEAR(t.peak, 0.5, 0.01);
    EXPECT_NEAR(t.frequency, 1000, 20);
    // The client renders at most a few cycles ahead of what the card played.
    EXPECT_NEAR(t.seconds, static_cast<double>(played) / 48000, 4 * 512 / 48000.0 + 0.01);
}

TEST_F(DaemonTest, AClientKilledMidStreamHasItsStreamRemovedAndOthersAreStillServed) {
    const AudioObjectID speakers = deviceWithUID(kSpeakersUID);
    ASSERT_NE(speakers, 0u);
    const pid_t player = spawn({QUORRA_PLAY_BIN, "--device", kSpeakersUID, "--tone", "440", "--seconds", "60"},
                               {"QUORRA_AUDIOD_SOCKET=" + socket_});
    ASSERT_GT(player, 0);
    EXPECT_TRUE(eventually([&] { return readU32(speakers, kAudioDevicePropertyDeviceIsRunning) == 1; }));
    kill(player, SIGKILL);
    int status = 0;
    waitpid(player, &status, 0);
    EXPECT_TRUE(eventually([&] { return readU32(speakers, kAudioDevicePropertyDeviceIsRunning) == 0; }))
        << "the dead client's stream still runs the device";
    EXPECT_NE(deviceWithUID(kSpeakersUID), 0u) << "the server stopped answering";

    // And a new stream still plays.
    audioserver::TestSignal tone{audioserver::TestSignal::Kind::Sine, 500, 0, 10, 0.25, 0.25};
    auto source = audioserver::SignalSource::fromSignal(tone, 48000);
    ASSERT_EQ(source->start(speakers), 0);
    EXPECT_TRUE(eventually([&] { return source->framesPlayed() >= 4096; }));
    EXPECT_EQ(source->stop(), 0);
}

TEST_F(DaemonTest, TheSocketIsPrivateAndOtherUsersAreRefused) {
    struct stat st{};
    ASSERT_EQ(stat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(socket_).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";

    // Open the path to everyone so that only the server's own check stands in the way.
    chmod(fs::path(socket_).parent_path().c_str(), 0755);
    chmod(root_.c_str(), 0755);
    chmod((root_ / "run").c_str(), 0755);
    chmod(socket_.c_str(), 0666);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        const int fd = wire::connectTo(socket_);
        if (fd < 0) _exit(11);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        unsigned char head[wire::kHeaderSize];
        wire::encodeHeader({8, wire::kVersion, wire::Type::Hello, 1}, head);
        const unsigned char pid[8] = {};
        (void)!::send(fd, head, sizeof head, MSG_NOSIGNAL);
        (void)!::send(fd, pid, sizeof pid, MSG_NOSIGNAL);
        unsigned char reply[wire::kHeaderSize];
        _exit(recv(fd, reply, sizeof reply, 0) > 0 ? 12 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: could not become or connect as the other user; 12: it was answered";
    EXPECT_NE(deviceWithUID(kSpeakersUID), 0u) << "the server stopped answering";
}
