/*
 * Forwards audio-object calls to a server process over a socket and runs the client's IO procs in
 * this process, passing their audio through shared-memory rings. A call sends one request and
 * sleeps until the reader thread delivers the matching reply; the same reader queues events, which
 * the notifier thread turns into listener callbacks. Each successful connection raises
 * generation_, and calls on a stream name the generation it was made on, so its id never reaches a
 * later server. Locks nest in the order streamMutex_, callMutex_, connMutex_, listenMutex_, and
 * listener callbacks run with none of them held by the notifier.
 */
#include "platform/coreaudio/remote/RemoteBackend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/clock/Clock.h"
#include "platform/coreaudio/Selectors.h"
#include "platform/coreaudio/Status.h"
#include "platform/coreaudio/cf/CFString.h"
#include "platform/coreaudio/remote/Socket.h"
#include "platform/coreaudio/remote/StreamRing.h"

namespace coreaudio {

using namespace std::chrono_literals;

namespace {

// Past this wait, call() shuts the connection down.
constexpr auto kReplyTimeout = 5s;
constexpr auto kReconnectInterval = 250ms;
// When the queue is full the oldest event is dropped for the new one.
constexpr std::size_t kMaxQueuedEvents = 4096;
constexpr std::uint32_t kCyclesAhead = 3;  // how much audio a stream keeps in its ring

std::optional<std::uint64_t> readU64(const std::vector<unsigned char>& body, std::size_t at = 0) {
    // Both uses of the offset are clamped: at 8 in a 4-byte body leaves a reader over 0 bytes, and
    // the result is empty.
    wire::Reader r(body.data() + std::min(at, body.size()), body.size() - std::min(at, body.size()));
    std::uint64_t v = 0;
    if (!r.u64(v)) return std::nullopt;
    return v;
}

}  // namespace

// One registered IO proc with its ring and its thread. The object's address serves as the
// AudioDeviceIOProcID, so it must stay in place for as long as it is registered.
struct RemoteBackend::Stream {
    AudioObjectID device = 0;
    AudioDeviceIOProc proc = nullptr;
    void* clientData = nullptr;
    std::uint64_t id = 0;
    std::uint64_t generation = 0;  // the connection the stream was created on
    int fd = -1;
    void* ring = nullptr;
    int wakeFd = -1;  // the server sends a byte after every cycle; hangs up when it goes
    int stopFd = -1;  // wakes the pump to stop
    std::thread pump;
    std::atomic<bool> stop{false};
    // Set by the pump itself and read from other threads, so that stopPump and startIO can tell a
    // call made from inside the proc, where a join would wait for itself.
    std::atomic<std::thread::id> pumpId{};
    // Running total of rendered frames. It is not wrapped to the ring size and continues across a
    // stop and a new start.
    std::uint64_t written = 0;  // pump thread
    std::vector<std::vector<float>> buffers;
    // Raw bytes, because the size of an AudioBufferList depends on its number of buffers.
    std::vector<unsigned char> list;

