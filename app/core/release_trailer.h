// The release-signature trailer our update images carry after their
// contents, checked on the client's side:
//
//   contents | signature | identifier | u32 identifier length | u32 signature length | "TWSIG001"
//
// (lengths little-endian). The signature covers the identifier, the team and
// the SHA-256 of the contents; Ed25519 keys sign that message itself, other
// keys its SHA-256. The helper checks its own files the same way.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

inline constexpr char kReleaseTeamId[] = "TW00000000";
inline constexpr char kAppReleaseIdentifier[] = "ru.tarnwick.mac";
// The largest signed file: the largest release the signed channel admits.
inline constexpr qint64 kMaxReleaseFileBytes = 536'870'912;

// Whether the bytes end in a well-formed trailer: the magic, and lengths
// within the limits and within the bytes.
bool hasReleaseTrailer(const QByteArray& bytes);

enum class ReleaseTrailerCheck {
    verified,
    badSignature,   // no trailer, a broken one, another key or another identifier, changed contents
    keyUnreadable,  // the public key cannot be read: nothing can be judged
    ioFailed,       // the file or the copy could not be read or written
};

// Checks the file at `path` against the PEM public key at `publicKeyPath`
// and `identifier`. With `contentsCopy`, the signed contents are written
// there while they are hashed, so what is used afterwards is exactly what
// was verified (the copy is removed unless the answer is `verified`).
ReleaseTrailerCheck verifyReleaseFile(const QString& path, const QString& publicKeyPath, const QString& identifier,
                                      const std::optional<QString>& contentsCopy = std::nullopt);
