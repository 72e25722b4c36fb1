// A client process against a real quorra-audiod: properties, listeners, streams, bad frames,
// a hostile stream ring, a client that dies, a server that goes and comes back, and who may
// connect.

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "audioserver/clients/SignalSource.h"
#include "audioserver/daemon/Server.h"
#include "platform/coreaudio/cf/CFBase.h"
#include "platform/coreaudio/cf/CFString.h"
#include "platform/coreaudio/remote/StreamRing.h"
#include "tests/daemon/DaemonFixture.h"

using namespace daemontest;
namespace wire = coreaudio::wire;

namespace {

constexpr AudioObjectPropertyAddress global(AudioObjectPropertySelector s) {
    return {s, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Offers room for 64 ids and shrinks the list to the byte count the call hands back: 12 bytes
// become 3 ids. A failed read gives an empty list, which makes deviceWithUID() return 0.
std::vector<AudioObjectID> deviceList() {
    const auto where = global(kAudioHardwarePropertyDevices);
    std::vector<AudioObjectID> ids(64);
    UInt32 size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, ids.data()) != 0) return {};
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

// Empty when the read fails or yields no string. The caller owns the string a property read
// returns, hence the release after its text is copied out.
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

// Asks the server for the device list and then for the UID of one device after another until one
// matches. 0 means no match or no answer, which is why many tests end with this lookup to see that
// the server still serves this process.
AudioObjectID deviceWithUID(const std::string& uid) {
    for (AudioObjectID id : deviceList())
        if (readString(id, kAudioDevicePropertyDeviceUID) == uid) return id;
    return 0;
}

// A failed read gives 0xFFFFFFFF, which is neither 0 nor 1, so a wait for a running flag cannot
// succeed because the server is gone.
UInt32 readU32(AudioObjectID object, AudioObjectPropertySelector selector) {
    const auto where = global(selector);
    UInt32 v = 0, size = sizeof v;
    return AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &v) == 0 ? v : 0xFFFFFFFFu;
}

const std::string kSpeakersUID = "QuorraSim:BuiltInSpeakers";
const std::string kVirtualUID = "6F3A8C21-94D7-4B5E-A0C3-7E19D2B84F56";

// A raw connection, for frames no well-behaved client sends.
struct RawClient {
    // The receive timeout of 5 seconds turns a silent server into a failed read instead of a hung
    // test. The connection may have failed, leaving a negative descriptor.
    explicit RawClient(const std::string& path) : fd(wire::connectTo(path)) {
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() {
        if (fd >= 0) close(fd);
    }
    // Header and payload are passed separately and not checked against each other, so a test can
    // announce a length it does not send. MSG_NOSIGNAL makes a write to a closed connection return
    // an error; without it SIGPIPE would end the test process.
    bool sendRaw(const wire::Header& h, const std::vector<unsigned char>& payload) {
        unsigned char head[wire::kHeaderSize];
        wire::encodeHeader(h, head);
        std::vector<unsigned char> bytes(head, head + wire::kHeaderSize);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The well-formed counterpart of sendRaw(): the header's length is taken from the encoded
    // payload.
    bool request(wire::Request q, std::uint32_t seq) {
        const auto payload = wire::encodeRequest(q);
        return sendRaw({static_cast<std::uint32_t>(payload.size()), wire::kVersion, q.type, seq}, payload);
    }
    struct Answer {
        std::int32_t status = 0;
        std::vector<unsigned char> body;
        // Descriptors that came with the reply, -1 where there was none. Nothing here closes them;
        // whoever takes the answer owns them.
        int fds[wire::kMaxPassedFds] = {-1, -1};
    };
    // Gives nullopt when no whole frame arrives (closed connection, timeout), when the frame is
    // not a reply, when it carries another sequence number, or when it is too short for a status.
    std::optional<Answer> answer(std::uint32_t seq) {
        wire::Header h;
        std::vector<unsigned char> payload;
        Answer a;
        if (wire::readFrame(fd, h, payload, a.fds) != wire::ReadResult::Ok) return std::nullopt;
        wire::Reader r(payload.data(), payload.size());
        if (h.type != wire::Type::Reply || h.seq != seq || !r.i32(a.status)) return std::nullopt;
        // The payload starts with the 4-byte status just read; the body is what follows it.
        a.body.assign(payload.begin() + 4, payload.end());
        return a;
    }
    // The status of the next reply, or nullopt when the server closed the connection.
    std::optional<std::int32_t> replyStatus(std::uint32_t seq) {
        const auto a = answer(seq);
        return a ? std::optional(a->status) : std::nullopt;
    }
    int fd;
};

}  // namespace

using DaemonTest = DaemonFixture;

// Exercises the property calls through the remote backend: lookups, a change of the default output
// read back from the server, then requests that must fail with the server's own error codes.
TEST_F(DaemonTest, ListsDevicesAndReadsAndSetsPropertiesOverTheSocket) {
    const auto ids = deviceList();
    ASSERT_GE(ids.size(), 3u) << "the default scenario's sound cards and the plug-in's device";
    const AudioObjectID speakers = deviceWithUID(kSpeakersUID);
    const AudioObjectID virtualDevice = deviceWithUID(kVirtualUID);
    ASSERT_NE(speakers, 0u);
    ASSERT_NE(virtualDevice, 0u);
    EXPECT_EQ(readString(speakers, kAudioObjectPropertyName), "Built-in Speakers");
    EXPECT_EQ(readString(virtualDevice, kAudioObjectPropertyName), "QuorraToneRT");
    // The starting point for the change below: a fresh storage folder holds no earlier choice, so
    // the scenario's default applies.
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
    // Half of the 8 bytes a Float64 needs, so the read has to be turned down for its size.
    size = 4;
    EXPECT_EQ(AudioObjectGetPropertyData(speakers, &rate, 0, nullptr, &size, tooSmall), kAudioHardwareBadPropertySizeError);
}

namespace {
// Filled by the listener on its notification thread and read by the test thread, both under the
// mutex.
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
    // Notified with the mutex still held: the waiting test cannot go on, and later destroy this
    // object, before the notification is done.
    h->cv.notify_all();
    return 0;
}
}  // namespace

// Registers one listener, changes the default output and checks which thread the notice came in
// on. Removing the listener twice shows that the first removal really took it off.
TEST_F(DaemonTest, ListenersHearChangesOnANotificationThreadUntilRemoved) {
    Heard heard;
    const auto where = global(kAudioHardwarePropertyDefaultOutputDevice);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &where, &onDefaultChanged, &heard), 0);
    const AudioObjectID virtualDevice = deviceWithUID(kVirtualUID);
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, sizeof virtualDevice, &virtualDevice), 0);
    {
        // The block lets go of the mutex before the listener is removed, so a callback still on
        // its way can take it and finish.
        std::unique_lock lock(heard.mutex);
        // Testing the call count also covers a notice that arrived before the wait began.
        ASSERT_TRUE(heard.cv.wait_for(lock, std::chrono::seconds(5), [&] { return heard.calls > 0; }));
        EXPECT_NE(heard.thread, std::this_thread::get_id());
        EXPECT_EQ(heard.selector, kAudioHardwarePropertyDefaultOutputDevice);
    }
    ASSERT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &where, &onDefaultChanged, &heard), 0);
    EXPECT_NE(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &where, &onDefaultChanged, &heard), 0)
        << "a listener is removed once";
}