    // Descriptors start at -1, so a half-built stream closes just those it received. The pump must
    // be joined or detached by now: destroying a joinable std::thread ends the process.
    ~Stream() {
        wire::unmapRing(ring);
        for (int f : {fd, wakeFd, stopFd})
            if (f >= 0) close(f);
    }
    void pumpLoop();
    void fill();
    void render(std::uint32_t frames, std::uint32_t bufferCount, const std::uint32_t* channels);
};

RemoteBackend::RemoteBackend(std::string socketPath) : path_(std::move(socketPath)) {
    notifier_ = std::thread([this] { notificationLoop(); });
    // removePropertyListener reads notifierId_ under the same mutex.
    std::lock_guard lock(listenMutex_);
    notifierId_ = notifier_.get_id();
}

RemoteBackend::~RemoteBackend() {
    {
        // Pumps are joined before their streams are freed, since they use the mapped ring and the
        // descriptors.
        std::lock_guard lock(streamMutex_);
        for (auto& [id, s] : streams_) stopPump(*s);
        streams_.clear();
    }
    {
        std::lock_guard lock(listenMutex_);
        stopNotifier_ = true;
    }
    listenCv_.notify_all();
    // Joined before the socket is torn down, because the notifier may call connect() and start
    // another reader.
    notifier_.join();
    std::thread reader;
    {
        std::lock_guard call(callMutex_);
        std::lock_guard conn(connMutex_);
        // Shutdown wakes a reader blocked on the socket. The close waits until after the join, or
        // the descriptor number could be reused while the reader still reads from it.
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        // Moved out so that the join happens without connMutex_, which the reader takes on its way
        // out.
        reader = std::move(reader_);
    }
    if (reader.joinable()) reader.join();
    if (fd_ >= 0) close(fd_);
}

// Returns at once on a living connection. connMutex_ is dropped before connecting because
// connectLocked takes it itself, while callMutex_ stays held and keeps out a second connect.
bool RemoteBackend::connect() {
    std::lock_guard call(callMutex_);
    std::unique_lock conn(connMutex_);
    if (alive_) return true;
    conn.unlock();
    return connectLocked() == kAudioHardwareNoError;
}

OSStatus RemoteBackend::connectLocked() {
    // callMutex_ held, connMutex_ not: the old reader may need connMutex_ to finish.
    std::thread old;
    int oldFd = -1;
    {
        std::lock_guard conn(connMutex_);
        old = std::move(reader_);
        oldFd = fd_;
        fd_ = -1;
        // With alive_ already false, the old reader leaves without reporting a loss.
        alive_ = false;
    }
    if (oldFd >= 0) shutdown(oldFd, SHUT_RDWR);
    if (old.joinable()) old.join();
    if (oldFd >= 0) close(oldFd);

    const int fd = wire::connectTo(path_);
    if (fd < 0) return kAudioHardwareNotRunningError;
    timeval tv{5, 0};
    // The send limit stays for the life of the connection, so a server that stops reading cannot
    // block a sender forever.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    wire::Request hello;
    hello.type = wire::Type::Hello;
    hello.id = static_cast<std::uint64_t>(getpid());
    wire::Header h;
    std::vector<unsigned char> payload;
    // The receive limit covers just the handshake and is lifted below, as the reader must be able
    // to wait any length of time for the next frame.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A server that refuses the connection answers without reading the hello and may have closed
    // already, so its answer is read even when sending failed.
    const bool sent = wire::sendFrame(fd, {0, wire::kVersion, wire::Type::Hello, 0}, wire::encodeRequest(hello));
    std::int32_t status = kAudioHardwareNotRunningError;
    if (wire::readFrame(fd, h, payload) == wire::ReadResult::Ok && h.type == wire::Type::Reply) {
        wire::Reader r(payload.data(), payload.size());
        if (!r.i32(status)) status = kAudioHardwareNotRunningError;
    }
    if (!sent || status != kAudioHardwareNoError) {
        close(fd);
        // A refusal is passed on with its own status; a failed send with an otherwise good status
        // counts as no server.
        return status != kAudioHardwareNoError ? status : kAudioHardwareNotRunningError;
    }
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);

    // Held to the end of the function. The new reader needs it to deliver a reply or report a
    // loss, so it cannot act on a half-published connection.
    std::lock_guard conn(connMutex_);
    fd_ = fd;
    alive_ = true;
    const std::uint64_t generation = ++generation_;
    reader_ = std::thread([this, fd, generation] { readerLoop(fd, generation); });
    // A new server knows nothing of this process: register the listeners again. The replies
    // (sequence 0) are not waited for.
    std::lock_guard listen(listenMutex_);
    for (const auto& [id, l] : listeners_) {
        wire::Request add;
        add.type = wire::Type::AddListener;
        add.object = l.object;
        add.address = l.address;
        // The id is kept, so events from the new server still find their entry in listeners_.
        add.id = id;
        wire::sendFrame(fd, {0, wire::kVersion, add.type, 0}, wire::encodeRequest(add));
    }
    // The reader sets lost_ when a connection drops, so a first connect sends no notices.
    if (lost_) {
        lost_ = false;
        queueServerChangeLocked();
    }
    return kAudioHardwareNoError;
}

