// A translation table from an untrusted file: every text it holds is a format the safe formatter
// either refuses or fills with arguments of the kinds it names, and never fills with others.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/app/SafeFormat.h"
#include "platform/app/StringTable.h"

using platform::app::FormatArg;
using platform::app::FormatKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto table = platform::app::StringTable::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [key, text] : table.entries()) {
        const auto kinds = platform::app::formatSignature(text);
        if (!kinds) {
            if (platform::app::safeFormat(text, {})) std::abort();
            continue;
        }
        std::vector<FormatArg> fitting, wrong;
        for (FormatKind k : *kinds) {
            switch (k) {
            case FormatKind::Text: fitting.emplace_back("text"); wrong.emplace_back(1.5); break;
            case FormatKind::Integer: fitting.emplace_back(-42); wrong.emplace_back("text"); break;
            case FormatKind::Real: fitting.emplace_back(2.25); wrong.emplace_back("text"); break;
            }
        }
        if (!platform::app::safeFormat(text, fitting)) std::abort();
        if (!kinds->empty() && platform::app::safeFormat(text, wrong)) std::abort();
        // One argument too many is refused as well.
        fitting.emplace_back("extra");
        if (platform::app::safeFormat(text, fitting)) std::abort();
    }
    return 0;
}
