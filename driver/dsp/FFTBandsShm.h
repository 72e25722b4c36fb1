#pragma once
// The plug-in's mapping of the spectrum block: created (or reused) owner-only, zeroed and
// stamped with its version and band count. Not thread-safe by itself; the analyzer serialises
// every call and every write to the block.

#include "platform/posix/SharedBlock.h"
#include "protocol/RTFFTBands.h"

namespace driver::dsp {

class FFTBandsShm {
public:
    explicit FFTBandsShm(posix::Ipc& ipc = posix::Ipc::real()) : block_(ipc) {}

    // Returns the initialised block with `analysisActive` = `active`, or nullptr (the analyzer
    // then runs without publishing).
    RTFFTBands* open(bool active);

    // Clears `analysisActive`, unmaps and closes; never unlinks the name. Safe without a block.
    void close();

    RTFFTBands* bands() const { return bands_; }

private:
    posix::SharedBlock block_;
    RTFFTBands* bands_ = nullptr;
};

}  // namespace driver::dsp
