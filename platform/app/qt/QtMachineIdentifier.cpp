/*
 * Derives a stable identifier from the raw machine id, so the raw id itself is not shown. The
 * constructor reads and converts the file once; a file that is unreadable or malformed leaves the
 * identifier empty for the object's lifetime.
 */
#include "platform/app/qt/QtMachineIdentifier.h"

#include <QByteArray>
#include <QMessageAuthenticationCode>
#include <cctype>

#include "platform/app/AtomicFile.h"

namespace platform::app {
namespace {

// Changing it changes every identifier already pasted into a support request.
constexpr std::string_view kApplicationKey = "com.quorratone.menubar/diagnostics-machine-id";

}  // namespace

std::optional<std::string> appSpecificMachineIdentifier(std::string_view raw) {
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
    if (raw.size() != 32) return std::nullopt;
    // fromHex skips characters that are not hex digits, so without this check a malformed id would
    // silently give a shorter key.
    for (char c : raw)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const QByteArray key = QByteArray::fromHex(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
    const QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray(kApplicationKey.data(), static_cast<qsizetype>(kApplicationKey.size())), key,
        QCryptographicHash::Sha256);
    // Half of the 32-byte hash is kept: 16 bytes give 32 hex digits, cut below into groups of 8,
    // 4, 4, 4 and 12.
    const std::string hex = mac.left(16).toHex().toUpper().toStdString();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

MachineIdFile::MachineIdFile(std::string path) {
    std::string contents;
    if (readWholeFile(path, contents)) id_ = appSpecificMachineIdentifier(contents);
}

}  // namespace platform::app
