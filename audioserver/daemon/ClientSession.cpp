/*
 * Serves one client of the audio system over a socket. The session thread reads a frame, decodes
 * it, has serve() carry it out on system_ and sends the reply; property changes travel the other
 * way as events from the notification thread, so the two share the socket under sendMutex_.
 * Listener and Stream records are handed to the system as raw callback pointers, so each is
 * unregistered before it is freed. Any end of the connection leads through cleanUp() on the
 * session thread, which is why the two maps need no lock.
 */
#include "audioserver/daemon/ClientSession.h"

#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "audioserver/Log.h"
#include "platform/coreaudio/Status.h"
#include "platform/coreaudio/cf/CFBase.h"
#include "platform/coreaudio/cf/CFString.h"
#include "platform/coreaudio/remote/Socket.h"
#include "platform/coreaudio/remote/StreamRing.h"

namespace audioserver {

namespace wire = coreaudio::wire;

namespace {
// Limits on what a single client can register; a request beyond them is refused and the session
// goes on.
constexpr std::size_t kMaxListeners = 1024;
constexpr std::size_t kMaxStreams = 64;
}  // namespace

// Client data of one property registration: it leads the callback back to the session and to the
// id the client chose. The object and address are kept because removal must name the same ones.
struct ClientSession::Listener {
    ClientSession* session;
    std::uint64_t id;
    AudioObjectID object;
    AudioObjectPropertyAddress address;
};

// One playback stream: an IO proc on a device, fed from a ring shared with the client. The proc
// gets a pointer to this record, so the record must keep its address and outlive the proc; the map
// therefore holds it through a unique_ptr.
struct ClientSession::Stream {
    AudioObjectID device = 0;
    AudioDeviceIOProcID proc = nullptr;
    wire::RingReader ring;
    bool started = false;

    // Releases the ring the proc reads from, so destroyIOProcID has to come first.
    ~Stream() { wire::destroyRing(ring); }

    // The device's IO thread: the client's frames from the ring, silence where it is behind.
    static OSStatus ioProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                           AudioBufferList* output, const AudioTimeStamp* outputTime, void* self) {
        if (output == nullptr || outputTime == nullptr) return kAudioHardwareNoError;
        wire::consumeRing(static_cast<Stream*>(self)->ring, *output, *outputTime);
        return kAudioHardwareNoError;
    }
};

