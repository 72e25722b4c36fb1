/*
 * Creates the shared block that carries the spectrum levels, stamps its header and takes it down
 * again. Opening first closes whatever was mapped, so a repeated open starts over and a failed one
 * leaves no stale pointer behind. The trace class turns each failure or fallback reported during
 * creation into one log line.
 */
#include "driver/dsp/FFTBandsShm.h"

#include <cstddef>

#include "driver/log/DriverLog.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"

namespace driver::dsp {
namespace {

class BandsTrace final : public posix::SharedBlockTrace {
public:
    void openFailed(const std::string& name, int err) override {
        RT_LOG_WARNING("QuorraToneRT: fft shm_open failed name=%s errno=%d", name.c_str(), err);
    }
    void foreignOwnerRecreating(uid_t owner) override {
        RT_LOG_WARNING("QuorraToneRT: fft shm owned by uid=%u, will recreate shm", static_cast<unsigned>(owner));
    }
    void sizeFailedReusing(int err, long long size) override {
        RT_LOG_NOTICE("QuorraToneRT: fft ftruncate failed errno=%d, reusing existing shm size=%lld", err, size);
    }
    void sizeFailedRecreating(int err) override {
        RT_LOG_WARNING("QuorraToneRT: fft ftruncate failed errno=%d, will recreate shm", err);
    }
    void reopenFailed(int err) override { RT_LOG_WARNING("QuorraToneRT: fft shm_open(recreate) failed errno=%d", err); }
    void resizeFailed(int err) override { RT_LOG_WARNING("QuorraToneRT: fft ftruncate(recreate) failed errno=%d", err); }
    void mapFailed(std::size_t size, int err) override {
        RT_LOG_WARNING("QuorraToneRT: fft mmap failed size=%zu errno=%d", size, err);
    }
};

}  // namespace

RTFFTBands* FFTBandsShm::open(bool active) {
    close();
    BandsTrace trace;
    void* mapped = block_.create(rt::ipcName(rt::kFFTBandsShmName), kRTFFTBandsSize, trace);
    if (mapped == nullptr) return nullptr;
    bands_ = static_cast<RTFFTBands*>(mapped);
    // Zeroing has to come before the stores below, which it would otherwise wipe; a reused block
    // may still hold an earlier run's levels.
    rt::zeroShared(bands_, kRTFFTBandsSize);
    rt::store(bands_->layoutVersion, kRTFFTBandsLayoutVersion);
    rt::store(bands_->analysisActive, active ? 1u : 0u);
    rt::store(bands_->bandCount, kRTFFTBandCount);
    return bands_;
}

void FFTBandsShm::close() {
    // The flag must be lowered while the block is still mapped. A process that keeps its own
    // mapping then sees 0 instead of an active block that no longer changes.
    if (bands_ != nullptr) rt::store(bands_->analysisActive, 0u, std::memory_order_seq_cst);
    bands_ = nullptr;
    block_.close();
}

}  // namespace driver::dsp
