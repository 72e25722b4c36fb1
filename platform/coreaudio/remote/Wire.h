#pragma once
// The audio server's socket protocol. Every message is a frame: a 12-byte header (payload length,
// protocol version, message type, sequence number; little-endian as the host writes it) and a
// payload of at most kMaxPayload bytes. A reply carries the sequence number of its request; an
// event carries 0. Payloads are flat fields read with bounds checks: a reader that runs short or
// leaves bytes over marks the message malformed.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace coreaudio::wire {

inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::uint32_t kMaxPayload = 64 * 1024;
inline constexpr std::size_t kHeaderSize = 12;

enum class Type : std::uint16_t {
    Hello = 1,          // client -> server: pid; reply: status ('nrdy': refused, the server is full)
    GetSize = 2,        // object, address, qualifier; reply: status, size
    Get = 3,            // object, address, qualifier, room; reply: status, data
    Set = 4,            // object, address, qualifier, data; reply: status
    Has = 5,            // object, address; reply: status, flag
    Settable = 6,       // object, address; reply: status, flag
    AddListener = 7,    // object, address, listener id; reply: status
    RemoveListener = 8, // object, address, listener id; reply: status
    CreateStream = 9,   // device; reply: status, stream id (+ the ring's memory file, the wake socket)
    DestroyStream = 10, // stream id; reply: status
    StartStream = 11,   // stream id; reply: status
    StopStream = 12,    // stream id; reply: status
    Reply = 100,        // status, then the request's reply fields
    Event = 101,        // listener id, object, address count, addresses
};

struct Header {
    std::uint32_t length = 0;
    std::uint16_t version = kVersion;
    Type type = Type::Reply;
    std::uint32_t seq = 0;
};

enum class HeaderCheck { Ok, BadVersion, Oversized };

void encodeHeader(const Header& h, unsigned char out[kHeaderSize]);
Header decodeHeader(const unsigned char in[kHeaderSize]);
HeaderCheck checkHeader(const Header& h);

// Appends fields to a payload.
class Writer {
public:
    Writer& u32(std::uint32_t v) { return raw(&v, sizeof v); }
    Writer& i32(std::int32_t v) { return raw(&v, sizeof v); }
    Writer& u64(std::uint64_t v) { return raw(&v, sizeof v); }
    Writer& address(const AudioObjectPropertyAddress& a) { return u32(a.mSelector).u32(a.mScope).u32(a.mElement); }
    // A length-prefixed byte run.
    Writer& bytes(const void* data, std::uint32_t size) {
        u32(size);
        return raw(data, size);
    }
    const std::vector<unsigned char>& data() const { return data_; }
    std::vector<unsigned char> take() { return std::move(data_); }

private:
    Writer& raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        data_.insert(data_.end(), b, b + n);
        return *this;
    }
    std::vector<unsigned char> data_;
};

// Reads fields from a payload; after the first short read every read fails and ok() is false.
class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool u32(std::uint32_t& v) { return raw(&v, sizeof v); }
    bool i32(std::int32_t& v) { return raw(&v, sizeof v); }
    bool u64(std::uint64_t& v) { return raw(&v, sizeof v); }
    bool address(AudioObjectPropertyAddress& a) { return u32(a.mSelector) && u32(a.mScope) && u32(a.mElement); }
    // A length-prefixed byte run, pointing into the payload.
    bool bytes(const unsigned char*& p, std::uint32_t& size) {
        if (!u32(size) || size > size_ - pos_) return fail();
        p = data_ + pos_;
        pos_ += size;
        return true;
    }
    bool ok() const { return ok_; }
    // Every byte read and nothing short: the message was well formed.
    bool done() const { return ok_ && pos_ == size_; }

private:
    bool raw(void* out, std::size_t n) {
        if (!ok_ || n > size_ - pos_) return fail();
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool fail() {
        ok_ = false;
        return false;
    }
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// One request as the server reads it. `qualifier` and `data` point into the frame's payload.
struct Request {
    Type type{};
    std::uint32_t seq = 0;
    AudioObjectID object = 0;  // the device for CreateStream
    AudioObjectPropertyAddress address{};
    const unsigned char* qualifier = nullptr;
    std::uint32_t qualifierSize = 0;
    const unsigned char* data = nullptr;  // Set
    std::uint32_t dataSize = 0;           // Set: bytes; Get: room
    std::uint64_t id = 0;                 // listener or stream id; Hello: pid
};

// Parses the payload of a request frame; nullopt when the type is not a request or the payload
// does not hold exactly that request's fields. Get asks for at most kMaxPayload bytes of room.
std::optional<Request> decodeRequest(const Header& h, const unsigned char* payload, std::size_t size);

// The payload of a request, for the client side.
std::vector<unsigned char> encodeRequest(const Request& r);

// An event as the client reads it.
struct Event {
    std::uint64_t listener = 0;
    AudioObjectID object = 0;
    std::vector<AudioObjectPropertyAddress> addresses;
};
inline constexpr std::uint32_t kMaxEventAddresses = 256;
std::optional<Event> decodeEvent(const unsigned char* payload, std::size_t size);
std::vector<unsigned char> encodeEvent(std::uint64_t listener, AudioObjectID object, std::uint32_t count,
                                       const AudioObjectPropertyAddress* addresses);

}  // namespace coreaudio::wire

namespace coreaudio::wire {

// How a property's value crosses the socket: plain bytes, a CFString as UTF-8 (the receiver makes
// its own string), or not at all (values that are pointers into the server's memory).
enum class ValueKind { Bytes, String, Local };
ValueKind valueKind(AudioObjectPropertySelector selector);

}  // namespace coreaudio::wire
