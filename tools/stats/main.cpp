// quorra-stats: prints the layout of the shared statistics block, or the values of a running
// plug-in's block.
//
//   quorra-stats layout   every field with its offset, size and kind
//   quorra-stats dump     every field of the live block (opened read-only; never created)

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/SharedMapping.h"
#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStatsLayout.h"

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

int dump() {
    posix::SharedMapping mapping;
    const std::string name = rt::ipcName(rt::kDirectStatsShmName);
    auto* base = static_cast<const unsigned char*>(
        mapping.map(name, kRTDirectStatsSize, posix::SharedMapping::Access::ReadOnly));
    if (base == nullptr) {
        std::fprintf(stderr, "quorra-stats: no statistics block %s (%s)\n", name.c_str(), std::strerror(mapping.error()));
        return 1;
    }
    for (const auto& f : rt::kDirectStatsLayout) {
        if (f.kind == rt::FieldKind::Reserved || f.kind == rt::FieldKind::Unassigned) continue;
        std::printf("%-40.*s", static_cast<int>(f.name.size()), f.name.data());
        if (f.kind == rt::FieldKind::Chars) printString(base, f); else printValue(base, f);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "layout") return layout();
    if (command == "dump") return dump();
    std::fprintf(stderr, "usage: quorra-stats layout|dump\n");
    return 2;
}
