#pragma once
// The output callback's latest host/sample time pair. One writer, the output callback; readers
// on any thread go through an rt::SeqPairReader (3 tries, then the last good pair) and never wait.

#include <atomic>
#include <cstdint>

#include "protocol/FieldAccess.h"
#include "protocol/SeqPair.h"

namespace driver::router {

class ReferenceTimingPair {
public:
    void publish(std::uint64_t hostTime, std::uint64_t sampleTime) {
        rt::publishSeqPair(seq_, host_, sample_, {hostTime, sampleTime});
    }

    // The rt::SeqPairSource interface.
    std::uint32_t seq() const { return rt::load(seq_, std::memory_order_acquire); }
    rt::SeqPairValue values() const {
        return {rt::load(host_, std::memory_order_acquire), rt::load(sample_, std::memory_order_acquire)};
    }

private:
    std::uint64_t host_ = 0;
    std::uint64_t sample_ = 0;
    std::uint32_t seq_ = 0;
};

}  // namespace driver::router
