/*
 * Resolves a field name such as "name[i]" against the layout table to a byte offset and a kind,
 * then loads or stores a typed value there. Both poke and peek go through requireField, which
 * turns an unknown name or a mismatched type into a test failure. Values travel as a variant whose
 * active type has to match the field's kind, and comparison is by type and bits.
 */
#pragma once
// Reads and writes a field of a statistics block by its name in the layout table, so a test
// names the field it expects independently of the code under test. "name[i]" selects an element
// of an array field. The value's type must match the field's kind in the table.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/FieldAccess.h"
#include "protocol/RTDirectStatsLayout.h"

namespace enginetest {

using FieldValue = std::variant<bool, std::uint32_t, std::int32_t, std::uint64_t, float, double>;

// Seventeen significant digits are enough to tell any two doubles apart, so unequal values do not
// print alike.
inline std::string describe(const FieldValue& v) {
    std::ostringstream os;
    os.precision(17);
    std::visit([&](auto x) { os << +x; }, v);
    return os.str();
}

// The offset is in bytes from the start of the block and already includes the array index.
struct FieldSlot {
    std::size_t offset;
    rt::FieldKind kind;
};

// Gives nothing for an unknown name or an index past the end. A name without brackets means
// element 0, so an array's plain name selects its first element.
inline std::optional<FieldSlot> findField(std::string_view fieldPath) {
    std::size_t index = 0;
    std::string_view name = fieldPath;
    if (const auto open = fieldPath.find('['); open != std::string_view::npos) {
        name = fieldPath.substr(0, open);
        // stoul stops at the closing bracket, so "3]" gives 3; text that does not start with a
        // number makes it throw.
        index = std::stoul(std::string(fieldPath.substr(open + 1)));
    }
    for (const auto& f : rt::kDirectStatsLayout) {
        if (f.name != name) continue;
        const std::size_t element = rt::elementSize(f.kind);
        // The end of the element must lie within the field. With 8-byte elements in a 32-byte
        // field, index 3 ends at 32 and passes, index 4 would end at 40 and is refused.
        if ((index + 1) * element > f.size) return std::nullopt;
        return FieldSlot{f.offset + index * element, f.kind};
    }
    return std::nullopt;
}

// The match is exact, with no conversion: an int literal stored as int32 does not fit a U32 field.
// A bool matches no kind, and kinds not listed hold no value.
inline bool kindHolds(rt::FieldKind kind, const FieldValue& v) {
    using K = rt::FieldKind;
    switch (kind) {
        case K::U32: return std::holds_alternative<std::uint32_t>(v);
        case K::I32: return std::holds_alternative<std::int32_t>(v);
        case K::U64: return std::holds_alternative<std::uint64_t>(v);
        case K::F32: return std::holds_alternative<float>(v);
        case K::F64: return std::holds_alternative<double>(v);
        default: return false;
    }
}

// ADD_FAILURE records the problem but does not stop the test, so a slot must still be returned.
// Its Reserved kind sends peek to the default branch.
inline FieldSlot requireField(std::string_view fieldPath, const FieldValue* value = nullptr) {
    const auto slot = findField(fieldPath);
    if (!slot) {
        ADD_FAILURE() << "no field " << fieldPath << " in the layout";
        return {0, rt::FieldKind::Reserved};
    }
    if (value != nullptr && !kindHolds(slot->kind, *value)) ADD_FAILURE() << "value of the wrong type for " << fieldPath;
    return *slot;
}

// The offset must be in bounds and aligned for T; nothing is checked here.
template <class T>
T* at(void* block, std::size_t offset) {
    return reinterpret_cast<T*>(static_cast<unsigned char*>(block) + offset);
}

inline void poke(void* block, std::string_view fieldPath, const FieldValue& value) {
    const FieldSlot slot = requireField(fieldPath, &value);
    std::visit(
        [&](auto v) {
            // No field kind holds a bool, so that alternative is dropped at compile time and
            // rt::store is never instantiated for it.
            if constexpr (!std::is_same_v<decltype(v), bool>) rt::store(*at<decltype(v)>(block, slot.offset), v);
        },
        value);
}

inline FieldValue peek(const void* block, std::string_view fieldPath) {
    const FieldSlot slot = requireField(fieldPath);
    // The cast is there because at takes a mutable pointer; the block is just loaded from.
    void* p = const_cast<void*>(block);
    using K = rt::FieldKind;
    switch (slot.kind) {
        case K::U32: return rt::load(*at<std::uint32_t>(p, slot.offset));
        case K::I32: return rt::load(*at<std::int32_t>(p, slot.offset));
        case K::U64: return rt::load(*at<std::uint64_t>(p, slot.offset));
        case K::F32: return rt::load(*at<float>(p, slot.offset));
        case K::F64: return rt::load(*at<double>(p, slot.offset));
        default: ADD_FAILURE() << fieldPath << " is not a scalar field"; return std::uint32_t{0};
    }
}

// Bit-exact equality, so -0.0 differs from 0.0 and NaN equals the same NaN.
inline bool sameBits(const FieldValue& a, const FieldValue& b) {
    // Differing types are unequal even when the numbers agree, such as uint32 1 and int32 1. This
    // check also guarantees that std::get below finds the right type.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](auto x) {
            const auto y = std::get<decltype(x)>(b);
            return std::memcmp(&x, &y, sizeof x) == 0;
        },
        a);
}

}  // namespace enginetest
