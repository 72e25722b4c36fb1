// The plug-in's IO paths allocate nothing: the bundle is loaded with dlopen by the audio server
// host and plays a program to the speakers; then the machine runs on an IO thread started for the
// count, as a restarted IO thread is, and every malloc and operator new that thread makes inside
// the devices' IO cycles (the virtual device's write-mix into the producer, the outputs' IOProc
// into the render) is counted: its first touch of thread_local storage in the plug-in's module
// included (glibc allocates a dlopen'ed module's TLS block at a thread's first access), and the
// first callbacks of an output started while it runs.
// The plug-in builds its tree once per process; ctest runs each test in a process of its own.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "tests/audioserver/support/PluginSimFixture.h"

// --- Counting every allocation of the counted thread ----------------------------------------

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
void* memalign(std::size_t alignment, std::size_t size);
}

namespace {

constexpr std::size_t kCallersKept = 8;
std::atomic<std::uint64_t> allocations{0};
std::array<std::atomic<void*>, kCallersKept> callers{};
// The executable's own TLS is static: reading it allocates nothing.
thread_local bool countingThread = false;

void note(void* caller) {
    if (!countingThread) return;
    const std::uint64_t i = allocations.fetch_add(1, std::memory_order_relaxed);
    if (i < kCallersKept) callers[i].store(caller, std::memory_order_relaxed);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0) {
    void* p = alignment == 0 ? __libc_malloc(size == 0 ? 1 : size) : __libc_memalign(alignment, size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    note(__builtin_return_address(0));
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note(__builtin_return_address(0));
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    note(__builtin_return_address(0));
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note(__builtin_return_address(0));
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}

void* operator new(std::size_t size) {
    note(__builtin_return_address(0));
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    note(__builtin_return_address(0));
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    note(__builtin_return_address(0));
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    note(__builtin_return_address(0));
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note(__builtin_return_address(0));
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    note(__builtin_return_address(0));
    return __libc_malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace {

// Where the counted allocations came from, for the failure message.
std::string describeCallers() {
    std::string out;
    const std::uint64_t n = std::min<std::uint64_t>(allocations.load(), kCallersKept);
    for (std::uint64_t i = 0; i < n; ++i) {
        void* caller = callers[i].load();
        Dl_info info{};
        char line[512];
        if (dladdr(caller, &info) != 0 && info.dli_fname != nullptr)
            std::snprintf(line, sizeof line, "\n  %s+%#lx (%s)", info.dli_fname,
                          static_cast<unsigned long>(static_cast<const char*>(caller) - static_cast<const char*>(info.dli_fbase)),
                          info.dli_sname != nullptr ? info.dli_sname : "?");
        else
            std::snprintf(line, sizeof line, "\n  %p", caller);
        out += line;
    }
    return out;
}

class RealTimeAllocations : public testsupport::PluginSimTest {
protected:
    // The plug-in loaded and made the default output, a program playing through it to the
    // speakers for a second.
    void SetUp() override {
        bootPlugin();
        if (HasFatalFailure()) return;
        play(audioserver::TestSignal{audioserver::TestSignal::Kind::Sine, 1000, 0, 1, 0.5, 0.25, false, 0.4});
        if (HasFatalFailure()) return;
        step(1000);
        stats_ = static_cast<const RTDirectStats*>(mapping_.map(rt::ipcName(rt::kDirectStatsShmName), kRTDirectStatsSize,
                                                                posix::SharedMapping::Access::ReadOnly));
        ASSERT_NE(stats_, nullptr);
    }

    struct Window {
        std::uint64_t allocations = 0;
        std::uint64_t cycles = 0;
    };
    // `millis` of the machine on a thread started for it, paced in real time, while this thread
    // runs `meanwhile` (the engine client's polls then sleep rather than step). Only what that
    // thread allocates inside the devices' IO cycles is counted; the timeline's events and the
    // planning of the next cycle run uncounted between them.
    Window runOnNewIOThread(int millis, const std::function<void()>& meanwhile = {}) {
        Window w;
        allocations.store(0);
        std::thread io([&] {
            std::vector<std::shared_ptr<audioserver::Device>> devices;
            UInt64 generation = ~0ull;
            for (int done = 0; done < millis; done += 5) {
                const UInt64 sliceEnd = clock().hostTicks() + platform::nanosToTicks(5'000'000, clock().timebase());
                while (true) {
                    if (const UInt64 g = system_.deviceGeneration(); g != generation) {
                        devices = system_.ioDevices();
                        generation = g;
                    }
                    const std::optional<UInt64> eventDue = system_.nextEventDue();
                    audioserver::Device* next = nullptr;
                    UInt64 nextDue = 0;
                    for (const auto& d : devices)
                        if (auto due = d->nextCycleHostTime(); due && (!next || *due < nextDue)) {
                            next = d.get();
                            nextDue = *due;
                        }
                    if (eventDue && (!next || *eventDue <= nextDue)) {
                        if (*eventDue > sliceEnd) break;
                        moveClockTo(*eventDue);
                        system_.runDueEvent(clock().hostTicks());
                        continue;
                    }
                    if (next == nullptr || nextDue > sliceEnd) break;
                    moveClockTo(nextDue);
                    countingThread = true;
                    next->runCycle();
                    countingThread = false;
                    ++w.cycles;
                }
                moveClockTo(sliceEnd);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        if (meanwhile) {
            engine::setPollSleep([](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
            std::this_thread::sleep_for(std::chrono::milliseconds(millis / 4));
            meanwhile();
            engine::setPollSleep([this](std::chrono::milliseconds ms) { step(static_cast<int>(ms.count())); });
        }
        io.join();
        w.allocations = allocations.load();
        return w;
    }
    platform::ManualClock& clock() { return machine_.clock; }
    void moveClockTo(UInt64 hostTicks) {
        if (hostTicks <= clock().hostTicks()) return;
        const platform::Timebase tb = clock().timebase();
        __extension__ using u128 = unsigned __int128;
        const u128 scaled = static_cast<u128>(hostTicks) * tb.numer;
        clock().setNanos(static_cast<std::int64_t>((scaled + tb.denom - 1) / tb.denom));
    }
    // Steps until the plug-in publishes its counters again (about once a second).
    void awaitPublish() {
        const std::uint64_t before = rt::load(stats_->ioProcCallbackCount);
        for (int i = 0; i < 60 && rt::load(stats_->ioProcCallbackCount) == before; ++i) step(50);
    }

    posix::SharedMapping mapping_;
    const RTDirectStats* stats_ = nullptr;
};

TEST_F(RealTimeAllocations, TheRenderAndTheProducerAllocateNothingOnANewIOThread) {
    // The module binds malloc and operator new through the global scope: to these.
    void* (*newSingle)(std::size_t) = &::operator new;
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "malloc"), reinterpret_cast<void*>(&malloc));
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "_Znwm"), reinterpret_cast<void*>(newSingle));

    awaitPublish();
    const std::uint64_t callbacksBefore = rt::load(stats_->ioProcCallbackCount);
    const std::uint64_t pushesBefore = rt::load(stats_->virtualPushCount);

    const Window w = runOnNewIOThread(1000);
    awaitPublish();

    // A second of cycles: the virtual device's of 512 frames, the speakers' at their own size.
    EXPECT_GT(w.cycles, 150u) << w.cycles;
    EXPECT_GT(rt::load(stats_->ioProcCallbackCount), callbacksBefore + 80) << "the render did not run in the window";
    EXPECT_GT(rt::load(stats_->virtualPushCount), pushesBefore + 80) << "the producer did not run in the window";
    EXPECT_EQ(w.allocations, 0u) << "allocated on the IO thread, first from:" << describeCallers();
}

// The switch stops the speakers' IOProc and starts one on the USB interface while the window
// runs: the new output's first callbacks after its start (a new device's workgroup, the
// render's start-up) allocate nothing either.
TEST_F(RealTimeAllocations, TheFirstCallbacksOnANewlyStartedOutputAllocateNothing) {
    const auto usb = system_.realDevice("usb");
    ASSERT_NE(usb, nullptr);
    ASSERT_FALSE(usb->ioRunning());

    const Window w = runOnNewIOThread(2000, [&] { ASSERT_TRUE(QuorraToneRTSetOutputDeviceUID(usb->uid().c_str())); });

    EXPECT_TRUE(usb->ioRunning()) << "the switch did not start the interface in the window";
    EXPECT_FALSE(system_.realDevice("speakers")->ioRunning());
    EXPECT_EQ(w.allocations, 0u) << "allocated on the IO thread, first from:" << describeCallers();
}

}  // namespace
