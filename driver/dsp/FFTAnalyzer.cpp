/*
 * Collects audio as mono samples in a ring and turns it, on a worker thread, into smoothed band
 * levels in a shared memory block. The pushing side never waits for the worker: it claims a range,
 * writes the samples, then releases the new position. The worker advances hop by hop, copies a
 * window, and drops it if the claim shows that the writer may have reached it. The mutex guards
 * the shared block and the stop flag, not the ring.
 */
#include "driver/dsp/FFTAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "driver/log/DriverLog.h"
#include "protocol/FieldAccess.h"
#include "spectrum/SpectrumMath.h"

namespace driver {
namespace {

// Positions count samples and are never wrapped themselves; the mask turns one into a ring slot.
constexpr std::uint64_t kRingMask = DriverFFTAnalyzer::kRingSize - 1;
static_assert((DriverFFTAnalyzer::kRingSize & kRingMask) == 0, "ring size must be a power of two");

}  // namespace

DriverFFTAnalyzer::DriverFFTAnalyzer(FFTAnalyzerOptions options)
    : ring_(new float[kRingSize]()), fft_(kFFTSize), shm_(options.ipc != nullptr ? *options.ipc : posix::Ipc::real()) {
    spectrum::unitHannWindow(window_.data(), kFFTSize);
    if (!fft_.valid()) RT_LOG_WARNING("QuorraToneRT: fft setup failed, spectrum analysis off");

    setupShm();
    if (!options.startWorker) return;
    // Without a worker the object stays usable: pushes still fill the ring, and the destructor
    // skips the join.
    try {
        worker_ = std::thread([this] { workerMain(); });
    } catch (const std::system_error& e) {
        RT_LOG_WARNING("QuorraToneRT: fft worker thread not started: %s", e.what());
    }
}

DriverFFTAnalyzer::~DriverFFTAnalyzer() {
    {
        // Setting the flag under the mutex keeps the worker from missing the wake-up between
        // testing stop_ and going to sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // The join comes before closing because a last pass may still publish into the block.
    if (worker_.joinable()) worker_.join();
    closeShm();
}

bool DriverFFTAnalyzer::setupShm() {
    std::lock_guard lock(mutex_);
    // The block says "active" only while analysis is on, also right after it is created.
    return shm_.open(enabled_.load(std::memory_order_relaxed)) != nullptr;
}

void DriverFFTAnalyzer::closeShm() {
    std::lock_guard lock(mutex_);
    shm_.close();
}

bool DriverFFTAnalyzer::hasBlock() const {
    std::lock_guard lock(mutex_);
    return shm_.bands() != nullptr;
}

void DriverFFTAnalyzer::setSampleRate(double sampleRate) {
    if (!std::isfinite(sampleRate) || sampleRate < 1000.0) sampleRate = 48000.0;
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
}

void DriverFFTAnalyzer::setAnalysisEnabled(bool enabled) {
    // publish tests enabled_ under the same mutex, so once this returns no late frame can mark the
    // block active again.
    std::lock_guard lock(mutex_);
    enabled_.store(enabled, std::memory_order_relaxed);
    if (!enabled && shm_.bands() != nullptr) rt::store(shm_.bands()->analysisActive, 0u);
}

float DriverFFTAnalyzer::sampleAt(std::uint64_t position) const { return rt::load(ring_[position & kRingMask]); }

// ---- IO thread ----

template <class Sample>
void DriverFFTAnalyzer::push(std::uint32_t frames, Sample sample) {
    // Relaxed is enough here, as only the pushing thread changes this position.
    const std::uint64_t write = writePos_.load(std::memory_order_relaxed);
    const std::uint64_t end = write + frames;
    // Only the newest kRingSize samples of an oversized push can survive in the ring.
    const std::uint32_t skip = frames > kRingSize ? frames - kRingSize : 0;

    // Samples are stored with release (a plain store on x86): whoever reads one also sees the claim.
    writeClaim_.store(end, std::memory_order_relaxed);
    // Skipped samples still count in the position, so the worker's distances stay true to the
    // audio that went by.
    for (std::uint32_t i = skip; i < frames; ++i)
        rt::store(ring_[(write + i) & kRingMask], sample(i), std::memory_order_release);
    // Pairs with the acquire load in advance: a worker that sees this position also sees the
    // samples before it.
    writePos_.store(end, std::memory_order_release);
}

void DriverFFTAnalyzer::pushInterleaved(const float* samples, std::uint32_t frames, std::uint32_t channels) {
    if (samples == nullptr || frames == 0 || channels == 0) return;
    if (channels == 1) {
        push(frames, [samples](std::uint32_t i) { return samples[i]; });
    } else {
        // Only the first two channels are averaged; further ones are ignored.
        push(frames, [samples, channels](std::uint32_t i) {
            const float* f = samples + std::size_t{i} * channels;
            return (f[0] + f[1]) * 0.5f;
        });
    }
}

void DriverFFTAnalyzer::pushSilence(std::uint32_t frames) {
    if (frames == 0) return;
    // Silence moves the position on like audio, so the worker keeps running and the levels fall
    // instead of freezing.
    push(frames, [](std::uint32_t) { return 0.0f; });
}

// ---- worker ----

void DriverFFTAnalyzer::workerMain() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // The pass runs unlocked because publish takes this mutex itself and would otherwise
        // deadlock. A zero pause starts the next pass at once.
        lock.unlock();
        const auto pause = runWorkerPass();
        lock.lock();
        if (pause.count() > 0) wake_.wait_for(lock, pause, [this] { return stop_; });
    }
}

