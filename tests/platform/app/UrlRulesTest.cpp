/*
 * Checks the rule that decides which URLs count as HTTPS links, and that the recording opener used
 * in tests applies it. The table judges the scheme, the host and the port as written, without any
 * network access.
 */
#include <gtest/gtest.h>

#include "platform/app/TestServices.h"
#include "platform/app/UrlLoading.h"

namespace platform::app {
namespace {

TEST(UrlRules, OnlyAbsoluteHttpsUrlsWithAPlainHostPass) {
    struct Case {
        const char* url;
        bool https;
    };
    // The backslash row holds one backslash after unescaping. Some parsers read it as a slash and
    // others do not, so they would disagree on which host is meant. Among the port rows 8443
    // passes, while 0, 65536 and an empty port fail.
    const Case cases[] = {
        {"https://example.invalid/get?x=1#y", true},
        {"HTTPS://Example.Invalid", true},
        {"https://127.0.0.1:8443/a", true},
        {"https://[::1]/a", true},
        {"http://example.invalid/", false},
        {"file:///etc/passwd", false},
        {"quorratone://run", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"https:example.invalid", false},
        {"https://user:pw@example.invalid/", false},
        {"https://example.invalid\\@evil.invalid/", false},
        {"https://exa mple.invalid/", false},
        {"https://example.invalid/\n", false},
        {"https://example.invalid:0/", false},
        {"https://example.invalid:65536/", false},
        {"https://example.invalid:/", false},
        {"https://ex\xC3\xA4mple.invalid/", false},  // a host outside ASCII could pass for another
        {"https://-example.invalid/", false},
        {" https://example.invalid/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isHttpsUrl(c.url), c.https) << c.url;
}

TEST(UrlRules, TheTestOpenerRecordsEveryAskButOpensOnlyHttps) {
    RecordedUrlOpener opener;
    // A refused URL returns false but is still recorded in asked, so the two calls leave two
    // entries there and one in opened.
    EXPECT_FALSE(opener.open("file:///etc/passwd"));
    EXPECT_TRUE(opener.open("https://example.invalid/get"));
    EXPECT_EQ(opener.asked.size(), 2u);
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.invalid/get"});
}

}  // namespace
}  // namespace platform::app
