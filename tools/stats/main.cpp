// quorra-stats: prints the layout of the shared statistics block, or the values of a running
// plug-in's block.
//
//   quorra-stats layout   every field with its offset, size and kind
//   quorra-stats dump     every field of the live block (opened read-only; never created)
//   quorra-stats watch [--interval MS] [--count N] [--ui]
//                         a live view: lock state, ratio, FIFO fill and lead, underflows, levels
//                         and the spectrum bands as a bar graph. The plug-in meters and analyses
//                         only while a panel's heartbeat is fresh: --ui posts one every frame, as
//                         the application's panel does.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <string>

#include "app/engine/SettingsApi.h"
#include "platform/clock/Clock.h"
#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStats.h"
#include "protocol/RTDirectStatsLayout.h"
#include "protocol/RTFFTBands.h"
#include "tools/common/NumberArg.h"

namespace {

const char* kindName(rt::FieldKind k) {
    switch (k) {
        case rt::FieldKind::U32: return "u32";
        case rt::FieldKind::I32: return "i32";
        case rt::FieldKind::F32: return "f32";
        case rt::FieldKind::U64: return "u64";
        case rt::FieldKind::I64: return "i64";
        case rt::FieldKind::F64: return "f64";
        case rt::FieldKind::Chars: return "char[]";
        case rt::FieldKind::Bytes: return "u8[]";
        case rt::FieldKind::Reserved: return "reserved";
        case rt::FieldKind::Unassigned: return "unassigned";
    }
    return "?";
}

template <class T>
T at(const unsigned char* base, std::size_t offset) {
    return rt::load(*reinterpret_cast<const T*>(base + offset));
}

void printValue(const unsigned char* base, const rt::FieldExtent& f) {
    const std::size_t n = f.size / rt::elementSize(f.kind);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t off = f.offset + i * rt::elementSize(f.kind);
        switch (f.kind) {
            case rt::FieldKind::U32: std::printf(" %u", at<std::uint32_t>(base, off)); break;
            case rt::FieldKind::I32: std::printf(" %d", at<std::int32_t>(base, off)); break;
            case rt::FieldKind::F32: std::printf(" %g", static_cast<double>(at<float>(base, off))); break;
            case rt::FieldKind::U64: std::printf(" %llu", static_cast<unsigned long long>(at<std::uint64_t>(base, off))); break;
            case rt::FieldKind::I64: std::printf(" %lld", static_cast<long long>(at<std::int64_t>(base, off))); break;
            case rt::FieldKind::F64: std::printf(" %.9g", at<double>(base, off)); break;
            default: return;
        }
    }
}

void printString(const unsigned char* base, const rt::FieldExtent& f) {
    std::string s;
    for (std::size_t i = 0; i < f.size; ++i) {
        const char c = at<char>(base, f.offset + i);
        if (c == '\0') break;
        s.push_back(c);
    }
    std::printf(" \"%s\"", s.c_str());
}

int layout() {
    for (const auto& f : rt::kDirectStatsLayout)
        std::printf("%5zu %5zu %-10s %.*s\n", f.offset, f.size, kindName(f.kind), static_cast<int>(f.name.size()),
                    f.name.data());
    return 0;
}

// Maps a block of this user afresh, as the engine client does: one of another user is not the
// plug-in's, and one shorter than the block would raise a bus error where it is read.
const void* mapOwnBlock(posix::SharedMapping& mapping, const std::string& name, std::size_t size) {
    const posix::SharedMapping::Options owned{.wholeObject = false, .requireOwner = true};
    return mapping.map(name, size, posix::SharedMapping::Access::ReadOnly, owned);
}

// The statistics block as it is under its name now, or nullptr with the reason printed.
const RTDirectStats* mapStats(posix::SharedMapping& mapping) {
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    const auto* stats = static_cast<const RTDirectStats*>(mapOwnBlock(mapping, name, kRTDirectStatsSize));
    if (stats != nullptr) return stats;
    if (mapping.failure() == posix::SharedMapping::Failure::ForeignOwner)
        std::fprintf(stderr, "quorra-stats: the statistics block %s belongs to another user; not reading it\n",
                     name.c_str());
    else
        std::fprintf(stderr, "quorra-stats: no statistics block %s (%s); is the plug-in loaded?\n", name.c_str(),
                     std::strerror(mapping.error()));
    return nullptr;
}

int dump() {
    posix::SharedMapping mapping;
    const auto* base = reinterpret_cast<const unsigned char*>(mapStats(mapping));
    if (base == nullptr) return 1;
    for (const auto& f : rt::kDirectStatsLayout) {
        if (f.kind == rt::FieldKind::Reserved || f.kind == rt::FieldKind::Unassigned) continue;
        std::printf("%-40.*s", static_cast<int>(f.name.size()), f.name.data());
        if (f.kind == rt::FieldKind::Chars) printString(base, f); else printValue(base, f);
        std::printf("\n");
    }
    return 0;
}

