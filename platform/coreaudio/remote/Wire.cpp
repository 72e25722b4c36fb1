/*
 * Converts headers, requests and events between structs and the bytes on the socket. A receiver
 * decodes the header, passes it through `checkHeader` and only then hands the payload to
 * `decodeRequest` or `decodeEvent`, since neither of these checks the version or the length limit.
 * `encodeRequest` and `decodeRequest` hold the same field order for each type, so a change to one
 * needs the same change in the other. `valueKind` is separate and sorts properties by how their
 * values can travel.
 */
#include "platform/coreaudio/remote/Wire.h"

namespace coreaudio::wire {

// Fields are copied one by one to fixed offsets (0, 4, 6 and 8), so neither struct padding nor the
// alignment of `out` matters.
void encodeHeader(const Header& h, unsigned char out[kHeaderSize]) {
    const auto type = static_cast<std::uint16_t>(h.type);
    std::memcpy(out, &h.length, 4);
    std::memcpy(out + 4, &h.version, 2);
    std::memcpy(out + 6, &type, 2);
    std::memcpy(out + 8, &h.seq, 4);
}

Header decodeHeader(const unsigned char in[kHeaderSize]) {
    Header h;
    std::uint16_t type = 0;
    std::memcpy(&h.length, in, 4);
    std::memcpy(&h.version, in + 4, 2);
    std::memcpy(&type, in + 6, 2);
    std::memcpy(&h.seq, in + 8, 4);
    // Any 16-bit value gets through here; `decodeRequest` turns away those that are not requests.
    h.type = static_cast<Type>(type);
    return h;
}

// A frame that fails both tests reports BadVersion. A length of exactly 65536 is still accepted.
HeaderCheck checkHeader(const Header& h) {
    if (h.version != kVersion) return HeaderCheck::BadVersion;
    if (h.length > kMaxPayload) return HeaderCheck::Oversized;
    return HeaderCheck::Ok;
}

namespace {

// The result may be dropped by callers, because the reader remembers a failure.
bool objectAndAddress(Reader& r, Request& q) { return r.u32(q.object) && r.address(q.address); }

}  // namespace

// The result borrows from `payload`, which must stay alive and unchanged while the request is in
// use.
std::optional<Request> decodeRequest(const Header& h, const unsigned char* payload, std::size_t size) {
    Reader r(payload, size);
    Request q;
    q.type = h.type;
    q.seq = h.seq;
    switch (h.type) {
        // Read results are ignored in this switch because `done()` below catches short and
        // overlong payloads alike: Hello passes with 8 bytes and fails with 7 or 9.
        case Type::Hello: r.u64(q.id); break;
        case Type::GetSize: objectAndAddress(r, q) && r.bytes(q.qualifier, q.qualifierSize); break;
        case Type::Get:
            objectAndAddress(r, q) && r.bytes(q.qualifier, q.qualifierSize) && r.u32(q.dataSize);
            // This is a number the client asks for, not a length inside the payload, so the
            // reader's bounds checks cannot limit it.
            if (q.dataSize > kMaxPayload) return std::nullopt;
            break;
        case Type::Set:
            objectAndAddress(r, q) && r.bytes(q.qualifier, q.qualifierSize) && r.bytes(q.data, q.dataSize);
            break;
        case Type::Has:
        case Type::Settable: objectAndAddress(r, q); break;
        case Type::AddListener:
        case Type::RemoveListener: objectAndAddress(r, q) && r.u64(q.id); break;
        case Type::CreateStream: r.u32(q.object); break;
        case Type::DestroyStream:
        case Type::StartStream:
        case Type::StopStream: r.u64(q.id); break;
        default: return std::nullopt;
    }
    if (!r.done()) return std::nullopt;
    return q;
}

// Gives the payload alone; the header is encoded separately. Nothing here limits the size, so a
// Set with too much data is only caught as Oversized by `checkHeader`.
std::vector<unsigned char> encodeRequest(const Request& q) {
    Writer w;
    switch (q.type) {
        case Type::Hello: w.u64(q.id); break;
        case Type::GetSize: w.u32(q.object).address(q.address).bytes(q.qualifier, q.qualifierSize); break;
        case Type::Get: w.u32(q.object).address(q.address).bytes(q.qualifier, q.qualifierSize).u32(q.dataSize); break;
        case Type::Set:
            w.u32(q.object).address(q.address).bytes(q.qualifier, q.qualifierSize).bytes(q.data, q.dataSize);
            break;
        case Type::Has:
        case Type::Settable: w.u32(q.object).address(q.address); break;
        case Type::AddListener:
        case Type::RemoveListener: w.u32(q.object).address(q.address).u64(q.id); break;
        case Type::CreateStream: w.u32(q.object); break;
        case Type::DestroyStream:
        case Type::StartStream:
        case Type::StopStream: w.u64(q.id); break;
        default: break;
    }
    return w.take();
}

std::optional<Event> decodeEvent(const unsigned char* payload, std::size_t size) {
    Reader r(payload, size);
    Event e;
    std::uint32_t count = 0;
    // The count is bounded before the resize, so a corrupt value cannot ask for a huge allocation.
    if (!r.u64(e.listener) || !r.u32(e.object) || !r.u32(count) || count > kMaxEventAddresses) return std::nullopt;
    e.addresses.resize(count);
    for (auto& a : e.addresses)
        if (!r.address(a)) return std::nullopt;
    if (!r.done()) return std::nullopt;
    return e;
}

std::vector<unsigned char> encodeEvent(std::uint64_t listener, AudioObjectID object, std::uint32_t count,
                                       const AudioObjectPropertyAddress* addresses) {
    // Cut before it is written, so the count matches the entries that follow; addresses past 256
    // are dropped. The largest event is 16 + 256 * 12 = 3088 bytes.
    if (count > kMaxEventAddresses) count = kMaxEventAddresses;
    Writer w;
    w.u64(listener).u32(object).u32(count);
    for (std::uint32_t i = 0; i < count; ++i) w.address(addresses[i]);
    return w.take();
}

}  // namespace coreaudio::wire

#include "platform/coreaudio/Selectors.h"

namespace coreaudio::wire {

ValueKind valueKind(AudioObjectPropertySelector selector) {
    switch (selector) {
        case kAudioObjectPropertyName:
        case kAudioObjectPropertyManufacturer:
        case kAudioDevicePropertyDeviceUID: return ValueKind::String;
        case kAudioDevicePropertyClockSourceNameForIDCFString:
        case kAudioDevicePropertyIOThreadOSWorkgroup:
        case kAudioDevicePropertyIcon: return ValueKind::Local;
        // Unlisted selectors travel as raw bytes, so a property whose value is a pointer or an
        // object reference needs a case above.
        default: return ValueKind::Bytes;
    }
}

}  // namespace coreaudio::wire
