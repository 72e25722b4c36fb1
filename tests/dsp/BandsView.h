/*
 * Opens and maps the shared bands block at construction and unmaps it at destruction, so a view
 * stays on the block it found even if the name is unlinked later. The accessors load single fields
 * from the live mapping and see what the writer publishes meanwhile. They don't check the pointer,
 * so test mapped() first when the block may be absent.
 */
#pragma once
// Reads the bands block by name, as the application would (read-only mapping).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTFFTBands.h"

namespace dsptest {

class BandsView {
public:
    BandsView() {
        const int fd = shm_open(name().c_str(), O_RDONLY, 0);
        if (fd < 0) return;
        struct stat st {};
        // A shorter object isn't mapped, because touching pages past its end would raise SIGBUS.
        if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kRTFFTBandsSize)) {
            void* p = mmap(nullptr, kRTFFTBandsSize, PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) bands_ = static_cast<const RTFFTBands*>(p);
            mode_ = st.st_mode & 0777;
        }
        close(fd);
    }
    ~BandsView() {
        if (bands_ != nullptr) munmap(const_cast<RTFFTBands*>(bands_), kRTFFTBandsSize);
    }
    BandsView(const BandsView&) = delete;
    BandsView& operator=(const BandsView&) = delete;

    static std::string name() { return rt::ipcName(rt::kFFTBandsShmName); }
    static void unlink() { shm_unlink(name().c_str()); }

    bool mapped() const { return bands_ != nullptr; }
    mode_t mode() const { return mode_; }
    std::uint32_t layoutVersion() const { return rt::load(bands_->layoutVersion); }
    std::uint32_t active() const { return rt::load(bands_->analysisActive); }
    std::uint32_t bandCount() const { return rt::load(bands_->bandCount); }
    // Acquire keeps later field loads from being ordered before this one.
    std::uint32_t frameSeq() const { return rt::load(bands_->frameSeq, std::memory_order_acquire); }
    float sampleRate() const { return rt::load(bands_->sampleRateHz); }
    float level(std::uint32_t band) const { return rt::load(bands_->bandLevels[band]); }

private:
    const RTFFTBands* bands_ = nullptr;
    mode_t mode_ = 0;
};

}  // namespace dsptest