// Sends bad frames in growing severity. Where the announced length matches what was sent, the
// server can find the start of the next frame and the connection goes on; after an oversized
// length or a foreign version it ends.
TEST_F(DaemonTest, MalformedAndOversizedFramesAreAnsweredWithErrorsAndOtherClientsKeepBeingServed) {
    RawClient raw(socket_);
    ASSERT_GE(raw.fd, 0);
    // A well-framed request with a short payload: an error reply, and the connection stays usable.
    ASSERT_TRUE(raw.sendRaw({3, wire::kVersion, wire::Type::Has, 11}, {1, 2, 3}));
    EXPECT_EQ(raw.replyStatus(11), kAudioHardwareIllegalOperationError);
    // A proper request on the same connection, to show that the bad one before it did not put the
    // stream of frames out of step.
    wire::Request has;
    has.type = wire::Type::Has;
    has.object = kAudioObjectSystemObject;
    has.address = global(kAudioHardwarePropertyDevices);
    const auto payload = wire::encodeRequest(has);
    ASSERT_TRUE(raw.sendRaw({static_cast<std::uint32_t>(payload.size()), wire::kVersion, wire::Type::Has, 12}, payload));
    EXPECT_EQ(raw.replyStatus(12), kAudioHardwareNoError);
    // Type 999 is no request the protocol knows. With an empty payload the framing itself is
    // sound, so an error reply is enough.
    ASSERT_TRUE(raw.sendRaw({0, wire::kVersion, static_cast<wire::Type>(999), 13}, {}));
    EXPECT_EQ(raw.replyStatus(13), kAudioHardwareIllegalOperationError);

    // An oversized frame cannot be skipped: an error reply, then that connection ends.
    ASSERT_TRUE(raw.sendRaw({wire::kMaxPayload + 1, wire::kVersion, wire::Type::Set, 14}, {}));
    EXPECT_EQ(raw.replyStatus(14), kAudioHardwareIllegalOperationError);
    // Nothing was sent with number 15; the read must come back without a reply because the server
    // ended the connection after its error.
    EXPECT_FALSE(raw.replyStatus(15).has_value());

    // Needs a connection of its own, since the raw one above has just been ended.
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
// Measures the left channel of a recording. The length runs from the first to the last frame
// louder than 0.001, so silence before and after the tone is left out. Without a readable file the
// figures stay 0, and the caller looks at the error text.
Tone measure(const std::string& wav, std::string& error) {
    Tone t;
    auto source = audioserver::SignalSource::fromWavFile(wav, error);
    if (!source) return t;
    const auto& s = source->stereoFrames();
    // Starting at the sample count, beyond the last frame, lets the first loud frame win the
    // minimum. If no frame is loud, last stays below first and the division further down is
    // skipped.
    std::size_t first = s.size(), last = 0, crossings = 0;
    for (std::size_t f = 0; f < source->frames(); ++f) {
        const float l = s[2 * f];
        t.peak = std::max(t.peak, static_cast<double>(std::fabs(l)));
        if (std::fabs(l) > 1e-3f) {
            first = std::min(first, f);
            last = f;
        }
        // Counts upward zero crossings, one per period of a sine. A sample of exactly 0 is not
        // counted twice: -0.1, 0, 0.1 counts at the 0, and the next step no longer starts below
        // zero.
        if (f > 0 && s[2 * (f - 1)] < 0 && l >= 0) ++crossings;
    }
    if (last > first) {
        t.seconds = static_cast<double>(last - first) / source->rate();
        // For example 500 crossings in 0.5 seconds give 1000 Hz.
        t.frequency = static_cast<double>(crossings) / t.seconds;
    }
    return t;
}
}  // namespace

