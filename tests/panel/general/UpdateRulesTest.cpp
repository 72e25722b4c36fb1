// The update check's rules alone: versions and builds, the cut of the notes, the feed address,
// and what each kind of reply means.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "app/panel/general/UpdateRules.h"

namespace panel {
namespace {

using Kind = UpdateCheckResult::Kind;
using Outcome = platform::app::UrlResponse::Outcome;
// The largest signed 64-bit value, 9223372036854775807. Version parts saturate to it, while a
// build one above it is refused.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Whether `s` is well-formed UTF-8 without surrogates.
bool wellFormed(const std::string& s) {
    // The header has no increment because the body steps over one whole sequence at a time.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xE3 masked with 0xF0 is 0xE0, so 3 bytes. A
        // stray continuation byte such as 0x82 matches no pattern and gives 0, which the next line
        // refuses.
        const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // Catches a sequence cut off by the end of the string, and keeps the reads of s[i + k]
        // below in range.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Three-byte sequences from ED A0 80 on encode U+D800 to U+DFFF, the surrogates. Half of a
        // split pair would show up here.
        if (n == 3 && c == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return false;
        i += n;
    }
    return true;
}

// The text is split at dots and each piece gives the integer it starts with, or 0 if it starts
// with none. So "2.0-beta.3rc" becomes "2", "0-beta", "3rc" and then 2, 0, 3, while the "v" in
// "v2" hides its digit. A leading blank is skipped and a minus sign counts. Empty text still gives
// one part, so the list is not empty.
TEST(UpdateRules, VersionPartsAreLeadingIntegers) {
    struct Case {
        const char* version;
        std::vector<std::int64_t> parts;
    };
    const Case cases[] = {
        {"1.2.0", {1, 2, 0}},
        {"1.10", {1, 10}},
        {"2.0-beta.3rc", {2, 0, 3}},
        {"v2.x", {0, 0}},
        {" 3.-1", {3, -1}},
        {"", {0}},
        {"1..2", {1, 0, 2}},
        {"99999999999999999999.1", {kMax, 1}},  // saturates
    };
    for (const auto& c : cases) EXPECT_EQ(VersionComponents(c.version), c.parts) << c.version;
}

// Parts compare as numbers, so 1.10 is above 1.9 although plain text order would say otherwise.
// The shorter version is padded: "1.2" reads as 1.2.0 and equals it. The result must be exactly
// -1, 0 or 1, not just carry the right sign.
TEST(UpdateRules, VersionsComparePartByPartWithMissingPartsAsZero) {
    struct Case {
        const char *a, *b;
        int order;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0}, {"1.10", "1.9", 1}, {"1.9", "1.10", -1}, {"2", "1.99.99", 1},
        {"1.2.0.1", "1.2", 1}, {"", "0.0", 0}, {"1.2.3", "1.2.4", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// Three results are kept apart: a usable number, 0 for a value that names no build, and nullopt
// for a number that cannot be a build. The difference matters to the caller, since a document with
// build -3 is refused while one without a build is still judged by its version.
TEST(UpdateRules, BuildNumbersAreCheckedIntegers) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> build;
    };
    // A real counts when it is whole and no larger than 2^53, so 1e3 gives 1000 and 12.5 gives
    // nullopt. Digits inside a string follow the same upper bound as a plain number, but a string
    // with a sign is no number at all and gives 0.
    const Case cases[] = {
        {"20260904171910", 20260904171910},
        {"\"20260904171910\"", 20260904171910},
        {"0", 0},
        {"9223372036854775807", kMax},
        {"9223372036854775808", std::nullopt},  // 2^63
        {"18446744073709551615", std::nullopt},
        {"\"9223372036854775808\"", std::nullopt},
        {"-1", std::nullopt},
        {"12.5", std::nullopt},
        {"-0.0", 0},
        {"1e3", 1000},
        {"9007199254740992.0", 9007199254740992},   // 2^53, exact
        {"9007199254740994.0", std::nullopt},       // beyond 2^53 a real names no one integer
        {"\"nightly\"", 0},  // not a number: no build
        {"\"-5\"", 0},
        {"\"\"", 0},
        {"true", 0},
        {"null", 0},
        {"[1]", 0},
    };
    for (const auto& c : cases) {
        // With exceptions switched off, a syntax error gives a discarded value. The assertion then
        // ends the test, so a mistyped row is not mistaken for a build of 0.
        const auto value = nlohmann::json::parse(c.json, nullptr, false);
        ASSERT_FALSE(value.is_discarded()) << c.json;
        EXPECT_EQ(BuildNumberFromObject(value), c.build) << c.json;
    }
}

// The limit is 1200 UTF-16 units, not bytes, and the three dots come on top of it. The two sample
// characters separate the measures: the emoji is four bytes and two units, the kana three bytes
// and one unit.
TEST(UpdateRules, NotesAreTrimmedAndCutAtACharacterBoundary) {
    const std::string emoji = "\xF0\x9F\x8E\xB5";  // U+1F3B5: a surrogate pair in UTF-16
    const std::string kana = "\xE3\x81\x82";       // U+3042: one unit, three bytes
    struct Case {
        const char* name;
        std::string notes, expected;
    };
    // With 1199 letters the emoji fills units 1200 and 1201, so it is dropped whole and 1199
    // letters remain. With 1198 it ends exactly at 1200 and stays. The 1300 kana keep 1200
    // characters, which is 3600 bytes. Literals are split after some hex escapes because a
    // following "b" or "F" would be read as another hex digit.
    const Case cases[] = {
        {"short", "  Fixes.\n\n", "Fixes."},
        {"ideographic spaces and line separators", "\xE3\x80\x80" "Fixes.\xE2\x80\xA8\r\n", "Fixes."},
        {"exactly the limit", std::string(1200, 'x'), std::string(1200, 'x')},
        {"1500 characters", std::string(1500, 'x'), std::string(1200, 'x') + "..."},
        {"pair across the cut", std::string(1199, 'a') + emoji + "b", std::string(1199, 'a') + "..."},
        {"pair ending at the cut", std::string(1198, 'a') + emoji + "b", std::string(1198, 'a') + emoji + "..."},
        {"pair as the last character", std::string(1198, 'a') + emoji, std::string(1198, 'a') + emoji},
        {"three-byte characters", [&] { std::string s; for (int i = 0; i < 1300; ++i) s += kana; return s; }(),
         [&] { std::string s; for (int i = 0; i < 1200; ++i) s += kana; return s + "..."; }()},
        {"a broken sequence reads as one replacement", "a\xE3\x81" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"only blanks", " \n\t ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = CutReleaseNotes(c.notes);
        EXPECT_EQ(cut, c.expected);
        // Checked apart from the expected text, so that a mistake in the table cannot approve
        // broken output.
        EXPECT_TRUE(wellFormed(cut));
    }
}

// The fixed feed path is appended to the server as written, capitals included, and one trailing
// slash is not doubled. A port or a bracketed IPv6 host is fine. Another scheme, a path, a query,
// a user part, a blank, a missing host or a port above 65535 gives no address.
TEST(UpdateRules, TheFeedAddressNeedsAnHttpsServerAndNothingMore) {
    struct Case {
        const char* host;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"https://updates.quorratone.example", "https://updates.quorratone.example/quorratone/releases/latest.json"},
        {"https://127.0.0.1:8443/", "https://127.0.0.1:8443/quorratone/releases/latest.json"},
        {"HTTPS://[::1]:443", "HTTPS://[::1]:443/quorratone/releases/latest.json"},
        {"http://updates.quorratone.example", std::nullopt},
        {"https://updates.quorratone.example/feed", std::nullopt},
        {"https://updates.quorratone.example?x=1", std::nullopt},
        {"https://evil.example@updates.quorratone.example", std::nullopt},
        {"https://updates quorratone.example", std::nullopt},
        {"https://:443", std::nullopt},
        {"https://host:99999", std::nullopt},
        {"updates.quorratone.example", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateFeedURL(c.host), c.url) << c.host;
}

// Judges parsed documents against one fixed running release, 1.2.0 with build 100, so each row
// varies only the document.
class Documents : public ::testing::Test {
protected:
    UpdateCheckResult evaluate(const char* json) const {
        const auto doc = nlohmann::json::parse(json, nullptr, false);
        // A non-fatal check, because gtest's fatal ones need a function returning void. It makes
        // sure a refusal comes from the document rules and not from bad JSON in the row.
        EXPECT_FALSE(doc.is_discarded()) << json;
        return EvaluateUpdateDocument(doc, current);
    }
    CurrentRelease current{"1.2.0", "100"};
};

// The version decides first and the build only breaks a tie. 1.2 equals 1.2.0, so build 101 beats
// 100 and is offered, while 1.1.9 with build 999 is not. A missing build or "0" is not newer.
TEST_F(Documents, AcceptanceAndTheVerdict) {
    struct Case {
        const char* json;
        Kind kind;
        // Rows that fail for the usual reason leave this out; only the refused download addresses
        // name another.
        UpdateFailure failure = UpdateFailure::InvalidResponse;
    };
    // A download address of the wrong type is ignored, but a string that is not acceptable fails
    // the whole document. The javascript row needs the delimiter j because its text contains the
    // two characters that would end a plain raw string.
    const Case cases[] = {
        {R"({"ok":true,"product":"quorratone","version":"1.2.0","build":100})", Kind::UpToDate},
        {R"({"ok":true,"product":"quorratone","version":"1.2","build":101})", Kind::Available},
        {R"({"ok":true,"product":"quorratone","version":"1.2","build":"0"})", Kind::UpToDate},
        {R"({"ok":true,"product":"quorratone","version":"1.2"})", Kind::UpToDate},
        {R"({"ok":true,"product":"quorratone","version":"1.1.9","build":999})", Kind::UpToDate},
        {R"({"ok":"yes","product":"quorratone","version":"2"})", Kind::Available},
        {R"({"ok":1,"product":"quorratone","version":"2"})", Kind::Available},
        {R"({"ok":0,"product":"quorratone","version":"2"})", Kind::Failure},
        {R"({"ok":"no","product":"quorratone","version":"2"})", Kind::Failure},
        {R"({"product":"quorratone","version":"2"})", Kind::Failure},
        {R"({"ok":true,"product":"QuorraTone","version":"2"})", Kind::Failure},
        {R"({"ok":true,"product":"quorratone"})", Kind::Failure},
        {R"({"ok":true,"product":"quorratone","version":""})", Kind::Failure},
        {R"({"ok":true,"product":"quorratone","version":2})", Kind::Failure},
        {R"({"ok":true,"product":"quorratone","version":"2","build":-3})", Kind::Failure},
        {R"({"ok":true,"product":"quorratone","version":"2","download_url":"file:///etc/passwd"})", Kind::Failure,
         UpdateFailure::UnsafeDownload},
        {R"j({"ok":true,"product":"quorratone","version":"2","download_url":"javascript:alert(1)"})j", Kind::Failure,
         UpdateFailure::UnsafeDownload},
        {R"({"ok":true,"product":"quorratone","version":"2","download_url":"https://x.example\\@y"})", Kind::Failure,
         UpdateFailure::UnsafeDownload},
        {R"({"ok":true,"product":"quorratone","version":"2","download_url":7})", Kind::Available},
        {R"([1,2])", Kind::Failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = evaluate(c.json);
        EXPECT_EQ(r.kind, c.kind);
        // The failure field is compared only for failures, as the default in the table means
        // nothing for the other kinds.
        if (c.kind == Kind::Failure) {
            EXPECT_EQ(r.failure, c.failure);
        }
    }
}

TEST_F(Documents, AnUpdateCarriesBothReleasesItsNotesAndItsPage) {
    const auto r = evaluate(
        R"({"ok":true,"product":"quorratone","version":"1.3","build":20260101,"release_notes":" New. ","download_url":"https://example.invalid/d"})");
    // Fatal, because the fields below are only meaningful for an available update.
    ASSERT_EQ(r.kind, Kind::Available);
    EXPECT_EQ(r.latestVersion, "1.3");
    EXPECT_EQ(r.latestBuild, "20260101");
    EXPECT_EQ(r.currentVersion, "1.2.0");
    EXPECT_EQ(r.currentBuild, "100");
    EXPECT_EQ(r.releaseNotes, "New.");
    EXPECT_EQ(r.downloadURL, "https://example.invalid/d");

    // Optional fields do not block an update: notes that are not a string read as empty, and a
    // missing build stays empty text instead of "0".
    const auto noPage = evaluate(R"({"ok":true,"product":"quorratone","version":"1.3","release_notes":5})");
    ASSERT_EQ(noPage.kind, Kind::Available);
    EXPECT_FALSE(noPage.downloadURL);
    EXPECT_EQ(noPage.releaseNotes, "");
    EXPECT_EQ(noPage.latestBuild, "");  // shown as "-"
}

TEST(UpdateRules, TheRunningReleaseFallsBackToTheBuiltInOne) {
    const CurrentRelease empty("", "");
    EXPECT_EQ(empty.version, "1.0.1");
    EXPECT_EQ(empty.build, "20260904171910");
}

// The outcome is judged first, then the status, then the body. A 404 is therefore unreachable even
// with a good document in it, and a 204 with one is accepted.
TEST(UpdateRules, RepliesAreJudgedByOutcomeStatusAndBody) {
    const CurrentRelease current("1.2.0", "100");
    const std::string good = R"({"ok":true,"product":"quorratone","version":"1.2.0","build":100})";
    struct Case {
        const char* name;
        platform::app::UrlResponse reply;
        Kind kind;
        UpdateFailure failure;
        std::string detail;
    };
    // The brackets balance, so this is valid JSON. It must come back as an invalid response
    // instead of exhausting the stack.
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    // Only a transport failure passes its error text on as detail; the untrusted row carries "x"
    // and expects none. The number 1e400 exceeds the largest double, about 1.8e308, and so spoils
    // the whole document.
    const Case cases[] = {
        {"good", {Outcome::Completed, 200, good, ""}, Kind::UpToDate, {}, ""},
        {"204 with a body", {Outcome::Completed, 204, good, ""}, Kind::UpToDate, {}, ""},
        {"404", {Outcome::Completed, 404, good, ""}, Kind::Failure, UpdateFailure::Unreachable, ""},
        {"301 not followed", {Outcome::Completed, 301, "", ""}, Kind::Failure, UpdateFailure::Unreachable, ""},
        {"empty body", {Outcome::Completed, 200, "", ""}, Kind::Failure, UpdateFailure::Unreachable, ""},
        {"not JSON", {Outcome::Completed, 200, "<html>", ""}, Kind::Failure, UpdateFailure::InvalidResponse, ""},
        {"truncated JSON", {Outcome::Completed, 200, good.substr(0, 20), ""}, Kind::Failure,
         UpdateFailure::InvalidResponse, ""},
        {"deeply nested", {Outcome::Completed, 200, deep, ""}, Kind::Failure, UpdateFailure::InvalidResponse, ""},
        {"a real beyond any double", {Outcome::Completed, 200, R"({"ok":true,"product":"quorratone","version":"2","build":1e400})", ""},
         Kind::Failure, UpdateFailure::InvalidResponse, ""},
        {"ill-formed UTF-8", {Outcome::Completed, 200, R"({"ok":true,"product":"quorratone","version":"2\xff"})", ""},
         Kind::Failure, UpdateFailure::InvalidResponse, ""},
        {"too large", {Outcome::TooLarge, 0, "", ""}, Kind::Failure, UpdateFailure::InvalidResponse, ""},
        {"timed out", {Outcome::TimedOut, 0, "", ""}, Kind::Failure, UpdateFailure::TimedOut, ""},
        {"untrusted", {Outcome::Untrusted, 0, "", "x"}, Kind::Failure, UpdateFailure::Untrusted, ""},
        {"refused address", {Outcome::NotHttps, 0, "", ""}, Kind::Failure, UpdateFailure::BadURL, ""},
        {"transport", {Outcome::Failed, 0, "", "Connection refused"}, Kind::Failure, UpdateFailure::Transport,
         "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = EvaluateUpdateReply(c.reply, current);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == Kind::Failure) {
            EXPECT_EQ(r.failure, c.failure);
            EXPECT_EQ(r.detail, c.detail);
        }
    }
}

}  // namespace
}  // namespace panel
