#pragma once
// A capture sink that writes what a device plays to a 32-bit float WAV file (the demo's way to
// listen to a run). The IO thread only fills a memory ring; a writer thread owned by the sink
// drains it to the file every 20 ms. close() (or the destructor) drains the rest and completes
// the header. A stepped run, which plays minutes in milliseconds, calls flush() between advances
// so the ring never fills. If the writer thread cannot be created, frames are written at flush()
// and close() only. The header keeps the rate the sink was made with.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "audioserver/capture/MemoryCaptureRing.h"

namespace audioserver {

class WavFileSink final : public CaptureSink {
public:
    // Opens `path` for writing; ok() says whether that worked.
    WavFileSink(std::string path, UInt32 channels, UInt32 sampleRate, std::size_t ringFrames = 1u << 18);
    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    bool ok() const { return file_ != nullptr; }
    void write(const CaptureRecord& record, const AudioBufferList& mix) noexcept override;
    void flush();  // writes what the ring holds now
    void close();

    UInt64 framesWritten() const;
    UInt64 framesDropped() const { return ring_.droppedFrames(); }

private:
    void writerLoop();
    void writeHeader(UInt64 frames);

    std::string path_;
    UInt32 channels_;
    UInt32 rate_;
    MemoryCaptureRing ring_;
    std::FILE* file_ = nullptr;

    std::mutex drainMutex_;     // one reader of the ring at a time
    mutable std::mutex mutex_;  // guards file_ writes, framesWritten_ and stop_
    std::condition_variable wake_;
    bool stop_ = false;
    UInt64 framesWritten_ = 0;
    std::thread writer_;
};

}  // namespace audioserver