// Plays from this process through the socket and then judges the file the daemon captured for the
// speakers, so the whole path from client stream to card is covered.
TEST_F(DaemonTest, AToneFromAClientReachesTheSoundCardThroughItsStream) {
    const AudioObjectID speakers = deviceWithUID(kSpeakersUID);
    ASSERT_NE(speakers, 0u);
    audioserver::TestSignal tone{audioserver::TestSignal::Kind::Sine, 1000, 0, 10, 0.5, 0.25};
    auto source = audioserver::SignalSource::fromSignal(tone, 48000);
    ASSERT_EQ(source->start(speakers), 0);
    // 24000 frames at 48 kHz, which is half a second of tone.
    ASSERT_TRUE(eventually([&] { return source->framesPlayed() >= 48000 / 2; }));
    EXPECT_EQ(readU32(speakers, kAudioDevicePropertyDeviceIsRunning), 1u);
    ASSERT_EQ(source->stop(), 0);
    // Read after the stop, so the number is final when it is compared with the length of the
    // recording.
    const auto played = source->framesPlayed();
    // The daemon has to be gone before its capture file is read, so that nothing is still being
    // written to it. This also clears the stored pid, so TearDown does not stop it again.
    ASSERT_EQ(stopDaemon(), 0);

    std::string error;
    const Tone t = measure((root_ / "capture" / "speakers.wav").string(), error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_NEAR(t.peak, 0.5, 0.01);
    // Over half a second one crossing more or less shifts the result by 2 Hz, well inside the 20
    // allowed. The length below may differ by four cycles of 512 frames plus 10 ms, about 53 ms.
    EXPECT_NEAR(t.frequency, 1000, 20);
    // The client renders at most a few cycles ahead of what the card played.
    EXPECT_NEAR(t.seconds, static_cast<double>(played) / 48000, 4 * 512 / 48000.0 + 0.01);
}

// The player runs as a separate process because it has to die without any chance to stop its own
// stream; the clean-up is left to the server.
TEST_F(DaemonTest, AClientKilledMidStreamHasItsStreamRemovedAndOthersAreStillServed) {
    const AudioObjectID speakers = deviceWithUID(kSpeakersUID);
    ASSERT_NE(speakers, 0u);
    const pid_t player = spawn({QUORRA_PLAY_BIN, "--device", kSpeakersUID, "--tone", "440", "--seconds", "60"},
                               {"QUORRA_AUDIOD_SOCKET=" + socket_});
    ASSERT_GT(player, 0);
    // Waits until the stream really runs the device. Killing the player earlier would leave
    // nothing to clean up, and the wait for 0 would pass at once.
    EXPECT_TRUE(eventually([&] { return readU32(speakers, kAudioDevicePropertyDeviceIsRunning) == 1; }));
    kill(player, SIGKILL);
    int status = 0;
    // Collects the killed child so that it does not linger as a zombie.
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

// Checks two barriers one by one: the file permissions, then the server's own check of who
// connects. The second part opens the permissions on purpose and connects from a child process
// under another user id, which only root can arrange.
TEST_F(DaemonTest, TheSocketIsPrivateAndOtherUsersAreRefused) {
    struct stat st{};
    ASSERT_EQ(stat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(socket_).parent_path().c_str(), &st), 0);
    // No permission bit for group or others on the socket's folder; the owner's bits are left
    // open.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";

    // Open the path to everyone so that only the server's own check stands in the way.
    chmod(fs::path(socket_).parent_path().c_str(), 0755);
    chmod(root_.c_str(), 0755);
    chmod((root_ / "run").c_str(), 0755);
    chmod(socket_.c_str(), 0666);
    // The child leaves through _exit on every path, so it never returns into the test and its
    // TearDown, which would stop the parent's daemon.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        const int fd = wire::connectTo(socket_);
        if (fd < 0) _exit(11);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        unsigned char head[wire::kHeaderSize];
        // The header announces 8 bytes and 8 follow, so the hello is complete and a missing answer
        // cannot be put down to a half-sent frame.
        wire::encodeHeader({8, wire::kVersion, wire::Type::Hello, 1}, head);
        const unsigned char pid[8] = {};
        (void)!::send(fd, head, sizeof head, MSG_NOSIGNAL);
        (void)!::send(fd, pid, sizeof pid, MSG_NOSIGNAL);
        unsigned char reply[wire::kHeaderSize];
        // A single received byte counts as being answered and gives 12. A closed connection, an
        // error or the 5 second timeout gives 0, the result the parent expects.
        _exit(recv(fd, reply, sizeof reply, 0) > 0 ? 12 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: could not become or connect as the other user; 12: it was answered";
    EXPECT_NE(deviceWithUID(kSpeakersUID), 0u) << "the server stopped answering";
}

namespace {
// A stream of a raw client whose ring the client then writes as it likes.
struct HostileStream {
    void* ring = nullptr;
    // Kept open after the mapping is made, because two of the cases truncate the ring through it.
    int ringFd = -1;
    int wakeFd = -1;
    std::uint64_t id = 0;
    // Releases the mapping and both descriptors at the end of each case, also when an assertion
    // leaves the test early.
    ~HostileStream() {
        if (ring) munmap(ring, wire::kRingBytes);
        if (ringFd >= 0) close(ringFd);
        if (wakeFd >= 0) close(wakeFd);
    }
};
}  // namespace

// Gets a real stream over a raw connection, damages the shared memory behind it and starts it, so
// the server's IO runs over memory the client controls. One connection serves the cases in turn,
// with the sequence number counting on from request to reply.
TEST_F(DaemonTest, AClientCannotBringTheServerDownThroughItsStreamRing) {
    const AudioObjectID speakers = deviceWithUID(kSpeakersUID);
    ASSERT_NE(speakers, 0u);
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing and get the
        // stream passed in.
        void (*spoil)(HostileStream&);
    };
    const Case cases[] = {
        {"garbage over the whole header",
         [](HostileStream& s) { std::memset(s.ring, 0xA5, wire::kRingDataOffset); }},
        {"positions far outside the ring",
         [](HostileStream& s) {
             auto* h = wire::ringHeader(s.ring);
             // The write position becomes 2^64 - 8 and the read position 2^62, so the difference
             // between them is far larger than any ring. The truncating cases below aim at
             // something else: touching a mapped page beyond the end of its file raises SIGBUS.
             wire::ringStore(h->writeFrames, ~std::uint64_t{0} - 7);
             wire::ringStore(h->readFrames, std::uint64_t{1} << 62);
         }},
        {"the ring truncated to nothing", [](HostileStream& s) { (void)!ftruncate(s.ringFd, 0); }},
        {"the ring truncated to its header",
         [](HostileStream& s) { (void)!ftruncate(s.ringFd, static_cast<off_t>(wire::kRingDataOffset)); }},
    };
    RawClient raw(socket_);
    ASSERT_GE(raw.fd, 0);
    std::uint32_t seq = 1;
    // The connection introduces itself once; the streams of the cases are created after that.
    wire::Request hello;
    hello.type = wire::Type::Hello;
    ASSERT_TRUE(raw.request(hello, seq));
    ASSERT_TRUE(raw.answer(seq++).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostileStream s;
        wire::Request create;
        create.type = wire::Type::CreateStream;
        create.object = speakers;
        ASSERT_TRUE(raw.request(create, seq));
        auto created = raw.answer(seq++);
        ASSERT_TRUE(created.has_value());
        ASSERT_EQ(created->status, 0);
        // Both descriptors move into the stream object at once, so they are closed even if a later
        // assertion fails.
        s.ringFd = created->fds[0];
        s.wakeFd = created->fds[1];
        // The body of the reply begins with the 64-bit stream id that the start and destroy
        // requests have to name.
        wire::Reader r(created->body.data(), created->body.size());
        ASSERT_TRUE(r.u64(s.id));
        ASSERT_GE(s.ringFd, 0);
        s.ring = mmap(nullptr, wire::kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, s.ringFd, 0);
        ASSERT_NE(s.ring, MAP_FAILED);
        // Done before the start, so that the first cycle already meets the damaged ring.
        c.spoil(s);

        wire::Request start;
        start.type = wire::Type::StartStream;
        start.id = s.id;
        ASSERT_TRUE(raw.request(start, seq));
        const auto started = raw.answer(seq++);
        ASSERT_TRUE(started.has_value());
        EXPECT_EQ(started->status, 0);
        // Long enough for the device's IO thread to run many cycles over the spoiled ring.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        // Does not block: 0 means the daemon is still running, its pid means that it died and has
        // now been reaped.
        const pid_t gone = waitpid(pid_, &status, WNOHANG);
        // After reaping, the pid no longer belongs to the daemon and TearDown must not signal it.
        if (gone == pid_) pid_ = -1;
        ASSERT_EQ(gone, 0) << "the server died: " << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exit");
        // A damaged ring does not end the stream: the device must still be running on its behalf.
        EXPECT_EQ(readU32(speakers, kAudioDevicePropertyDeviceIsRunning), 1u);

        // Removes the stream before the next case, so that the running flag checked there belongs
        // to the new stream. Here an answer is enough; its status is not looked at.
        wire::Request destroy;
        destroy.type = wire::Type::DestroyStream;
        destroy.id = s.id;
        ASSERT_TRUE(raw.request(destroy, seq));
        EXPECT_TRUE(raw.answer(seq++).has_value());
    }
    EXPECT_NE(deviceWithUID(kSpeakersUID), 0u) << "the server stopped answering";
}

namespace {
// The notices a listener heard, by selector.
struct Notices {
    std::mutex mutex;
    std::map<AudioObjectPropertySelector, int> heard;
    int count(AudioObjectPropertySelector selector) {
        std::lock_guard lock(mutex);
        // Looking up a selector that was not heard adds it with 0, so the method cannot be const
        // and takes the lock even to read.
        return heard[selector];
    }
};
OSStatus countNotices(AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses, void* data) {
    auto* n = static_cast<Notices*>(data);
    std::lock_guard lock(n->mutex);
    // One notice may carry several addresses; each counts for its own selector.
    for (UInt32 i = 0; i < count; ++i) ++n->heard[addresses[i].mSelector];
    return 0;
}
// Leaves the buffers as it gets them. The test needs streams that can be started, not their sound.
OSStatus playSilence(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                     const AudioTimeStamp*, void*) {
    return 0;
}
}  // namespace

// Takes the daemon away twice, once by SIGTERM and once by SIGKILL, while the same client keeps
// its listeners and a started stream. In each round the listeners must hear the loss and the
// return, calls in between must fail at once with the not-running status, and the old stream must
// stay dead on the new server.
TEST_F(DaemonTest, AClientHearsItsServerGoAndComeBackAndListensAgainByItself) {
    const AudioObjectID speakers = deviceWithUID(kSpeakersUID);
    const AudioObjectID virtualDevice = deviceWithUID(kVirtualUID);
    ASSERT_NE(speakers, 0u);
    ASSERT_NE(virtualDevice, 0u);
    // Notices of the system object and of the speakers are counted apart, and both outlive the
    // rounds.
    Notices system, device;
    const auto devices = global(kAudioHardwarePropertyDevices);
    const auto defaultOut = global(kAudioHardwarePropertyDefaultOutputDevice);
    const auto alive = global(kAudioDevicePropertyDeviceIsAlive);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, &countNotices, &system), 0);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &defaultOut, &countNotices, &system), 0);
    ASSERT_EQ(AudioObjectAddPropertyListener(speakers, &alive, &countNotices, &device), 0);
    struct Counts {
        int devices, defaultOut, alive;
        // True only when all three counts have grown, so one notice arriving early does not end a
        // wait.
        bool below(const Counts& o) const { return devices < o.devices && defaultOut < o.defaultOut && alive < o.alive; }
    };
    const auto counts = [&] {
        return Counts{system.count(devices.mSelector), system.count(defaultOut.mSelector), device.count(alive.mSelector)};
    };

    // A clean stop (as when the plug-in is installed) and a crash look the same to the client.
    for (const int stopSignal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(stopSignal));
        AudioDeviceIOProcID stale = nullptr;
        ASSERT_EQ(AudioDeviceCreateIOProcID(speakers, &playSilence, nullptr, &stale), 0);
        ASSERT_EQ(AudioDeviceStart(speakers, stale), 0);

        // Taken before the signal is sent, so that notices arriving right after it are counted as
        // new.
        const Counts before = counts();
        kill(pid_, stopSignal);
        waitpid(pid_, nullptr, 0);
        // The daemon has been reaped here; without this, TearDown would signal a pid that is no
        // longer its own if the test ended early.
        pid_ = -1;
        EXPECT_TRUE(eventually([&] { return before.below(counts()); })) << "the listeners did not hear the devices go";
        UInt32 size = 0;
        EXPECT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devices, 0, nullptr, &size),
                  kAudioHardwareNotRunningError);
        EXPECT_EQ(AudioDeviceStart(speakers, stale), kAudioHardwareNotRunningError);

        // Taken while no server is running, so that the notices of the return show as an increase
        // over it.
        const Counts gone = counts();
        startDaemon();
        // No call until the client is back by itself.
        EXPECT_TRUE(eventually([&] { return gone.below(counts()); }, std::chrono::milliseconds(10000)))
            << "the listeners did not hear the devices come back";
        // The id has to be the same as before the restart, because the listener on the speakers
        // and the calls below go on using it.
        EXPECT_EQ(deviceWithUID(kSpeakersUID), speakers);

        // The old stream died with its server. A new one gets the id the old one had on the old
        // server, and starting the old one must not start it.
        AudioDeviceIOProcID fresh = nullptr;
        ASSERT_EQ(AudioDeviceCreateIOProcID(speakers, &playSilence, nullptr, &fresh), 0);
        EXPECT_EQ(AudioDeviceStart(speakers, stale), kAudioHardwareNotRunningError);
        // Starting the old stream must fail and also have no effect: the device would be running
        // if the request had reached the new stream by its id.
        EXPECT_EQ(readU32(speakers, kAudioDevicePropertyDeviceIsRunning), 0u);
        // Stopping and destroying a stream whose server is gone still succeeds, so a client's
        // normal clean-up works after a restart.
        EXPECT_EQ(AudioDeviceStop(speakers, stale), 0);
        EXPECT_EQ(AudioDeviceDestroyIOProcID(speakers, stale), 0);
        EXPECT_EQ(AudioDeviceDestroyIOProcID(speakers, fresh), 0);

        // The listeners are registered on the new server: its own notices reach them.
        const int heard = system.count(defaultOut.mSelector);
        // Between the real cards: the server keeps its default output across restarts, and with
        // the virtual device as the default the plug-in would play on the speakers.
        const AudioObjectID usb = deviceWithUID("QuorraSim:USBInterface4x4");
        // Picks the card that is not the default now, so that the set is a real change. In the
        // first round the default goes from the speakers to the USB card; the second server starts
        // with that choice, so it goes back to the speakers.
        const AudioObjectID other = defaultOutput() == usb ? speakers : usb;
        ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &defaultOut, 0, nullptr, sizeof other, &other), 0);
        EXPECT_TRUE(eventually([&] { return system.count(defaultOut.mSelector) > heard; }))
            << "the new server's notice did not reach the listener";
    }
    // The two counters are local to this test, so the listeners pointing at them have to go before
    // it returns.
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, &countNotices, &system);
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &defaultOut, &countNotices, &system);
    AudioObjectRemovePropertyListener(speakers, &alive, &countNotices, &device);
}

