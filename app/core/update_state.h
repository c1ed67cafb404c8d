// The values the updater keeps and compares: version numbers, the record of
// a verified download, the marker of an install hand-off, and the signed
// channel's anti-rollback state. Their JSON forms are the files in the state
// folder (platform/update_state_io reads and writes them).
#pragma once

#include "core/format_error.h"
#include "core/json_read.h"

#include <QHashFunctions>
#include <QString>

#include <compare>
#include <cstdint>
#include <optional>

// A version text that does not read as one; the message repeats the text
// exactly as it was given.
class SemVerFormatError : public FormatError {
public:
    explicit SemVerFormatError(const QString& text);
};

// major.minor.patch, compared numerically. Pre-release and build suffixes are
// dropped when reading, so "1.2.3-rc.1" equals "1.2.3" and is never newer.
// The fields are plain members: a value is never changed once made.
struct SemVer {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;

    // Throws SemVerFormatError.
    static SemVer parse(const QString& text);
    // The same; none for a text that is no version.
    static std::optional<SemVer> tryParse(const QString& text);

    int compareTo(const SemVer& other) const;
    QString toString() const;

    bool operator==(const SemVer&) const = default;
    std::strong_ordering operator<=>(const SemVer&) const = default;
};

size_t qHash(const SemVer& v, size_t seed = 0) noexcept;

// A verified disk image that is kept for installing ("update-download.json").
struct DownloadedUpdate {
    QString version;   // the SemVer text form
    QString sha256;    // lower-case hex
    QString path;      // absolute, exactly as stored
    bool mandatory = false;

    // Nothing for anything but an object with non-blank "version", "sha256" and "path" texts.
    static std::optional<DownloadedUpdate> fromJson(const Json& value);
    Json toJson() const;

    bool operator==(const DownloadedUpdate&) const = default;
};

// Written just before an update is handed to the installer, so the next start
// can tell whether the version moved ("update-startup-attempt.json").
struct StartupUpdateAttempt {
    QString fromVersion;
    QString targetVersion;
    QString sha256;   // lower-case hex of the image handed over

    // Nothing unless both versions read as versions and "sha256" is 64 hex digits.
    static std::optional<StartupUpdateAttempt> fromJson(const Json& value);
    Json toJson() const;

    bool operator==(const StartupUpdateAttempt&) const = default;
};

// The signed channel's anti-rollback state ("update.json"). It only grows:
// the highest accepted release seq and key-certificate epoch, and the
// envelope of the accepted key certificate.
struct RollbackState {
    int64_t minSeq = 0;
    int64_t keyEpoch = 0;
    std::optional<QString> keyCertEnvelope;

    // "minSeq" and "keyEpoch" as numbers truncated to integers (absent or
    // null: 0), "keyCert" as text; a value of another JSON type throws TypeError.
    static RollbackState fromJson(const Json& object);
    Json toJson() const;
    RollbackState copyWith(std::optional<int64_t> minSeq = std::nullopt, std::optional<int64_t> keyEpoch = std::nullopt,
                           std::optional<QString> keyCertEnvelope = std::nullopt) const;

    bool operator==(const RollbackState&) const = default;
};

// Exactly 64 hexadecimal digits, in either case: the text form of a SHA-256.
bool isSha256Hex(const QString& text);
