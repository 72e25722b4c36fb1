/*
 * Orders version strings and turns an installed and a carried version into a status.
 * compareVersionStrings walks both strings with one index each and hands digit runs to
 * compareDigitRuns, which moves both indices on. statusFor decides by version and looks at the
 * build only when the versions tie.
 */
#include "app/driver/DriverVersion.h"

namespace driver_install {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Compares the digit runs starting at a[i] and b[j] and moves both past them. Leading zeros are
// skipped and the rest compared by length, then digit by digit, so no run can overflow.
int compareDigitRuns(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) {
    // Skipping zeros stops at the last digit of a run, so "000" leaves "0" and "007" leaves "7".
    auto run = [](std::string_view s, std::size_t& k) {
        while (k < s.size() && s[k] == '0' && k + 1 < s.size() && isDigit(s[k + 1])) ++k;
        const std::size_t start = k;
        while (k < s.size() && isDigit(s[k])) ++k;
        return s.substr(start, k - start);
    };
    const std::string_view x = run(a, i), y = run(b, j);
    // Without leading zeros the longer run is the larger number: "10" beats "9" by length alone.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

int compareVersionStrings(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            if (const int c = compareDigitRuns(a, i, b, j); c != 0) return c;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One string is used up here and the one with text left ranks higher: "1.2.0" comes after
    // "1.2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

DriverStatus statusFor(const DriverVersions& v) {
    if (!v.installedVersion) return kDriverNotInstalled;
    const std::string& installedBuild = v.installedBuild ? *v.installedBuild : std::string("0");
    if (v.bundledVersion == "Unknown" || (*v.installedVersion == v.bundledVersion && installedBuild == v.bundledBuild))
        return kDriverCurrent;
    const int byVersion = compareVersionStrings(*v.installedVersion, v.bundledVersion);
    // An installed version newer than the carried one is current, so 2.0 against a carried 1.9
    // offers no downgrade.
    if (byVersion != 0) return byVersion < 0 ? kDriverUpdateAvailable : kDriverCurrent;
    return compareVersionStrings(installedBuild, v.bundledBuild) < 0 ? kDriverUpdateAvailable : kDriverCurrent;
}

}  // namespace driver_install