// The user's default output outlives the server, as on a real audio server: a restart (and a
// crash after the choice was written) comes back with it; a device that is gone is not forced.
TEST_F(DaemonTest, TheDefaultOutputTheUserLeftOutlivesARestart) {
    const AudioObjectID usb = deviceWithUID("QuorraSim:USBInterface4x4");
    ASSERT_NE(usb, 0u);
    AudioObjectID device = usb;
    const auto where = global(kAudioHardwarePropertyDefaultOutputDevice);
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, sizeof device, &device), 0);
    const fs::path kept = root_ / "storage" / "default-output";
    // Waits until the choice is in the file. A server killed before writing it would have nothing
    // to restore.
    ASSERT_TRUE(eventually([&] { return readText(kept) == "QuorraSim:USBInterface4x4\n"; })) << readText(kept);
    for (const int stopSignal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(stopSignal));
        kill(pid_, stopSignal);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        startDaemon();
        // Polled, because the client needs a moment to attach to the new server; until then the
        // read gives 0, which is not the USB card.
        EXPECT_TRUE(eventually([&] { return defaultOutput() == usb; })) << "the default is " << defaultOutput();
    }
    // A stored device that no longer exists leaves the scenario's own default. Written while the
    // server is stopped: a server just started stores what it restored, and would write over it.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // The truncation replaces the whole file, so the unknown UID is all the next server finds.
    std::ofstream(kept, std::ios::trunc) << "QuorraSim:NoSuchCard\n";
    startDaemon();
    EXPECT_TRUE(eventually([&] { return defaultOutput() == deviceWithUID(kSpeakersUID); }))
        << "the default is " << defaultOutput();
}

