#pragma once
// What the router's real-time threads keep between their calls, held by the router instead of in
// thread_local storage: the first touch of a thread_local in a module the server loaded with
// dlopen allocates that thread's copy of the module's TLS, on the IO thread. All of it is
// allocated with the router, before any IO starts; the IO threads only use it.

#include <cstdint>
#include <vector>

#include "driver/router/WorkgroupMembership.h"
#include "driver/router/output/IOProcThread.h"
#include "platform/coreaudio/ThreadId.h"

namespace driver::router {

// What a role's state holds beyond its own memory: the workgroup handle it took, released (not
// left: only the joining thread could) when the state is started afresh or goes away.
inline void retire(WorkgroupMembership& m) { m.abandon(WorkgroupOps::system()); }

// One thread's state of one role. It belongs to the thread that called last; the first call from
// another thread starts it afresh, as that thread's own thread_local would have started. Threads
// are told apart by id, not by pthread_t: a thread started after another ended often gets the
// ended one's pthread_t. One thread calls at a time (one IO thread runs an IOProc; one runs the
// virtual device's IO).
template <class State>
class PerThreadState {
public:
    State& forCallingThread() {
        std::uint64_t self = 0;
        pthread_threadid_np(pthread_t{}, &self);
        if (self != owner_) {
            retire(state_);
            state_ = State{};
            owner_ = self;
        }
        return state_;
    }

    PerThreadState() = default;
    ~PerThreadState() { retire(state_); }
    PerThreadState(const PerThreadState&) = delete;
    PerThreadState& operator=(const PerThreadState&) = delete;

private:
    State state_{};
    std::uint64_t owner_ = 0;  // ids start at 1
};

// The output callback's thread.
struct OutputThreadState {
    bool denormalsFlushed = false;
    WorkgroupMembership workgroup;
    RtPolicyState policy;
};
inline void retire(OutputThreadState& s) { retire(s.workgroup); }

struct RealTimeThreads {
    // Output callbacks of more frames than the scratch holds play silence unless the render can
    // write into the device's buffer itself.
    static constexpr std::uint32_t kScratchFrames = 4096;

    PerThreadState<OutputThreadState> output;
    PerThreadState<WorkgroupMembership> producer;
    std::vector<float> outputScratch = std::vector<float>(std::size_t{kScratchFrames} * 2);  // stereo
};

}  // namespace driver::router
