#pragma once
// The update check's rules, free of the toolkit: the feed address from the host setting, what
// a reply of the update service means (up to date, an update with its notes and download page,
// or a failure with its message), version and build comparison, and the cut of the notes.
//
// The reply comes from outside: it is parsed without exceptions, build numbers are checked
// 64-bit integers, and a download page is accepted only as an https URL.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/UrlLoading.h"

namespace panel {

inline constexpr const char* kUpdateHostKey = "UpdateHost";  // a defaults name: "QuorraTone_UpdateHost"
inline constexpr const char* kDefaultUpdateHost = "https://updates.quorratone.example";
inline constexpr const char* kUpdateFeedPath = "/quorratone/releases/latest.json";
inline constexpr double kUpdateCheckTimeoutSeconds = 10.0;
inline constexpr std::size_t kUpdateBodyLimit = 64 * 1024;
inline constexpr std::size_t kReleaseNotesLimit = 1200;  // UTF-16 code units, as the notes are counted

// "https://host[:port]" (one trailing slash allowed) + the feed path; nullopt for anything else.
std::optional<std::string> UpdateFeedURL(std::string_view host);

// Splits at "." and reads each part's leading integer (after blanks and a sign; saturating),
// 0 where a part has none.
std::vector<std::int64_t> VersionComponents(std::string_view version);
// Part by part up to the longer one, a missing part counting as 0: < 0, 0 or > 0.
int CompareVersions(std::string_view a, std::string_view b);

// A build number: a JSON integer from 0 to 2^63 − 1, a JSON real that is a whole number from 0 to
// 2^53, or a string of decimal digits that fits 64 bits. nullopt for a number (or digit string)
// that is none of these (it is not a build); 0 for any other value (there is no build).
std::optional<std::int64_t> BuildNumberFromObject(const nlohmann::json& value);
std::optional<std::int64_t> BuildNumberFromString(std::string_view text);

// Trimmed of white space and line ends at both ends; above the limit, cut before the first
// character that would pass it (never inside one) and followed by "...".
std::string CutReleaseNotes(std::string_view utf8);

enum class UpdateFailure { BadURL, InvalidResponse, Unreachable, UnsafeDownload, TimedOut, Untrusted, Transport };

struct UpdateText {
    const char* key;
    const char* english;
};
// The message of a failure (Transport shows the transport's own text instead when it has one).
UpdateText updateFailureText(UpdateFailure failure);

// The running release, its empty parts replaced by the built-in ones.
struct CurrentRelease {
    CurrentRelease(std::string version, std::string build);
    std::string version, build;
};

struct UpdateCheckResult {
    enum class Kind { Failure, UpToDate, Available };
    Kind kind = Kind::Failure;
    UpdateFailure failure = UpdateFailure::InvalidResponse;
    std::string detail;  // the transport's text for Transport
    std::string currentVersion, currentBuild, latestVersion, latestBuild, releaseNotes;
    std::optional<std::string> downloadURL;
};

// The update document: "ok", "product" "quorratone", "version", "build", "release_notes",
// "download_url".
UpdateCheckResult EvaluateUpdateDocument(const nlohmann::json& document, const CurrentRelease& current);
// A whole reply: its transport outcome, its status and its body.
UpdateCheckResult EvaluateUpdateReply(const platform::app::UrlResponse& reply, const CurrentRelease& current);

}  // namespace panel
