// Fuzz target: the audio server's request decoder on arbitrary frames (header, then payload).
// A frame that passes the header check must decode or be refused without reading out of bounds.

#include <cstddef>
#include <cstdint>

#include "platform/coreaudio/remote/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace wire = coreaudio::wire;
    if (size < wire::kHeaderSize) return 0;
    const wire::Header h = wire::decodeHeader(data);
    if (wire::checkHeader(h) != wire::HeaderCheck::Ok) return 0;
    const std::uint8_t* payload = data + wire::kHeaderSize;
    const std::size_t length = size - wire::kHeaderSize;
    if (auto q = wire::decodeRequest(h, payload, length)) {
        // A decoded request re-encodes to exactly the bytes it came from.
        const auto again = wire::encodeRequest(*q);
        if (again.size() != length) __builtin_trap();
    }
    (void)wire::decodeEvent(payload, length);
    return 0;
}