std::chrono::milliseconds DriverFFTAnalyzer::runWorkerPass() {
    const auto pause = advance();
    passes_.fetch_add(1, std::memory_order_release);
    return pause;
}

std::chrono::milliseconds DriverFFTAnalyzer::advance() {
    const bool enabled = enabled_.load(std::memory_order_relaxed);
    const std::uint64_t write = writePos_.load(std::memory_order_acquire);
    // A worker that fell too far behind jumps forward and gives up the oldest audio.
    if (write - readPos_ > kMaxLag) readPos_ = write - kMaxLag;
    if (write - readPos_ < kHop) return enabled ? kIdleWaitEnabled : kIdleWaitDisabled;

    if (!enabled) {
        // Drops whole hops only: with 2.5 hops waiting it moves on by 2 and keeps the half for the
        // next pass.
        readPos_ += (write - readPos_) / kHop * kHop;
        return std::chrono::milliseconds{0};
    }
    while (write - readPos_ >= kHop) {
        readPos_ += kHop;
        // Until a full window has been written there is nothing to analyse, and end - kFFTSize
        // would wrap below zero.
        if (readPos_ >= kFFTSize) analyseWindowEndingAt(readPos_);
    }
    return std::chrono::milliseconds{0};
}

void DriverFFTAnalyzer::analyseWindowEndingAt(std::uint64_t end) {
    // Hops are still consumed when the FFT setup failed; they just yield no levels.
    if (!fft_.valid()) return;
    const std::uint64_t start = end - kFFTSize;
    for (std::uint32_t n = 0; n < kFFTSize; ++n)
        windowed_[n] = rt::load(ring_[(start + n) & kRingMask], std::memory_order_acquire) * window_[n];
    // Had a push overwritten any of these samples, its claim is visible now.
    if (writeClaim_.load(std::memory_order_relaxed) - start > kRingSize) {
        discarded_.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    spectrum::powerSpectrum(fft_, windowed_.data(), re_.data(), im_.data(), power_.data());

    const double rate = sampleRate_.load(std::memory_order_relaxed);
    updateLevels(rate);
    publish(rate);
}

void DriverFFTAnalyzer::updateLevels(double rate) {
    // The bin table is rebuilt only when the rate moves by more than 1 Hz.
    if (std::fabs(rate - binsRate_) > 1.0) {
        bins_ = dsp::binRanges(rate);
        binsRate_ = rate;
    }
    // The share of the way a level moves per hop, derived from the hop's duration so that the
    // smoothing time does not depend on the sample rate. A hop lasting kSmoothingSeconds would
    // give 1 - 1/e, about 0.63.
    const float a = rate > 1.0 ? static_cast<float>(1.0 - std::exp(-double{kHop} / rate / kSmoothingSeconds)) : 1.0f;

    float highest = 0.0f;
    for (std::uint32_t i = 0; i < kBands; ++i) {
        const dsp::BinRange range = bins_[i];
        if (!range.used()) {
            // A band above Nyquist decays as if its target were 0, so a level left from a higher
            // rate fades out.
            levels_[i] *= 1.0f - a;
        } else {
            float sum = 0.0f;
            float peak = 0.0f;
            for (std::uint32_t k = range.first; k <= range.last; ++k) {
                sum += power_[k];
                peak = std::max(peak, power_[k]);
            }
            // Both ends are inclusive, hence the + 1: bins 3 to 5 are averaged over 3.
            const float mean = sum / static_cast<float>(range.last - range.first + 1);
            const float target = spectrum::bandLevel(mean, peak);
            levels_[i] += a * (target - levels_[i]);
        }
        highest = std::max(highest, levels_[i]);
    }
    quiet_.store(highest < kQuietLevel, std::memory_order_relaxed);
}

void DriverFFTAnalyzer::publish(double rate) {
    std::lock_guard lock(mutex_);
    RTFFTBands* bands = shm_.bands();
    // Analysis turned off while this frame was computed: the block must stay inactive.
    if (bands == nullptr || !enabled_.load(std::memory_order_relaxed)) return;
    for (std::uint32_t i = 0; i < kBands; ++i) rt::store(bands->bandLevels[i], levels_[i]);
    rt::store(bands->sampleRateHz, static_cast<float>(rate));
    rt::store(bands->analysisActive, 1u);
    rt::store(bands->bandCount, kRTFFTBandCount);
    // Raised last and with release, so a reader that acquires the new number also sees the fields
    // stored above.
    rt::fetchAdd(bands->frameSeq, 1u, std::memory_order_release);
}

}  // namespace driver