// Needs listenMutex_. Wakes all waiters because both the notifier and removePropertyListener wait
// on listenCv_.
void RemoteBackend::queueEventLocked(wire::Event e) {
    if (events_.size() >= kMaxQueuedEvents) events_.pop_front();
    events_.push_back(std::move(e));
    listenCv_.notify_all();
}

// Needs listenMutex_. Builds at most one event per listener, carrying the changed properties its
// address matches, and skips a listener that none of them matches. It runs both when the
// connection is lost and when it is back.
void RemoteBackend::queueServerChangeLocked() {
    // What changes for a client when its server goes or comes: the system's lists and default
    // output, and whether each device is alive.
    for (const auto& entry : listeners_) {
        const auto& l = entry.second;  // a plain reference: clang 14 cannot capture a binding
        wire::Event e;
        e.listener = entry.first;
        e.object = l.object;
        const auto offer = [&](AudioObjectPropertySelector selector) {
            const AudioObjectPropertyAddress changed{selector, kAudioObjectPropertyScopeGlobal,
                                                     kAudioObjectPropertyElementMain};
            if (addressMatches(l.address, changed)) e.addresses.push_back(changed);
        };
        if (l.object == kAudioObjectSystemObject) {
            offer(kAudioHardwarePropertyDevices);
            offer(kAudioHardwarePropertyDefaultOutputDevice);
            offer(kAudioHardwarePropertyPlugInList);
        } else {
            offer(kAudioDevicePropertyDeviceIsAlive);
        }
        if (!e.addresses.empty()) queueEventLocked(std::move(e));
    }
}

// Performs one exchange. callMutex_ is held from start to end, so a single reply is awaited at a
// time. Generation 0 accepts any connection and connects if needed; any other value must match the
// living connection and never causes a reconnect.
RemoteBackend::Reply RemoteBackend::call(const wire::Request& request, std::uint64_t generation) {
    std::lock_guard call(callMutex_);
    std::unique_lock conn(connMutex_);
    // A stream made on generation 2 gets the default reply once generation 3 is up, as its id
    // could mean something else there.
    if (generation != 0 && (!alive_ || generation != generation_)) return {};
    if (!alive_) {
        // connectLocked takes connMutex_ itself and joins the old reader, which may need it too.
        conn.unlock();
        if (const OSStatus status = connectLocked(); status != kAudioHardwareNoError) {
            Reply refused;
            refused.status = status;
            return refused;
        }
        conn.lock();
        // The new connection may have dropped before the lock was taken again.
        if (!alive_) return {};
    }
    std::uint32_t seq = nextSeq_++;
    // 0 marks frames whose reply is not awaited, so the counter skips it when it wraps from
    // 0xFFFFFFFF.
    if (seq == 0) seq = nextSeq_++;
    // Set before sending and under connMutex_. The reader needs that mutex to store the reply, so
    // a fast answer cannot slip by before the wait starts.
    awaitedSeq_ = seq;
    reply_.reset();
    if (!wire::sendFrame(fd_, {0, wire::kVersion, request.type, seq}, wire::encodeRequest(request))) {
        // Makes the reader fail and report the loss. The descriptor itself is closed later, by
        // connectLocked or the destructor.
        shutdown(fd_, SHUT_RDWR);
        return {};
    }
    // The wait releases connMutex_. A lost connection ends it early through alive_, without using
    // up the 5 seconds.
    if (!replied_.wait_for(conn, kReplyTimeout, [&] { return reply_.has_value() || !alive_; })) {
        shutdown(fd_, SHUT_RDWR);  // a server that stopped answering is treated as gone
        awaitedSeq_ = 0;
        return {};
    }
    awaitedSeq_ = 0;
    if (!reply_) return {};
    Reply r = std::move(*reply_);
    reply_.reset();
    // createIOProcID stores this with the stream to tie it to this connection.
    r.generation = generation_;
    return r;
}

