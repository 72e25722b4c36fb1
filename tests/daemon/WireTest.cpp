// The socket protocol's decoder: every request survives a round trip, and a payload that is short,
// long, oversized or of a type the server does not take is refused.

#include <gtest/gtest.h>

#include <vector>

#include "platform/coreaudio/Selectors.h"
#include "platform/coreaudio/remote/Wire.h"

namespace wire = coreaudio::wire;

namespace {

// Builds one request with every common field set, plus the optional parts its type carries. The
// byte arrays are static because the request is returned holding their addresses, which must
// outlive this function.
wire::Request sample(wire::Type type) {
    static const unsigned char qualifier[3] = {1, 2, 3};
    static const unsigned char data[5] = {9, 8, 7, 6, 5};
    wire::Request q;
    q.type = type;
    q.seq = 42;
    q.object = 70;
    q.address = {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeOutput, 0};
    if (type == wire::Type::GetSize || type == wire::Type::Get || type == wire::Type::Set) {
        q.qualifier = qualifier;
        q.qualifierSize = sizeof qualifier;
    }
    if (type == wire::Type::Set) {
        q.data = data;
        q.dataSize = sizeof data;
    }
    // A Get carries no data of its own: the size here is the room asked for the reply, so the data
    // pointer stays unset.
    if (type == wire::Type::Get) q.dataSize = 8;
    // All eight bytes of the id differ, so a lost half or a swapped byte order shows when the id
    // is compared.
    q.id = 0x1122334455667788ull;
    return q;
}

// The header's length is taken from the payload itself, so a refusal comes from the type or the
// payload's contents and not from a length that disagrees. The sequence number is set here because
// the round trip expects 42 back.
std::optional<wire::Request> decode(wire::Type type, const std::vector<unsigned char>& payload) {
    wire::Header h;
    h.type = type;
    h.seq = 42;
    h.length = static_cast<std::uint32_t>(payload.size());
    return wire::decodeRequest(h, payload.data(), payload.size());
}

// The types the round trip covers. Reply and Event are left out since the server must refuse them,
// and a new request type is tested only once it is added here.
const wire::Type kRequests[] = {wire::Type::Hello,          wire::Type::GetSize,      wire::Type::Get,
                                wire::Type::Set,            wire::Type::Has,          wire::Type::Settable,
                                wire::Type::AddListener,    wire::Type::RemoveListener, wire::Type::CreateStream,
                                wire::Type::DestroyStream,  wire::Type::StartStream,  wire::Type::StopStream};

}  // namespace

TEST(Wire, EveryRequestRoundTripsAndAnyTruncationOrExtraByteIsRefused) {
    for (wire::Type type : kRequests) {
        SCOPED_TRACE(static_cast<int>(type));
        const wire::Request q = sample(type);
        const auto payload = wire::encodeRequest(q);
        const auto back = decode(type, payload);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->seq, 42u);
        if (type != wire::Type::Hello && type != wire::Type::DestroyStream && type != wire::Type::StartStream &&
            type != wire::Type::StopStream) {
            EXPECT_EQ(back->object, 70u);
        }
        // The last byte of each run is compared, so the two runs must come back whole and in their
        // own places: data ends in 5 at index 4, the qualifier in 3 at index 2.
        if (type == wire::Type::Set) {
            ASSERT_EQ(back->dataSize, 5u);
            EXPECT_EQ(back->data[4], 5);
            ASSERT_EQ(back->qualifierSize, 3u);
            EXPECT_EQ(back->qualifier[2], 3);
        }
        if (type == wire::Type::Get || type == wire::Type::Has) {
            EXPECT_EQ(back->address.mScope, kAudioObjectPropertyScopeOutput);
        }
        if (type == wire::Type::AddListener || type == wire::Type::StopStream) {
            EXPECT_EQ(back->id, q.id);
        }
        // Tries every shorter length, from empty up to one byte missing. For a type whose payload
        // is empty the loop does not run, and the extra byte below is its only malformed input.
        for (std::size_t cut = 0; cut < payload.size(); ++cut) {
            EXPECT_FALSE(decode(type, std::vector<unsigned char>(payload.begin(), payload.begin() + cut))) << cut;
        }
        // One zero byte too many must be refused as well: the decoder has to use up the payload
        // exactly, not just find enough in it.
        auto longer = payload;
        longer.push_back(0);
        EXPECT_FALSE(decode(type, longer));
    }
}

