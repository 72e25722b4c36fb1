/*
 * The reader steps through the chunk list from byte 12, remembers the format chunk and returns at
 * the first data chunk; the writer puts a fixed 44-byte header in front of the samples. Both work
 * on Audio, whose sample count the reader keeps at a multiple of the channel count. A failed read
 * returns false with a text in `error`, a failed write just false.
 */
#pragma once
// 32-bit float WAV files, read and written whole: enough for the benchmark's generated input and
// what both sides write back. Reads plain and extensible float formats and skips other chunks.

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace benchwav {

struct Audio {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples;  // interleaved
};

// The header chunks are read as they come and the samples straight into `audio.samples`, so the
// file's data is held once.
inline bool read(const std::string& path, Audio& audio, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return error = "cannot open " + path, false;
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    std::fseek(f, 0, SEEK_END);
    const long fileSize = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    auto u16 = [](const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); };
    auto u32 = [&](const unsigned char* p) { return u16(p) | u16(p + 2) << 16; };
    unsigned char riff[12];
    if (fileSize < 12 || std::fread(riff, 1, sizeof riff, f) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return error = path + ": not a WAV file", false;
    bool haveFormat = false;
    for (long at = 12; at + 8 <= fileSize;) {
        unsigned char head[8];
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, f) != sizeof head) break;
        const std::uint32_t size = u32(head + 4);
        const long body = at + 8;
        const bool isData = std::memcmp(head, "data", 4) == 0;
        // A chunk that claims to run past the end of the file ends the walk, except for data,
        // which is cut to what is there.
        if (body + static_cast<long>(size) > fileSize && !isData) break;
        if (std::memcmp(head, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[26] = {};
            // The sub-format's tag is in bytes 24 and 25, so 26 bytes are enough. A shorter chunk
            // gives its first 16, and the next seek skips the rest.
            const std::size_t want = size >= 26 ? 26 : 16;
            if (std::fread(fmt, 1, want, f) != want) break;
            std::uint32_t tag = u16(fmt);
            if (tag == 0xFFFE && size >= 26) tag = u16(fmt + 24);  // extensible: the sub-format's tag
            if (tag != 3 || u16(fmt + 14) != 32) return error = path + ": not 32-bit float", false;
            audio.channels = u16(fmt + 2);
            audio.rate = u32(fmt + 4);
            haveFormat = true;
        } else if (isData) {
            if (!haveFormat || audio.channels == 0) return error = path + ": data before format", false;
            const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(fileSize - body)) / 4;
            // Whole frames only: if the chunk claims 1000 bytes but 20 remain, that is 5 floats,
            // of which stereo keeps 4.
            audio.samples.resize(n - n % audio.channels);
            const std::size_t got = std::fread(audio.samples.data(), 4, audio.samples.size(), f);
            audio.samples.resize(got - got % audio.channels);
            return true;
        }
        // Chunk bodies are padded to an even length: a chunk at 12 with size 5 has its body at 20
        // and the next chunk at 26.
        at = body + static_cast<long>(size) + (size & 1);
    }
    return error = path + ": no data chunk", false;
}

inline bool write(const std::string& path, const Audio& audio) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(audio.samples.size() * 4);
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(audio.channels * 4);
    unsigned char h[44];
    auto put16 = [&](int at, std::uint32_t v) { h[at] = v & 0xFF, h[at + 1] = (v >> 8) & 0xFF; };
    auto put32 = [&](int at, std::uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    // The RIFF size leaves out its own 8 leading bytes, hence 44 - 8 = 36 plus the samples.
    std::memcpy(h, "RIFF", 4), put32(4, 36 + dataBytes), std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16), put16(20, 3), put16(22, audio.channels), put32(24, audio.rate);
    put32(28, audio.rate * blockAlign), put16(32, blockAlign), put16(34, 32);
    std::memcpy(h + 36, "data", 4), put32(40, dataBytes);
    const bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h &&
                    std::fwrite(audio.samples.data(), 4, audio.samples.size(), f) == audio.samples.size();
    // The close comes first in the expression so that it also runs after a failed write; data that
    // cannot be flushed makes the result false too.
    return std::fclose(f) == 0 && ok;
}

}  // namespace benchwav