// Runs once per connection and ends at the first failed read. Descriptors that arrive with a frame
// are closed here unless they were moved into the reply.
void RemoteBackend::readerLoop(int fd, std::uint64_t generation) {
    wire::Header h;
    std::vector<unsigned char> payload;
    for (;;) {
        int passed[wire::kMaxPassedFds];
        const auto closePassed = [&] {
            for (int f : passed)
                if (f >= 0) close(f);
        };
        if (wire::readFrame(fd, h, payload, passed) != wire::ReadResult::Ok) {
            closePassed();
            break;
        }
        if (h.type == wire::Type::Reply) {
            wire::Reader r(payload.data(), payload.size());
            std::int32_t status = 0;
            if (r.i32(status)) {
                std::lock_guard conn(connMutex_);
                // A late reply finds awaitedSeq_ at 0 or at a newer number, is ignored, and has
                // its descriptors closed below.
                if (generation == generation_ && h.seq != 0 && h.seq == awaitedSeq_ && !reply_) {
                    // The body starts after the 4 status bytes; the successful i32 read shows that
                    // they are there.
                    reply_ = Reply{status, std::vector<unsigned char>(payload.begin() + 4, payload.end())};
                    std::copy(std::begin(passed), std::end(passed), reply_->fds);
                    // Ownership has passed to reply_; -1 keeps closePassed from closing them as
                    // well.
                    std::fill(std::begin(passed), std::end(passed), -1);
                    replied_.notify_all();
                }
            }
        } else if (h.type == wire::Type::Event) {
            if (auto e = wire::decodeEvent(payload.data(), payload.size())) {
                std::lock_guard listen(listenMutex_);
                queueEventLocked(std::move(*e));
            }
        }
        closePassed();
    }
    std::lock_guard conn(connMutex_);
    // A connection that was replaced on purpose fails this test, so clients hear only of real
    // losses.
    if (generation == generation_ && alive_) {
        alive_ = false;
        std::lock_guard listen(listenMutex_);
        lost_ = true;
        queueServerChangeLocked();
    }
    // Releases a call that is still waiting for its reply.
    replied_.notify_all();
}

// Delivers queued events one at a time and, when the queue is empty after a loss, keeps trying to
// reconnect. listenMutex_ is held except while connecting, waiting or running a callback.
void RemoteBackend::notificationLoop() {
    std::unique_lock lock(listenMutex_);
    while (!stopNotifier_) {
        if (events_.empty() && lost_) {
            // Notices of the loss first, then a new connection (which clears lost_).
            lock.unlock();
            // connect() ends up taking listenMutex_ after the call and connection mutexes, so
            // holding it here would deadlock.
            const bool back = connect();
            lock.lock();
            // A call may connect in the meantime: its notices go out at once, not at the next try.
            if (!back)
                listenCv_.wait_for(lock, kReconnectInterval,
                                   [&] { return stopNotifier_ || !lost_ || !events_.empty(); });
            continue;
        }
        if (events_.empty()) {
            listenCv_.wait_for(lock, 1s);
            continue;
        }
        wire::Event e = std::move(events_.front());
        events_.pop_front();
        const auto it = listeners_.find(e.listener);
        // The listener was removed after the event had been queued.
        if (it == listeners_.end()) continue;
        // Copied because the entry may be erased while the callback runs unlocked.
        const Listener l = it->second;
        // Set before unlocking, so a concurrent removal sees the callback as running and waits for
        // it.
        running_ = e.listener;
        lock.unlock();
        l.proc(e.object, static_cast<UInt32>(e.addresses.size()), e.addresses.data(), l.clientData);
        lock.lock();
        running_ = 0;
        // Wakes a removal that waits for this callback to finish.
        listenCv_.notify_all();
    }
}

// outSize is written only on success.
OSStatus RemoteBackend::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            UInt32 qualifierSize, const void* qualifier, UInt32& outSize) {
    wire::Request q;
    q.type = wire::Type::GetSize;
    q.object = object;
    q.address = address;
    q.qualifier = static_cast<const unsigned char*>(qualifier);
    q.qualifierSize = qualifierSize;
    const Reply r = call(q);
    if (r.status != kAudioHardwareNoError) return r.status;
    wire::Reader in(r.body.data(), r.body.size());
    std::uint32_t size = 0;
    if (!in.u32(size)) return kAudioHardwareUnspecifiedError;
    outSize = size;
    return kAudioHardwareNoError;
}

