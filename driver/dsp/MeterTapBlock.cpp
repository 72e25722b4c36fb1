/*
 * Measures each block's sum of squares and largest magnitude per channel, then folds them into a
 * running mean square and a held peak, whose capped values are stored for other threads to read.
 * The audio itself is not changed. Two-channel buffers take a vector path and other layouts a
 * scalar one, both filling the same structure. The smoothing factors are cached per block length
 * and have to be dropped whenever the rate changes.
 */
#include "driver/dsp/MeterTapBlock.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace driver {
namespace {

struct BlockLevels {
    std::array<float, 2> sumSquares{};
    std::array<float, 2> peak{};
};

using Quad = float __attribute__((vector_size(16)));

// Copying instead of dereferencing a Quad pointer matters because the buffer need only be aligned
// for float, not for 16 bytes.
inline Quad loadQuad(const float* p) {
    Quad v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline Quad absQuad(Quad v) { return v < 0.0f ? -v : v; }

// A NaN never compares larger, so it does not become the peak.
inline Quad maxQuad(Quad a, Quad m) { return a > m ? a : m; }

// Stereo: two frames per register (L R L R), two registers per step so that the additions of
// neighbouring steps do not wait on each other.
BlockLevels measureStereo(const float* p, std::uint32_t frames) {
    Quad sq0{}, sq1{}, pk0{}, pk1{};
    std::uint32_t i = 0;
    // Each step takes four frames, eight floats. With 10 frames, two steps cover 8 and the scalar
    // loop below finishes the last 2.
    for (; i + 4 <= frames; i += 4, p += 8) {
        const Quad x0 = loadQuad(p);
        const Quad x1 = loadQuad(p + 4);
        sq0 += x0 * x0;
        sq1 += x1 * x1;
        pk0 = maxQuad(absQuad(x0), pk0);
        pk1 = maxQuad(absQuad(x1), pk1);
    }
    const Quad sq = sq0 + sq1;
    const Quad pk = maxQuad(pk0, pk1);
    BlockLevels out;
    // Lanes 0 and 2 hold the left channel, lanes 1 and 3 the right.
    out.sumSquares = {sq[0] + sq[2], sq[1] + sq[3]};
    out.peak = {std::max(pk[0], pk[2]), std::max(pk[1], pk[3])};
    for (; i < frames; ++i, p += 2) {
        for (int c = 0; c < 2; ++c) {
            const float a = std::fabs(p[c]);
            out.sumSquares[c] += p[c] * p[c];
            out.peak[c] = a > out.peak[c] ? a : out.peak[c];
        }
    }
    return out;
}

BlockLevels measureStrided(const float* p, std::uint32_t frames, std::uint32_t channels) {
    BlockLevels out;
    const std::uint32_t right = channels > 1 ? 1 : 0;  // a mono buffer feeds both sides
    for (std::uint32_t i = 0; i < frames; ++i, p += channels) {
        const float l = p[0];
        const float r = p[right];
        out.sumSquares[0] += l * l;
        out.sumSquares[1] += r * r;
        out.peak[0] = std::fabs(l) > out.peak[0] ? std::fabs(l) : out.peak[0];
        out.peak[1] = std::fabs(r) > out.peak[1] ? std::fabs(r) : out.peak[1];
    }
    return out;
}

inline float finiteCapped(float v) { return std::isfinite(v) ? std::min(v, 1.0f) : 0.0f; }

}  // namespace

void DriverDSPMeterTapBlock::prepare(double sampleRate, std::uint32_t, std::uint32_t) {
    sampleRate_ = sampleRate > 1.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
    // Forces new factors at the next block. Without it, blocks of the same length would keep the
    // factors of the old rate.
    factorsFrames_ = 0;
    clear();
}

void DriverDSPMeterTapBlock::reset() { clear(); }

void DriverDSPMeterTapBlock::clear() {
    meanSquare_ = {};
    hold_ = {};
    for (int c = 0; c < 2; ++c) {
        peak_[c].store(0.0f, std::memory_order_relaxed);
        rms_[c].store(0.0f, std::memory_order_relaxed);
    }
}

void DriverDSPMeterTapBlock::process(float* interleaved, std::uint32_t frames, std::uint32_t channels) {
    if (interleaved == nullptr || frames == 0 || channels == 0) return;

    const BlockLevels block =
        channels == 2 ? measureStereo(interleaved, frames) : measureStrided(interleaved, frames, channels);

    // The factors depend on the block length only; the IO thread's blocks rarely change length.
    if (frames != factorsFrames_) {
        const bool timed = sampleRate_ > 1.0;
        const double dt = timed ? frames / sampleRate_ : 0.0;
        // For 480 frames at 48000 Hz, dt is 0.01 s: smoothing is about 0.142, and fall is
        // 10^(-0.006), about 0.986, or 0.12 db down per block.
        smoothing_ = timed ? static_cast<float>(1.0 - std::exp(-dt / kSmoothingSeconds)) : 1.0f;
        fall_ = timed ? static_cast<float>(std::pow(10.0, dt * -kPeakFallDbPerSecond / 20.0)) : 0.0f;
        factorsFrames_ = frames;
    }
    const float smoothing = smoothing_;
    const float fall = fall_;

    for (int c = 0; c < 2; ++c) {
        float ms = block.sumSquares[c] / static_cast<float>(frames);
        // One NaN or infinite sample spoils the whole sum, so such a block counts as silence. Let
        // through, it would stay in the running mean square for good, since each new value is
        // built on the last.
        if (!std::isfinite(ms) || ms < 0.0f) ms = 0.0f;
        ms = std::min(ms, 1.0f);
        meanSquare_[c] += (ms - meanSquare_[c]) * smoothing;

        // The hold falls before the comparison, so a new peak is stored at its full height and
        // starts to fall with the next block.
        hold_[c] *= fall;
        const float blockPeak = finiteCapped(block.peak[c]);
        if (blockPeak > hold_[c]) hold_[c] = blockPeak;

        peak_[c].store(finiteCapped(hold_[c]), std::memory_order_relaxed);
        // Smoothing is done on the mean square; the root is taken only for the published value and
        // is not fed back.
        rms_[c].store(finiteCapped(std::sqrt(meanSquare_[c])), std::memory_order_relaxed);
    }
}

}  // namespace driver