// Starts each tool against a live server, waits for the line that shows it is at work, kills the
// server and then judges how the tool ended: by itself, with the given exit status and the given
// message in its output.
TEST_F(DaemonTest, ToolsRunningWhenTheServerGoesAwayExitNonZeroWithAMessage) {
    struct Case {
        std::vector<std::string> argv;
        const char* ready;  // what the tool prints once it runs
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{QUORRA_PLAY_BIN, "--device", kSpeakersUID, "--tone", "440", "--seconds", "60"}, "playing into", 3,
         "quorra-play: the audio server went away after"},
        {{QUORRA_DEVICES_BIN, "watch", "60"}, "watching device notices", 3, "quorra-devices: the audio server went away"},
    };
    // Gives each tool an output file of its own. spawn() appends, so with a shared file the text
    // of one tool could satisfy the checks of the next.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.front());
        // The first case uses the daemon from SetUp; the one after it finds the pid cleared by the
        // kill and needs a new daemon.
        if (pid_ <= 0) startDaemon();
        const fs::path output = root_ / ("tool" + std::to_string(run++) + ".out");
        const pid_t tool = spawn(c.argv, {"QUORRA_AUDIOD_SOCKET=" + socket_}, output.string());
        ASSERT_GT(tool, 0);
        // Without this wait the server could vanish before the tool has connected, and a failed
        // start would be tested instead.
        EXPECT_TRUE(eventually([&] { return readText(output).find(c.ready) != std::string::npos; }));
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        int status = 0;
        // The default limit is 5 seconds. The tools were asked to run for 60, so an end within the
        // limit comes from losing the server and not from running out of time.
        const bool ended = eventually([&] { return waitpid(tool, &status, WNOHANG) == tool; });
        // A tool that hangs is killed and reaped here, so it does not outlive the test.
        if (!ended) {
            kill(tool, SIGKILL);
            waitpid(tool, &status, 0);
        }
        EXPECT_TRUE(ended) << "still running after its server went away";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << readText(output);
        EXPECT_NE(readText(output).find(c.message), std::string::npos) << readText(output);
    }
    // Leaves a running daemon for TearDown, which then checks that it stops with exit status 0.
    startDaemon();
}