OSStatus RemoteBackend::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                        UInt32 qualifierSize, const void* qualifier, UInt32& ioSize, void* out) {
    const wire::ValueKind kind = wire::valueKind(address.mSelector);
    // Such values are refused before anything is sent.
    if (kind == wire::ValueKind::Local) return kAudioHardwareUnsupportedOperationError;
    if (kind == wire::ValueKind::String && ioSize < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
    if (qualifierSize > wire::kMaxPayload / 2 || ioSize > wire::kMaxPayload - 64) return kAudioHardwareBadPropertySizeError;
    wire::Request q;
    q.type = wire::Type::Get;
    q.object = object;
    q.address = address;
    q.qualifier = static_cast<const unsigned char*>(qualifier);
    q.qualifierSize = qualifierSize;
    // Tells the server how much room the caller has.
    q.dataSize = ioSize;
    const Reply r = call(q);
    if (r.status != kAudioHardwareNoError) return r.status;
    wire::Reader in(r.body.data(), r.body.size());
    const unsigned char* data = nullptr;
    std::uint32_t size = 0;
    if (!in.bytes(data, size)) return kAudioHardwareUnspecifiedError;
    if (kind == wire::ValueKind::String) {
        // The server sends text and the caller gets a new string object, whose reference passes to
        // it. ioSize then becomes the size of the pointer, not of the text.
        CFStringRef s = CFStringCreateWithBytes(nullptr, data, static_cast<CFIndex>(size), kCFStringEncodingUTF8, false);
        if (!s) return kAudioHardwareUnspecifiedError;
        std::memcpy(out, &s, sizeof s);
        ioSize = sizeof s;
        return kAudioHardwareNoError;
    }
    // A reply larger than the caller's buffer is refused, as the copy below would run past its
    // end.
    if (size > ioSize) return kAudioHardwareUnspecifiedError;
    std::memcpy(out, data, size);
    ioSize = size;
    return kAudioHardwareNoError;
}

OSStatus RemoteBackend::setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                        UInt32 qualifierSize, const void* qualifier, UInt32 size, const void* data) {
    const wire::ValueKind kind = wire::valueKind(address.mSelector);
    if (kind == wire::ValueKind::Local) return kAudioHardwareUnsupportedOperationError;
    std::string text;
    if (kind == wire::ValueKind::String) {
        if (size != sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
        CFStringRef s = nullptr;
        std::memcpy(&s, data, sizeof s);
        if (!s) return kAudioHardwareIllegalOperationError;
        auto converted = cf::utf8String(s);
        if (!converted) return kAudioHardwareIllegalOperationError;
        text = std::move(*converted);
        // data now points into text, which is declared outside this block so that it lives until
        // the request is sent.
        data = text.data();
        size = static_cast<UInt32>(text.size());
    }
    // Added in 64 bits: 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and pass the limit.
    if (qualifierSize + static_cast<std::uint64_t>(size) > wire::kMaxPayload - 64) return kAudioHardwareBadPropertySizeError;
    wire::Request q;
    q.type = wire::Type::Set;
    q.object = object;
    q.address = address;
    q.qualifier = static_cast<const unsigned char*>(qualifier);
    q.qualifierSize = qualifierSize;
    q.data = static_cast<const unsigned char*>(data);
    q.dataSize = size;
    return call(q).status;
}

bool RemoteBackend::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    wire::Request q;
    q.type = wire::Type::Has;
    q.object = object;
    q.address = address;
    const Reply r = call(q);
    wire::Reader in(r.body.data(), r.body.size());
    std::uint32_t flag = 0;
    // A failed call also counts as not having the property.
    return r.status == kAudioHardwareNoError && in.u32(flag) && flag != 0;
}

OSStatus RemoteBackend::isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                           bool& outSettable) {
    wire::Request q;
    q.type = wire::Type::Settable;
    q.object = object;
    q.address = address;
    const Reply r = call(q);
    if (r.status != kAudioHardwareNoError) return r.status;
    wire::Reader in(r.body.data(), r.body.size());
    std::uint32_t flag = 0;
    if (!in.u32(flag)) return kAudioHardwareUnspecifiedError;
    outSettable = flag != 0;
    return kAudioHardwareNoError;
}

