// The user-defaults file as read at launch: whatever it holds, what was taken from it is written
// back as a file that reads again to the very same values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/app/MapDefaults.h"

using platform::app::DefaultsValue;
using platform::app::JsonFileDefaults;

namespace {

bool sameValue(const DefaultsValue& a, const DefaultsValue& b) {
    if (a.index() != b.index()) return false;
    // Compared bit for bit: a round trip must keep the sign of a zero too.
    if (const auto* d = std::get_if<double>(&a)) return std::memcmp(d, &std::get<double>(b), sizeof *d) == 0;
    if (const auto* f = std::get_if<float>(&a)) return std::memcmp(f, &std::get<float>(b), sizeof *f) == 0;
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JsonFileDefaults::Values first;
    if (!JsonFileDefaults::decode(std::string_view(reinterpret_cast<const char*>(data), size), first)) return 0;
    const std::string written = JsonFileDefaults::encode(first);
    JsonFileDefaults::Values second;
    if (!JsonFileDefaults::decode(written, second)) std::abort();
    if (first.size() != second.size()) std::abort();
    for (const auto& [key, value] : first) {
        const auto it = second.find(key);
        if (it == second.end() || !sameValue(value, it->second)) std::abort();
    }
    if (JsonFileDefaults::encode(second) != written) std::abort();
    return 0;
}