TEST(Wire, RefusesWhatIsNotARequestOrClaimsMoreThanItHolds) {
    struct Case {
        const char* what;
        wire::Type type;
        std::vector<unsigned char> payload;
    };
    wire::Writer hugeRun;
    // Five 32-bit words make 20 bytes, and the last claims 4294967295 more. A bounds check that
    // added the two in 32 bits would get 19 and let the run through.
    hugeRun.u32(70).u32(1).u32(2).u32(3).u32(0xFFFFFFFFu);  // a qualifier longer than the message
    wire::Writer hugeRoom;
    // The qualifier is empty here, so the fields are complete and only the room, one above the
    // limit, is wrong.
    hugeRoom.u32(70).u32(1).u32(2).u32(3).u32(0).u32(wire::kMaxPayload + 1);  // Get with too much room
    // The Reply case carries a payload that decodes as a Has request, so its type alone must get
    // it refused.
    const Case cases[] = {
        {"a reply sent to the server", wire::Type::Reply, wire::encodeRequest(sample(wire::Type::Has))},
        {"an event sent to the server", wire::Type::Event, {}},
        {"an unknown type", static_cast<wire::Type>(77), {}},
        {"a byte run past the end", wire::Type::GetSize, hugeRun.take()},
        {"a reply room above the limit", wire::Type::Get, hugeRoom.take()},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode(c.type, c.payload)) << c.what;
}

TEST(Wire, HeaderChecksVersionAndSize) {
    struct Case {
        std::uint16_t version;
        std::uint32_t length;
        wire::HeaderCheck expected;
    };
    // The limit is inclusive: exactly kMaxPayload passes and one more is oversized. A version is
    // refused on either side of the current one, the next as well as 0.
    const Case cases[] = {{wire::kVersion, 0, wire::HeaderCheck::Ok},
                          {wire::kVersion, wire::kMaxPayload, wire::HeaderCheck::Ok},
                          {wire::kVersion, wire::kMaxPayload + 1, wire::HeaderCheck::Oversized},
                          {static_cast<std::uint16_t>(wire::kVersion + 1), 4, wire::HeaderCheck::BadVersion},
                          {0, 4, wire::HeaderCheck::BadVersion}};
    for (const auto& c : cases) {
        unsigned char bytes[wire::kHeaderSize];
        wire::encodeHeader({c.length, c.version, wire::Type::Get, 7}, bytes);
        const wire::Header h = wire::decodeHeader(bytes);
        EXPECT_EQ(h.seq, 7u);
        EXPECT_EQ(wire::checkHeader(h), c.expected) << c.version << " " << c.length;
    }
}

TEST(Wire, EventsDecodeOnlyWhenWhole) {
    const AudioObjectPropertyAddress addresses[2] = {{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0},
                                                     {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0}};
    const auto payload = wire::encodeEvent(9, 1, 2, addresses);
    // Checking the second address shows that the decoder steps over a whole address and does not
    // read the first one twice.
    const auto e = wire::decodeEvent(payload.data(), payload.size());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->listener, 9u);
    ASSERT_EQ(e->addresses.size(), 2u);
    EXPECT_EQ(e->addresses[1].mSelector, kAudioHardwarePropertyDefaultOutputDevice);
    EXPECT_FALSE(wire::decodeEvent(payload.data(), payload.size() - 1));
    // The listener, the object and a count one above the limit, with no addresses after them. The
    // decoder must refuse the count instead of reading that many.
    wire::Writer tooMany;
    tooMany.u64(9).u32(1).u32(wire::kMaxEventAddresses + 1);
    EXPECT_FALSE(wire::decodeEvent(tooMany.data().data(), tooMany.data().size()));
}
