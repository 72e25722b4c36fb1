// The engine client's readers over blocks another process wrote: the statistics block and the
// spectrum block, each of an arbitrary size (short ones too) and arbitrary contents. Every getter,
// the levels, the device name and the bands are read, and a few setters run their write
// transaction over the hostile block. Nothing may crash; what a reader promises (levels and
// bands in 0..1, a terminated name, no more bands than asked for) must hold.
//
// Input: stats size (u16), bands size (u16), band capacity (u8), eq band (u8), eq gain (f32), hold ms (u32),
// then the statistics bytes followed by the spectrum bytes.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/engine/EngineClient.h"
#include "fuzz/support/FuzzInput.h"
#include "fuzz/support/FuzzPrefix.h"
#include "protocol/Names.h"
#include "protocol/RTFFTBands.h"

namespace {

// A broken promise is reported with the expression and ends the run as a crash.
#define FUZZ_CHECK(expr)                                                  \
    do {                                                                  \
        if (!(expr)) {                                                    \
            std::fprintf(stderr, "broken promise: %s (line %d)\n", #expr, __LINE__); \
            std::abort();                                                 \
        }                                                                 \
    } while (0)

// A shared object of exactly `size` bytes holding `bytes` (zero past their end).
void makeObject(const std::string& name, std::size_t size, const std::uint8_t* bytes, std::size_t available) {
    shm_unlink(name.c_str());
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return;
    if (size > 0 && ftruncate(fd, static_cast<off_t>(size)) == 0) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            std::memcpy(p, bytes, std::min(size, available));
            munmap(p, size);
        }
    }
    close(fd);
}

void readEverything(std::uint32_t capacity) {
#define QUORRA_READ(Name, ...) (void)QuorraToneRT##Name();
    QUORRA_STATS_GETTERS(QUORRA_READ)
    QUORRA_STATS_SCALAR_GETTERS(QUORRA_READ)
    QUORRA_STATS_POSITIVE_SCALAR_GETTERS(QUORRA_READ)
    QUORRA_STATS_WINDOW_GETTERS(QUORRA_READ)
    QUORRA_STATS_FLAG_GETTERS(QUORRA_READ)
    QUORRA_VALUE_GETTERS(QUORRA_READ)
    QUORRA_FLAG_GETTERS(QUORRA_READ)
    QUORRA_PAIR_GETTERS(QUORRA_READ)
#undef QUORRA_READ
    (void)QuorraToneRTInitEventCount();
    (void)QuorraToneRTUnderflowEventCount();
    (void)QuorraToneRTOutputSwitchFailureCount();
    (void)QuorraToneRTCallbackPhaseTargetFrames();
    (void)QuorraToneRTOutputDeviceID();
    (void)QuorraToneRTVirtualBufferFrames();
    (void)QuorraToneRTResolvedFixedCursorLatencyFrames();
    for (std::uint32_t i = 0; i <= engine::kPllTuningParamCount; ++i) (void)QuorraToneRTPllTuningParam(i);
    for (std::uint32_t b = 0; b <= engine::kEqBandCount; ++b) (void)QuorraToneRTOptimizerEqGain(b);

    const char* name = QuorraToneRTOutputDeviceName();
    FUZZ_CHECK(name != nullptr && strnlen(name, 128) < 128);

    float peak[2] = {-1, -1}, rms[2] = {-1, -1};
    if (QuorraToneRTReadOutputLevels(&peak[0], &peak[1], &rms[0], &rms[1]))
        for (float v : {peak[0], peak[1], rms[0], rms[1]}) FUZZ_CHECK(v >= 0.0f && v <= 1.0f);

    float levels[32];
    std::uint32_t count = 99;
    const std::uint32_t cap = std::min<std::uint32_t>(capacity, 32);
    if (QuorraToneRTReadSpectrumBands(levels, cap, &count)) {
        FUZZ_CHECK(count <= cap);
        for (std::uint32_t i = 0; i < count; ++i) FUZZ_CHECK(levels[i] >= 0.0f && levels[i] <= 1.0f);
    } else {
        FUZZ_CHECK(count == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::useOwnIpcPrefix();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    const std::size_t statsSize = in.take<std::uint16_t>() % (sizeof(RTDirectStats) + 64);
    const std::size_t bandsSize = in.take<std::uint16_t>() % (kRTFFTBandsSize + 64);
    const std::uint32_t capacity = in.take<std::uint8_t>();
    const std::uint32_t eqBand = in.take<std::uint8_t>() % 9;
    const float eqGain = in.take<float>();
    const std::uint32_t holdMs = in.take<std::uint32_t>();

    const std::string statsName = rt::ipcName(rt::kDirectStatsShmName);
    const std::string bandsName = rt::ipcName(rt::kFFTBandsShmName);
    const std::size_t statsBytes = std::min(in.restSize(), statsSize);
    makeObject(statsName, statsSize, in.rest(), statsBytes);
    makeObject(bandsName, bandsSize, in.rest() + statsBytes, in.restSize() - statsBytes);

    engine::resetSnapshotState();
    QuorraToneRTForceReattachSHM();
    readEverything(capacity);

    (void)QuorraToneRTSetOptimizerEqGain(eqBand, eqGain);
    (void)QuorraToneRTSetLockStableHoldMs(holdMs);
    bool left = false, right = false;
    (void)QuorraToneRTReadOptimizerClipped(&left, &right);
    QuorraToneRTUpdateStatsSnapshot();
    readEverything(capacity);

    engine::resetSnapshotState();
    shm_unlink(statsName.c_str());
    shm_unlink(bandsName.c_str());
    return 0;
}