// Asks the server first and records the listener only once it has accepted. The lock is dropped in
// between because call() may reconnect, which takes listenMutex_ itself.
OSStatus RemoteBackend::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            AudioObjectPropertyListenerProc proc, void* clientData) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(listenMutex_);
        for (const auto& [key, l] : listeners_)
            if (l.is(object, address, proc, clientData)) return kAudioHardwareNoError;  // already registered
        id = nextListener_++;
    }
    wire::Request q;
    q.type = wire::Type::AddListener;
    q.object = object;
    q.address = address;
    q.id = id;
    const OSStatus status = call(q).status;
    if (status != kAudioHardwareNoError) return status;
    std::lock_guard lock(listenMutex_);
    listeners_[id] = Listener{object, address, proc, clientData};
    return kAudioHardwareNoError;
}

OSStatus RemoteBackend::removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                               AudioObjectPropertyListenerProc proc, void* clientData) {
    std::uint64_t id = 0;
    {
        std::unique_lock lock(listenMutex_);
        for (const auto& [key, l] : listeners_)
            if (l.is(object, address, proc, clientData)) id = key;
        // 0 stands for no match.
        if (id == 0) return kAudioHardwareIllegalOperationError;
        // Erased before the wait, so events still queued for this listener no longer start a
        // callback.
        listeners_.erase(id);
        // Synchronous removal: a callback of this listener that is running finishes first.
        if (std::this_thread::get_id() != notifierId_)
            while (running_ == id) listenCv_.wait_for(lock, 100ms);
    }
    wire::Request q;
    q.type = wire::Type::RemoveListener;
    q.object = object;
    q.address = address;
    q.id = id;
    call(q);  // without a server there is nothing left to remove
    return kAudioHardwareNoError;
}

// IO procs -------------------------------------------------------------------------------------

void RemoteBackend::Stream::render(std::uint32_t frames, std::uint32_t bufferCount, const std::uint32_t* channels) {
    // Renders one cycle: the proc fills separate buffers, which are then interleaved into the ring
    // at the position of written.
    buffers.resize(bufferCount);
    list.assign(AudioBufferListSize(bufferCount), 0);
    auto* abl = reinterpret_cast<AudioBufferList*>(list.data());
    abl->mNumberBuffers = bufferCount;
    for (std::uint32_t b = 0; b < bufferCount; ++b) {
        // Zeroed for each cycle, so a proc that writes nothing produces silence. The byte size
        // counts 4 per float: 512 frames of 2 channels make 4096.
        buffers[b].assign(static_cast<std::size_t>(frames) * channels[b], 0.0f);
        abl->mBuffers[b] = AudioBuffer{channels[b], frames * channels[b] * 4u, buffers[b].data()};
    }
    auto* h = wire::ringHeader(ring);
    const std::uint64_t read = wire::ringLoad(h->readFrames, std::memory_order_acquire);
    AudioTimeStamp now{};
    now.mHostTime = platform::clock().hostTicks();
    now.mFlags = kAudioTimeStampHostTimeValid;
    AudioTimeStamp output{};
    // Frames already queued play first: next sample time 48000 with written 1536 and read 1024
    // gives 48512. The min keeps the unsigned difference at 0 if read is ahead of written.
    output.mSampleTime = wire::ringLoad(h->nextSampleTime) + static_cast<double>(written - std::min(written, read));
    output.mHostTime = wire::ringLoad(h->nextHostTime);
    output.mRateScalar = wire::ringLoad(h->rateScalar);
    output.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampRateScalarValid;
    proc(device, &now, nullptr, nullptr, abl, &output, clientData);

    float* data = wire::ringData(ring);
    for (std::uint32_t f = 0; f < frames; ++f) {
        // A ring frame has kRingMaxChannels slots whatever the layout. With buffers of 2 and 1
        // channels, the second buffer goes to slot 2.
        float* dst = data + ((written + f) % wire::kRingCapacityFrames) * wire::kRingMaxChannels;
        std::uint32_t first = 0;
        for (std::uint32_t b = 0; b < bufferCount; ++b) {
            for (std::uint32_t c = 0; c < channels[b]; ++c)
                dst[first + c] = buffers[b][static_cast<std::size_t>(f) * channels[b] + c];
            first += channels[b];
        }
    }
    written += frames;
    // Published with release after the samples are stored, so a reader that acquires the new count
    // also sees the audio.
    wire::ringStore(h->writeFrames, written, std::memory_order_release);
}