ClientSession::ClientSession(coreaudio::Backend& system, int fd, pid_t pid) : system_(system), fd_(fd), pid_(pid) {
    // A client that stops reading must not hold up the notification thread for long.
    timeval tv{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The order matters: the shutdown wakes a blocked read, the join waits for cleanUp(), and only
// then is the descriptor closed. Closed earlier, its number could be reused while the thread still
// reads from it.
ClientSession::~ClientSession() {
    disconnect();
    if (thread_.joinable()) thread_.join();
    close(fd_);
}

void ClientSession::start() { thread_ = std::thread([this] { run(); }); }

// Shuts the socket down without closing it, so the descriptor stays valid for the session thread,
// whose read then ends. Repeating the call does no harm.
void ClientSession::disconnect() { shutdown(fd_, SHUT_RDWR); }

bool ClientSession::send(const wire::Header& h, const std::vector<unsigned char>& payload,
                         std::span<const int> passFds) {
    // Keeps frames from the two threads from mixing on the socket. Do not call into system_ with
    // this lock held: removing a listener waits for its callback, and that callback may be waiting
    // here.
    std::lock_guard lock(sendMutex_);
    if (wire::sendFrame(fd_, h, payload, passFds)) return true;
    // A failed or timed-out send may have left part of a frame behind, after which the client
    // could not find the next one. The shutdown also makes run() leave its loop.
    shutdown(fd_, SHUT_RDWR);
    return false;
}

void ClientSession::reply(std::uint32_t seq, OSStatus status, const wire::Writer& body, std::span<const int> passFds) {
    // The status, then the body as it stands (sized once: no growth of a 4-byte vector).
    const std::vector<unsigned char>& tail = body.data();
    // The status takes the first 4 bytes: a body of 8 bytes gives a payload of 12.
    std::vector<unsigned char> payload(sizeof(std::int32_t) + tail.size());
    const std::int32_t code = status;
    std::memcpy(payload.data(), &code, sizeof code);
    if (!tail.empty()) std::memcpy(payload.data() + sizeof code, tail.data(), tail.size());
    send({0, wire::kVersion, wire::Type::Reply, seq}, payload, passFds);
}

// Runs on the notification thread. It reads only the fields of the record that stay fixed after
// registration and never the maps, which belong to the session thread.
OSStatus ClientSession::onPropertyChanged(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses,
                                          void* listener) {
    auto* l = static_cast<Listener*>(listener);
    l->session->send({0, wire::kVersion, wire::Type::Event, 0}, wire::encodeEvent(l->id, object, count, addresses));
    return kAudioHardwareNoError;
}

void ClientSession::run() {
    wire::Header h;
    std::vector<unsigned char> payload;
    for (;;) {
        const wire::ReadResult r = wire::readFrame(fd_, h, payload);
        if (r == wire::ReadResult::Closed) break;
        if (r != wire::ReadResult::Ok) {
            // The rest of the stream cannot be framed any more: answer, then end this client.
            logLine("client %d sent an unreadable frame (%s); disconnecting it", static_cast<int>(pid_),
                    r == wire::ReadResult::Oversized ? "oversized" : "unknown protocol version");
            reply(h.seq, kAudioHardwareIllegalOperationError);
            break;
        }
        const auto q = wire::decodeRequest(h, payload.data(), payload.size());
        if (!q) {
            // The frame was read whole, so the next one can still be found: only this request
            // fails, not the connection.
            reply(h.seq, kAudioHardwareIllegalOperationError);
            continue;
        }
        serve(*q);
    }
    cleanUp();
    // Set after cleanUp(), with release order, so whoever sees finished() return true also sees
    // the registrations gone.
    finished_.store(true, std::memory_order_release);
}

// Carries out one request and sends exactly one reply on each path, with the request's seq so that
// the client can match it. Errors of the audio system go back as the reply's status and do not end
// the session.
void ClientSession::serve(const wire::Request& q) {
    wire::Writer body;
    switch (q.type) {
        case wire::Type::Hello:
            body.u64(static_cast<std::uint64_t>(getpid()));
            return reply(q.seq, kAudioHardwareNoError, body);
        case wire::Type::GetSize: {
            UInt32 size = 0;
            const OSStatus s = system_.getPropertyDataSize(q.object, q.address, q.qualifierSize, q.qualifier, size);
            body.u32(size);
            return reply(q.seq, s, body);
        }
        case wire::Type::Get: {
            const wire::ValueKind kind = wire::valueKind(q.address.mSelector);
            if (kind == wire::ValueKind::Local) return reply(q.seq, kAudioHardwareUnsupportedOperationError);
            // A CFStringRef is a pointer that means nothing in the client's process, so the text
            // itself is sent as UTF-8. The reference obtained here is released once converted.
            if (kind == wire::ValueKind::String) {
                CFStringRef string = nullptr;
                UInt32 size = sizeof string;
                const OSStatus s =
                    system_.getPropertyData(q.object, q.address, q.qualifierSize, q.qualifier, size, &string);
                // Success with no string has no text to send, so it is turned into an error.
                if (s != kAudioHardwareNoError || string == nullptr) return reply(q.seq, s ? s : kAudioHardwareUnspecifiedError);
                const auto text = coreaudio::cf::utf8String(string);
                CFRelease(string);
                if (!text) return reply(q.seq, kAudioHardwareUnspecifiedError);
                body.bytes(text->data(), static_cast<std::uint32_t>(text->size()));
                return reply(q.seq, kAudioHardwareNoError, body);
            }
            // At least one byte, so the system gets a valid pointer even when the client asks for
            // zero bytes.
            std::vector<unsigned char> data(std::max<std::uint32_t>(q.dataSize, 1));
            UInt32 size = q.dataSize;
            const OSStatus s = system_.getPropertyData(q.object, q.address, q.qualifierSize, q.qualifier, size, data.data());
            if (s != kAudioHardwareNoError) return reply(q.seq, s);
            // A reported size above the buffer's would make the copy below read past its end.
            if (size > q.dataSize) return reply(q.seq, kAudioHardwareUnspecifiedError);
            body.bytes(data.data(), size);
            return reply(q.seq, s, body);
        }
        case wire::Type::Set: {
            const wire::ValueKind kind = wire::valueKind(q.address.mSelector);
            if (kind == wire::ValueKind::Local) return reply(q.seq, kAudioHardwareUnsupportedOperationError);
            if (kind == wire::ValueKind::String) {
                CFStringRef string = CFStringCreateWithBytes(nullptr, q.data, static_cast<CFIndex>(q.dataSize),
                                                             kCFStringEncodingUTF8, false);
                // Creation fails on bytes that are not valid UTF-8.
                if (!string) return reply(q.seq, kAudioHardwareIllegalOperationError);
                const OSStatus s = system_.setPropertyData(q.object, q.address, q.qualifierSize, q.qualifier,
                                                           sizeof string, &string);
                CFRelease(string);
                return reply(q.seq, s);
            }
            // Gives an empty value an address to point to, so the system is not handed null.
            const unsigned char none = 0;
            return reply(q.seq, system_.setPropertyData(q.object, q.address, q.qualifierSize, q.qualifier, q.dataSize,
                                                        q.data ? q.data : &none));
        }
        case wire::Type::Has:
            body.u32(system_.hasProperty(q.object, q.address) ? 1 : 0);
            return reply(q.seq, kAudioHardwareNoError, body);
        case wire::Type::Settable: {
            bool settable = false;
            const OSStatus s = system_.isPropertySettable(q.object, q.address, settable);
            body.u32(settable ? 1 : 0);
            return reply(q.seq, s, body);
        }
        case wire::Type::AddListener: {
            // A repeated id would replace, and so free, a record the system still calls back with.
            if (listeners_.count(q.id) || listeners_.size() >= kMaxListeners)
                return reply(q.seq, kAudioHardwareIllegalOperationError);
            auto l = std::make_unique<Listener>(Listener{this, q.id, q.object, q.address});
            const OSStatus s = system_.addPropertyListener(q.object, q.address, &onPropertyChanged, l.get());
            // Kept only if registration worked; otherwise the record is freed on return. A
            // callback arriving before this line is fine, as it uses the pointer and not the map.
            if (s == kAudioHardwareNoError) listeners_[q.id] = std::move(l);
            return reply(q.seq, s);
        }
        case wire::Type::RemoveListener: {
            const auto it = listeners_.find(q.id);
            if (it == listeners_.end()) return reply(q.seq, kAudioHardwareIllegalOperationError);
            // The client sends just the id that matters here; object and address come from the
            // record made when the listener was added.
            const OSStatus s = system_.removePropertyListener(it->second->object, it->second->address,
                                                              &onPropertyChanged, it->second.get());
            listeners_.erase(it);
            return reply(q.seq, s);
        }
        case wire::Type::CreateStream: {
            if (streams_.size() >= kMaxStreams) return reply(q.seq, kAudioHardwareIllegalOperationError);
            auto stream = std::make_unique<Stream>();
            stream->device = q.object;
            int passed[2] = {-1, -1};  // the ring and the client's wake end
            // The ring exists before the proc is created, since the proc reads from it.
            if (!wire::createRing(stream->ring, passed[0], passed[1]))
                return reply(q.seq, kAudioHardwareUnspecifiedError);
            const OSStatus s = system_.createIOProcID(q.object, &Stream::ioProc, stream.get(), stream->proc);
            if (s == kAudioHardwareNoError) {
                // Ids count up from 1 and are not reused, so a request with the id of a destroyed
                // stream finds nothing.
                const std::uint64_t id = nextStream_++;
                streams_[id] = std::move(stream);
                body.u64(id);
                reply(q.seq, kAudioHardwareNoError, body, passed);
            } else {
                reply(q.seq, s);
            }
            // Closed only after the reply has passed them to the client, and equally when creating
            // the proc failed.
            close(passed[0]);  // the mappings stay
            close(passed[1]);
            return;
        }
        case wire::Type::StartStream:
        case wire::Type::StopStream:
        case wire::Type::DestroyStream: {
            const auto it = streams_.find(q.id);
            if (it == streams_.end()) return reply(q.seq, kAudioHardwareIllegalOperationError);
            Stream& s = *it->second;
            if (q.type == wire::Type::StartStream) {
                // Set before the IO starts, so the flag is already up at the first cycle, and
                // taken back if the start fails.
                s.ring.running.store(true, std::memory_order_relaxed);
                const OSStatus status = system_.startIO(s.device, s.proc);
                s.started = status == kAudioHardwareNoError;
                if (!s.started) s.ring.running.store(false, std::memory_order_relaxed);
                return reply(q.seq, status);
            }
            OSStatus status = kAudioHardwareNoError;
            // Stopping a stream that is not running succeeds without a call to the system.
            if (s.started) status = system_.stopIO(s.device, s.proc);
            s.started = false;
            s.ring.running.store(false, std::memory_order_relaxed);
            if (q.type == wire::Type::DestroyStream) {
                // Unregistered before the erase frees the record and its ring. This status
                // replaces the one from stopping.
                status = system_.destroyIOProcID(s.device, s.proc);
                streams_.erase(it);
            }
            return reply(q.seq, status);
        }
        default: return reply(q.seq, kAudioHardwareIllegalOperationError);
    }
}

void ClientSession::cleanUp() {
    // Removal waits for a running callback, so a listener record is freed only once unused.
    for (auto& [id, l] : listeners_) system_.removePropertyListener(l->object, l->address, &onPropertyChanged, l.get());
    listeners_.clear();
    for (auto& [id, s] : streams_) {
        // Same order as for a destroy request: stop if started, remove the proc, and free the
        // records last.
        if (s->started) system_.stopIO(s->device, s->proc);
        system_.destroyIOProcID(s->device, s->proc);
    }
    streams_.clear();
}

}  // namespace audioserver
