#pragma once
// The plug-in's spectrum analyzer: the render pushes the mono mix of what it plays into a ring;
// a worker thread analyses every 512 new samples with a 1024-point FFT, smooths 20 band levels
// (0..1) and publishes them in the RTFFTBands block for the application's spectrum display.
//
// Threads:
//  - IO thread: pushInterleaved / pushSilence. Real-time: no lock, allocation, log or wait. The
//    one writer of the ring and of its positions.
//  - worker: runWorkerPass (the worker thread, or the caller when built with the worker off).
//    Owns the read position, the FFT state and the levels.
//  - control thread: setupShm, closeShm, setSampleRate, setAnalysisEnabled.
// Every write to the block happens under `mutex_`, so turning analysis off (or closing the block)
// cannot be undone by a publish that was already under way.
//
// Ring invariant: the ring holds the samples [write - 16384, write). Before writing samples at
// positions [w, w + n) the pusher announces `writeClaim_` = w + n, then stores the samples with
// release order; the worker loads them with acquire order, so a window it copied is intact when,
// after the copy, its first sample is not older than writeClaim_ - 16384.
// The worker also keeps its read position within 15360 samples of the write position, so a
// window normally starts 512 samples clear of the region being overwritten.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/dsp/BandTable.h"
#include "driver/dsp/FFTBandsShm.h"
#include "platform/posix/Ipc.h"
#include "spectrum/PackedRealFFT.h"

namespace driver {

struct FFTAnalyzerOptions {
    bool startWorker = true;
    posix::Ipc* ipc = nullptr;  // nullptr: the real calls
};

class DriverFFTAnalyzer {
public:
    static constexpr std::uint32_t kRingSize = 16384;
    static constexpr std::uint32_t kHop = 512;
    static constexpr std::uint32_t kFFTSize = dsp::kSpectrumFFTSize;
    static constexpr std::uint32_t kBands = dsp::kSpectrumBands;
    // Largest lag the worker keeps: a window ending one hop later still fits in the ring.
    static constexpr std::uint64_t kMaxLag = kRingSize - kFFTSize;
    static constexpr double kSmoothingSeconds = 0.06514417138084658;
    static constexpr float kQuietLevel = 0.001f;
    static constexpr std::chrono::milliseconds kIdleWaitEnabled{4};
    static constexpr std::chrono::milliseconds kIdleWaitDisabled{50};

    // Allocates the ring and the FFT state, creates the bands block and, unless told otherwise,
    // starts the worker. A worker that cannot be started is logged; the analyzer then stays
    // silent but harmless.
    explicit DriverFFTAnalyzer(FFTAnalyzerOptions options = {});
    // Stops and joins the worker, clears `analysisActive` and unmaps the block.
    ~DriverFFTAnalyzer();
    DriverFFTAnalyzer(const DriverFFTAnalyzer&) = delete;
    DriverFFTAnalyzer& operator=(const DriverFFTAnalyzer&) = delete;

    // (Re)creates the bands block; false when there is none afterwards.
    bool setupShm();
    void closeShm();

    // Below 1000 Hz, or not finite, the rate becomes 48000.
    void setSampleRate(double sampleRate);
    double sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }

    void setAnalysisEnabled(bool enabled);
    bool isAnalysisEnabled() const { return enabled_.load(std::memory_order_relaxed); }

    // IO thread. One channel is taken as it is; otherwise each frame contributes the mean of
    // channels 0 and 1.
    void pushInterleaved(const float* samples, std::uint32_t frames, std::uint32_t channels);
    void pushSilence(std::uint32_t frames);

    // One pass of the worker loop. Returns the pause before the next pass: zero after work,
    // 4 ms (enabled) or 50 ms (disabled) while fewer than 512 new samples wait. Call it yourself
    // only on an analyzer built with the worker off.
    std::chrono::milliseconds runWorkerPass();

    bool workerRunning() const { return worker_.joinable(); }
    bool hasBlock() const;
    // The last analysed frame's highest level was below 0.001.
    bool isQuiet() const { return quiet_.load(std::memory_order_relaxed); }
    std::uint64_t writePosition() const { return writePos_.load(std::memory_order_relaxed); }
    // The ring's sample for stream position `position` (meaningful for the last 16384).
    float sampleAt(std::uint64_t position) const;
    // Worker passes completed so far.
    std::uint64_t workerPasses() const { return passes_.load(std::memory_order_acquire); }
    // Windows dropped because the pusher overwrote them while they were being read.
    std::uint64_t discardedWindows() const { return discarded_.load(std::memory_order_relaxed); }

    // Worker-owned state: read it only from the thread that runs the passes.
    const std::array<float, kBands>& levels() const { return levels_; }
    const dsp::BinTable& binTable() const { return bins_; }
    std::uint64_t readPosition() const { return readPos_; }

private:
    std::chrono::milliseconds advance();
    template <class Sample>
    void push(std::uint32_t frames, Sample sample);
    void analyseWindowEndingAt(std::uint64_t end);
    void updateLevels(double rate);
    void publish(double rate);
    void workerMain();

    // IO thread -> worker.
    std::unique_ptr<float[]> ring_;
    std::atomic<std::uint64_t> writePos_{0};
    std::atomic<std::uint64_t> writeClaim_{0};

    std::atomic<double> sampleRate_{48000.0};
    std::atomic<bool> enabled_{true};
    std::atomic<bool> quiet_{false};
    std::atomic<std::uint64_t> discarded_{0};
    std::atomic<std::uint64_t> passes_{0};

    // Worker.
    std::uint64_t readPos_ = 0;
    spectrum::PackedRealFFT fft_;
    std::array<float, kFFTSize> window_{};
    std::array<float, kFFTSize> windowed_{};
    std::array<float, kFFTSize / 2> re_{};
    std::array<float, kFFTSize / 2> im_{};
    std::array<float, kFFTSize / 2> power_{};
    std::array<float, kBands> levels_{};
    dsp::BinTable bins_{};
    double binsRate_ = 0.0;

    // Guards the block, `stop_` and the worker's wait.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    dsp::FFTBandsShm shm_;
    std::thread worker_;
};

}  // namespace driver
