#pragma once
// 32-bit float WAV files, read and written whole: enough for the benchmark's generated input and
// what both sides write back. Reads plain and extensible float formats and skips other chunks.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace benchwav {

struct Audio {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples;  // interleaved
};

inline bool read(const std::string& path, Audio& audio, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return error = "cannot open " + path, false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
        return error = path + ": not a WAV file", false;
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (body + size > bytes.size() && std::memcmp(&bytes[at], "data", 4) != 0) break;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
            std::uint32_t tag = u16(body);
            if (tag == 0xFFFE && size >= 26) tag = u16(body + 24);  // extensible: the sub-format's tag
            if (tag != 3 || u16(body + 14) != 32) return error = path + ": not 32-bit float", false;
            audio.channels = u16(body + 2);
            audio.rate = u32(body + 4);
            haveFormat = true;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            if (!haveFormat || audio.channels == 0) return error = path + ": data before format", false;
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - body) / 4;
            audio.samples.resize(n - n % audio.channels);
            std::memcpy(audio.samples.data(), &bytes[body], audio.samples.size() * 4);
            return true;
        }
        at = body + size + (size & 1);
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
    std::memcpy(h, "RIFF", 4), put32(4, 36 + dataBytes), std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16), put16(20, 3), put16(22, audio.channels), put32(24, audio.rate);
    put32(28, audio.rate * blockAlign), put16(32, blockAlign), put16(34, 32);
    std::memcpy(h + 36, "data", 4), put32(40, dataBytes);
    const bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h &&
                    std::fwrite(audio.samples.data(), 4, audio.samples.size(), f) == audio.samples.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace benchwav