void RemoteBackend::Stream::fill() {
    auto* h = wire::ringHeader(ring);
    // Capped at a quarter of the ring, so the three cycles kept ahead fill at most three quarters
    // of it.
    const std::uint32_t cycle = std::clamp<std::uint32_t>(wire::ringLoad(h->cycleFrames), 1, wire::kRingCapacityFrames / 4);
    std::uint32_t bufferCount = std::min(wire::ringLoad(h->bufferCount), wire::kRingMaxBuffers);
    std::uint32_t channels[wire::kRingMaxBuffers] = {};
    std::uint32_t total = 0;
    for (std::uint32_t b = 0; b < bufferCount; ++b) {
        // total never exceeds kRingMaxChannels, so the subtraction cannot wrap and render stays
        // within one ring frame.
        channels[b] = std::min(wire::ringLoad(h->bufferChannels[b]), wire::kRingMaxChannels - total);
        total += channels[b];
    }
    // Without a usable layout the proc gets one stereo buffer.
    if (bufferCount == 0 || total == 0) {
        bufferCount = 1;
        channels[0] = 2;
    }
    for (;;) {
        // Tested before each cycle, so a proc that stops its own stream is not called again.
        if (stop.load(std::memory_order_acquire)) return;
        const std::uint64_t read = wire::ringLoad(h->readFrames, std::memory_order_acquire);
        const std::uint64_t ahead = written >= read ? written - read : 0;
        // With 512-frame cycles it renders at 0, 512 and 1024 frames ahead and returns at 1536.
        if (ahead + cycle > static_cast<std::uint64_t>(kCyclesAhead) * cycle) return;
        render(cycle, bufferCount, channels);
    }
}

void RemoteBackend::Stream::pumpLoop() {
    pumpId.store(std::this_thread::get_id());
    std::uint64_t count = 0;
    (void)!read(stopFd, &count, sizeof count);  // a stop the previous pump did not wait for
    while (!stop.load(std::memory_order_acquire)) {
        fill();
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // The 20 ms limit tops up the ring even when no wake byte arrives.
        if (poll(fds, 2, 20) < 0 && errno != EINTR) return;
        // The server hung up: its IO calls this proc no more.
        if (fds[0].revents & (POLLHUP | POLLERR)) return;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // Several queued bytes are taken at once, since fill() goes by the ring's counters and
            // not by the number of wake-ups.
            while (recv(wakeFd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
            }
        }
        // Reading resets the eventfd to 0; otherwise poll would return at once every time.
        if (fds[1].revents & POLLIN) (void)!read(stopFd, &count, sizeof count);
    }
}

void RemoteBackend::stopPump(Stream& s) {
    // Set before the eventfd is written, so the woken pump finds it.
    s.stop.store(true, std::memory_order_release);
    if (s.pumpId.load() == std::this_thread::get_id()) return;  // from inside the proc: it ends after returning
    if (s.pump.joinable()) {
        // An eventfd takes 8-byte writes; this one ends the poll without waiting for its timeout.
        const std::uint64_t one = 1;
        (void)!write(s.stopFd, &one, sizeof one);
        s.pump.join();
    }
}

OSStatus RemoteBackend::unknownStream() {
    // Without a server there is no audio system to say the proc is unknown.
    return connect() ? kAudioHardwareIllegalOperationError : kAudioHardwareNotRunningError;
}

// Needs streamMutex_. The id is only compared as a map key and never dereferenced, so an id of a
// destroyed stream is simply not found.
RemoteBackend::Stream* RemoteBackend::findStream(AudioDeviceIOProcID id, AudioObjectID device) {
    const auto it = streams_.find(id);
    return it != streams_.end() && it->second->device == device ? it->second.get() : nullptr;
}

