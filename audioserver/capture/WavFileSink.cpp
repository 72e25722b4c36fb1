/*
 * Moves played frames from a memory ring into a float WAV file and keeps the file's header
 * consistent with them. write() touches only the ring; flush() drains the ring into the file, on
 * the writer thread or on a caller's. The two locks are taken in one order, drainMutex_ before
 * mutex_. close() ends the thread, drains once more and writes the header again with the final
 * frame count.
 */
#include "audioserver/capture/WavFileSink.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "audioserver/Log.h"

namespace audioserver {
namespace {

void put16(unsigned char* p, UInt32 v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, UInt32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr std::size_t kHeaderBytes = 58;  // RIFF, fmt (18 bytes, float), fact, data headers

}  // namespace

WavFileSink::WavFileSink(std::string path, UInt32 channels, UInt32 sampleRate, std::size_t ringFrames)
    : path_(std::move(path)), channels_(channels), rate_(sampleRate), ring_(channels, 64, ringFrames) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
        logLine("cannot open WAV file %s: %s", path_.c_str(), std::strerror(errno));
        return;
    }
    // Reserves the header's 58 bytes, so samples follow it and close() can fill in the sizes in
    // place.
    writeHeader(0);
    try {
        writer_ = std::thread([this] { writerLoop(); });
    } catch (const std::system_error& e) {
        logLine("WAV writer thread not started (%s); frames are written at close", e.what());
    }
}

WavFileSink::~WavFileSink() { close(); }

void WavFileSink::write(const CaptureRecord& record, const AudioBufferList& mix) noexcept {
    if (file_) ring_.write(record, mix);
}

void WavFileSink::writerLoop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
        // flush() locks mutex_ itself, so holding it here would deadlock.
        lock.unlock();
        flush();
        lock.lock();
    }
}

void WavFileSink::flush() {
    // Held from the drain to the fwrite, so two concurrent flushes cannot write their chunks in
    // swapped order.
    std::lock_guard drainLock(drainMutex_);
    ring_.takeRecords();
    const std::vector<float> frames = ring_.takeFrames();
    std::lock_guard lock(mutex_);
    if (!file_ || frames.empty()) return;
    std::fwrite(frames.data(), sizeof(float), frames.size(), file_);
    // Samples are interleaved: 960 floats of a 2-channel sink count as 480 frames.
    framesWritten_ += frames.size() / std::max<UInt32>(channels_, 1);
}

void WavFileSink::close() {
    {
        std::lock_guard lock(mutex_);
        if (!file_) return;
        stop_ = true;
    }
    wake_.notify_all();
    // Joined without mutex_, which the writer needs to see stop_ and leave its loop.
    if (writer_.joinable()) writer_.join();
    flush();
    std::lock_guard lock(mutex_);
    writeHeader(framesWritten_);
    std::fclose(file_);
    file_ = nullptr;
}

UInt64 WavFileSink::framesWritten() const {
    std::lock_guard lock(mutex_);
    return framesWritten_;
}

void WavFileSink::writeHeader(UInt64 frames) {
    const UInt32 blockAlign = channels_ * 4;
    const UInt64 dataBytes64 = frames * blockAlign;
    // Capped so that the RIFF size, 50 + dataBytes, still fits 32 bits.
    const UInt32 dataBytes = dataBytes64 > 0xFFFFFFFFull - kHeaderBytes ? 0xFFFFFFFFu - kHeaderBytes
                                                                         : static_cast<UInt32>(dataBytes64);
    unsigned char h[kHeaderBytes] = {};
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<UInt32>(kHeaderBytes - 8 + dataBytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 18);
    put16(h + 20, 3);  // IEEE float
    put16(h + 22, channels_);
    put32(h + 24, rate_);
    put32(h + 28, rate_ * blockAlign);
    put16(h + 32, blockAlign);
    put16(h + 34, 32);
    put16(h + 36, 0);  // no extension
    std::memcpy(h + 38, "fact", 4);
    put32(h + 42, 4);
    put32(h + 46, static_cast<UInt32>(std::min<UInt64>(frames, 0xFFFFFFFFull)));
    std::memcpy(h + 50, "data", 4);
    put32(h + 54, dataBytes);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_);
    std::fseek(file_, 0, SEEK_END);
}

}  // namespace audioserver