// Fills the server up to its limit, checks the refusal as a raw connection and a full backend see
// it, then frees one place and takes it again. The log is read at the end, after the daemon has
// stopped.
TEST_F(DaemonTest, ClientsBeyondTheLimitAreRefusedWithAStatusAndALogLine) {
    ASSERT_NE(deviceWithUID(kSpeakersUID), 0u);  // this process is one client
    // The status the server answers a hello with; -1 without an answer.
    const auto hello = [](RawClient& c) {
        wire::Request q;
        q.type = wire::Type::Hello;
        c.request(q, 0);  // a refused client may find the connection closed already
        // The request above and this read both use number 0, as a reply with any other number
        // would count as no answer.
        return c.replyStatus(0).value_or(-1);
    };
    // Holding the clients here keeps their connections open; destroying one gives its place back.
    std::vector<std::unique_ptr<RawClient>> clients;
    // Starts at 1 because the fixture's own backend already holds a place. The loop adds
    // kMaxClients - 1 connections, which brings the total exactly to the limit.
    for (std::size_t i = 1; i < audioserver::Server::kMaxClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(socket_));
        ASSERT_EQ(hello(*clients.back()), 0) << "client " << i + 1;
    }
    RawClient refused(socket_);
    EXPECT_EQ(hello(refused), kAudioHardwareNotReadyError);
    // A second backend in this process counts as one more client. Its refusal shows up as the
    // status of the first property call.
    coreaudio::RemoteBackend another(socket_);
    UInt32 size = 0;
    EXPECT_EQ(another.getPropertyDataSize(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices), 0, nullptr, size),
              kAudioHardwareNotReadyError);
    EXPECT_NE(deviceWithUID(kSpeakersUID), 0u) << "a client already connected is no longer served";

    // A place that frees up can be taken again.
    clients.pop_back();
    // Retried because the server may take a moment to see that the connection was closed. The
    // client of each attempt is destroyed when the attempt ends, so failed tries do not pile up.
    EXPECT_TRUE(eventually([&] {
        RawClient next(socket_);
        return hello(next) == 0;
    }));
    ASSERT_EQ(stopDaemon(), 0);
    // The raw clients live in the test process, so the refused one is logged with this process's
    // own pid.
    const std::string line = "refused a client (pid " + std::to_string(getpid()) + "): " +
                             std::to_string(audioserver::Server::kMaxClients) + " clients are connected already";
    EXPECT_NE(readText(daemonLog()).find(line), std::string::npos) << readText(daemonLog());
}