OSStatus RemoteBackend::createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                       AudioDeviceIOProcID& outID) {
    wire::Request q;
    q.type = wire::Type::CreateStream;
    q.object = device;
    Reply r = call(q);
    auto s = std::make_unique<Stream>();  // owns the descriptors from here on
    // Taken over before the status is checked, so an early return closes them.
    s->fd = r.fds[0];
    s->wakeFd = r.fds[1];
    if (r.status != kAudioHardwareNoError) return r.status;
    const auto id = readU64(r.body);
    s->ring = s->fd >= 0 ? wire::mapRing(s->fd) : nullptr;
    // Non-blocking, because the pump reads it once at its start, when usually no stop is pending.
    s->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!id || !s->ring || s->wakeFd < 0 || s->stopFd < 0) {
        if (id) {
            wire::Request d;
            d.type = wire::Type::DestroyStream;
            d.id = *id;
            // Tied to the connection that made the stream, so a reconnect in between cannot send
            // this id to another server.
            call(d, r.generation);
        }
        return kAudioHardwareUnspecifiedError;
    }
    s->generation = r.generation;
    s->device = device;
    s->proc = proc;
    s->clientData = clientData;
    s->id = *id;
    // Moving the unique_ptr into the map leaves the object where it is, so the id stays valid.
    outID = reinterpret_cast<AudioDeviceIOProcID>(s.get());
    std::lock_guard lock(streamMutex_);
    streams_[outID] = std::move(s);
    return kAudioHardwareNoError;
}

OSStatus RemoteBackend::startIO(AudioObjectID device, AudioDeviceIOProcID id) {
    std::lock_guard lock(streamMutex_);
    Stream* s = findStream(id, device);
    if (!s) return unknownStream();
    if (!s->pump.joinable() || s->stop.load()) {
        // A pump stopped from inside its own proc was not joined then; it is joined here, since
        // assigning over a joinable std::thread ends the process.
        if (s->pump.joinable() && s->pumpId.load() != std::this_thread::get_id()) s->pump.join();
        if (!s->pump.joinable()) {
            s->stop.store(false);
            // Started before the server is asked, so the ring can fill ahead of its first cycle.
            // The raw pointer holds because a stream is freed only after its pump is joined, and
            // is leaked otherwise.
            s->pump = std::thread([s] { s->pumpLoop(); });
        }
    }
    wire::Request q;
    q.type = wire::Type::StartStream;
    q.id = s->id;
    const OSStatus status = call(q, s->generation).status;
    if (status != kAudioHardwareNoError) stopPump(*s);
    return status;
}

OSStatus RemoteBackend::stopIO(AudioObjectID device, AudioDeviceIOProcID id) {
    std::lock_guard lock(streamMutex_);
    Stream* s = findStream(id, device);
    if (!s) return unknownStream();
    wire::Request q;
    q.type = wire::Type::StopStream;
    q.id = s->id;
    const OSStatus status = call(q, s->generation).status;
    stopPump(*s);
    // A server that is gone no longer runs the stream, which is as good as stopped.
    return status == kAudioHardwareNotRunningError ? kAudioHardwareNoError : status;
}

OSStatus RemoteBackend::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
    std::unique_ptr<Stream> s;
    {
        std::lock_guard lock(streamMutex_);
        if (!findStream(id, device)) return unknownStream();
        // Taken out of the map under the lock, so a second destroy or start no longer finds it,
        // and the waits below do not block other streams.
        s = std::move(streams_[id]);
        streams_.erase(id);
    }
    wire::Request q;
    q.type = wire::Type::DestroyStream;
    q.id = s->id;
    call(q, s->generation);
    stopPump(*s);
    // stopPump has joined the thread unless this call comes from the pump itself.
    if (!s->pump.joinable()) return kAudioHardwareNoError;
    s->pump.detach();  // destroyed from inside its own proc: the thread ends on return
    s.release();       // the detached pump still reads it; it leaks rather than dangles
    return kAudioHardwareNoError;
}

Backend& remoteFallback() {
    // Built on the first call, which also starts the notifier thread; initialisation of a local
    // static is thread-safe.
    static RemoteBackend instance(wire::defaultSocketPath());
    return instance;
}

}  // namespace coreaudio
