/*
 * Checks a printf-like formatter that compares the placeholders with typed arguments before
 * producing text, and yields no value on a mismatch. One table covers filled results and refusals,
 * and a second test covers the list of argument kinds a format asks for.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/app/SafeFormat.h"

namespace platform::app {
namespace {

struct FormatCase {
    const char* format;
    std::vector<FormatArg> args;
    std::optional<std::string> expected;
};

TEST(SafeFormat, FillsOnlyWhenEveryPlaceholderMatchesItsArgument) {
    // In the rounding row 2.25 is exactly halfway in binary, so one decimal gives 2.2 by rounding
    // to even. Positional placeholders may repeat an argument, but may not skip one, mix with
    // plain ones or ask for one argument as two kinds.
    const FormatCase cases[] = {
        {"plain", {}, "plain"},
        {"100%%", {}, "100%"},
        {"%@ and %@", {"QuorraTone", "QuorraTone"}, "QuorraTone and QuorraTone"},
        {"CH %u-%u", {1u, 2u}, "CH 1-2"},
        {"id=%d err=%ld", {5, -3LL}, "id=5 err=-3"},
        {"%.1f ms", {2.25}, "2.2 ms"},
        {"%5.2f|%-4s|%03d", {1.5, "ab", 7}, " 1.50|ab  |007"},
        {"%2$@ then %1$@", {"first", "second"}, "second then first"},
        {"%1$@ %1$@", {"twice"}, "twice twice"},
        // Mismatches and malformed formats give nothing, so the caller can fall back.
        {"%@", {}, std::nullopt},
        {"%@", {"a", "b"}, std::nullopt},
        {"%d", {"text"}, std::nullopt},
        {"%@", {3}, std::nullopt},
        {"%f", {3}, std::nullopt},
        {"%n", {3}, std::nullopt},
        {"%*d", {3}, std::nullopt},
        {"trailing %", {}, std::nullopt},
        {"%1$@ %@", {"a", "b"}, std::nullopt},
        {"%2$@", {"a", "b"}, std::nullopt},
        {"%1$@ %1$d", {"a"}, std::nullopt},
        {"%0$@", {"a"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(safeFormat(c.format, c.args), c.expected);
    }
}

TEST(SafeFormat, SignatureListsTheKindsInArgumentOrder) {
    // The order follows the argument numbers and not the text: %1$@ comes second in the string but
    // gives the first kind, Text.
    EXPECT_EQ(formatSignature("%2$d of %1$@ (%3$.1f)"),
              (std::vector<FormatKind>{FormatKind::Text, FormatKind::Integer, FormatKind::Real}));
    // A format without placeholders has an empty list, which differs from the missing value an
    // invalid format gives.
    EXPECT_EQ(formatSignature("no placeholders 50%%"), std::vector<FormatKind>{});
    EXPECT_EQ(formatSignature("%q"), std::nullopt);
}

}  // namespace
}  // namespace platform::app