std::string bar(double fraction, int width) {
    if (!std::isfinite(fraction) || fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    const int filled = static_cast<int>(std::lround(fraction * width));
    return std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), '.');
}

double dbfs(float v) { return v > 0 && std::isfinite(v) ? 20 * std::log10(static_cast<double>(v)) : -120.0; }

// Values come from another process: every one is range-checked before it is shown.
void frame(const RTDirectStats& s, const RTFFTBands* bands) {
    const std::uint64_t written = rt::load(s.fifoWriteFrames), read = rt::load(s.fifoReadFrames);
    const double ratio = rt::load(s.virtualRateScalar);
    std::printf("\x1b[H\x1b[2J");
    std::printf("QuorraToneRT  output device %u  lock status %u (state %u)\n", rt::load(s.outputDeviceId),
                rt::load(s.phaseLockStatus), rt::load(s.phaseLockState));
    std::printf("ratio %+.3f ppm   FIFO fill %lld frames   lead %u frames   buffer level %u\n",
                std::isfinite(ratio) ? (ratio - 1.0) * 1e6 : 0.0,
                static_cast<long long>(written >= read ? written - read : 0), rt::load(s.adaptiveLeadFrames),
                rt::load(s.currentBufferLevel));
    std::printf("underflows %llu   dropped %llu   padded %llu\n",
                static_cast<unsigned long long>(rt::load(s.underflowEventCount)),
                static_cast<unsigned long long>(rt::load(s.fifoDroppedFramesTotal)),
                static_cast<unsigned long long>(rt::load(s.fifoPadFramesTotal)));
    const float peaks[2] = {rt::load(s.outputPeakL), rt::load(s.outputPeakR)};
    const float rms[2] = {rt::load(s.outputRmsL), rt::load(s.outputRmsR)};
    for (int c = 0; c < 2; ++c)
        std::printf("%c peak %6.1f dBFS rms %6.1f dBFS |%s|\n", c ? 'R' : 'L', dbfs(peaks[c]), dbfs(rms[c]),
                    bar((dbfs(peaks[c]) + 60) / 60, 40).c_str());
    if (!bands) {
        std::printf("(no spectrum block)\n");
        return;
    }
    const int rows = 8;
    float levels[kRTFFTBandCount];
    for (std::uint32_t b = 0; b < kRTFFTBandCount; ++b) {
        const float v = rt::load(bands->bandLevels[b]);
        levels[b] = std::isfinite(v) ? std::fmin(std::fmax(v, 0.0f), 1.0f) : 0.0f;
    }
    for (int row = rows; row >= 1; --row) {
        std::printf("  ");
        for (std::uint32_t b = 0; b < kRTFFTBandCount; ++b)
            std::printf("%s", levels[b] * rows >= static_cast<float>(row) - 0.5f ? "## " : "   ");
        std::printf("\n");
    }
    std::printf("  ");
    for (std::uint32_t b = 0; b < kRTFFTBandCount; ++b) std::printf("%-3u", b + 1);
    std::printf("\n");
}

int watch(int argc, char** argv) {
    long intervalMs = 250, count = 0;
    bool ui = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ui") {
            ui = true;
            continue;
        }
        if ((a == "--interval" || a == "--count") && i + 1 < argc) {
            unsigned long long v = 0;
            if (!tools::parseWhole(argv[++i], v) || v < (a == "--interval" ? 50u : 1u) || v > 100000) {
                std::fprintf(stderr, "quorra-stats: %s wants a whole number%s\n", a.c_str(),
                             a == "--interval" ? " of milliseconds from 50" : " from 1");
                return 2;
            }
            (a == "--interval" ? intervalMs : count) = static_cast<long>(v);
            continue;
        }
        std::fprintf(stderr, "quorra-stats: unknown argument '%s'\n", a.c_str());
        return 2;
    }
    // Both blocks are mapped afresh for every frame: a block the plug-in set up again is
    // followed, and one that was cut short is refused rather than faulted on.
    posix::SharedMapping statsMapping, bandsMapping;
    for (long n = 0; count == 0 || n < count; ++n) {
        if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        if (ui) QuorraToneRTPostUIHeartbeat(static_cast<std::uint64_t>(platform::clock().wallMillis()));
        const RTDirectStats* stats = mapStats(statsMapping);
        if (stats == nullptr) return 1;
        const auto* bands = static_cast<const RTFFTBands*>(
            mapOwnBlock(bandsMapping, rt::ipcName(rt::kFFTBandsShmName), kRTFFTBandsSize));
        frame(*stats, bands);
        std::fflush(stdout);
    }
    return 0;
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: quorra-stats layout | dump | watch [--interval MS] [--count N] [--ui]\n"
                 "exit status: 0 ok, 1 no statistics block, 2 bad arguments\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "layout") return layout();
    if (command == "dump") return dump();
    if (command == "watch") return watch(argc, argv);
    if (command == "--help" || command == "-h") {
        usage(stdout);
        return 0;
    }
    usage(stderr);
    return 2;
}
