// Release signatures of our executables: a detached signature of the file's
// contents, carried after them in a trailer so that it travels with every
// copy. The executable itself ignores the trailer.
//
//   contents | signature | identifier | u32 identifier length | u32 signature length | "TWSIG001"
//
// The signed message binds the identifier, the team and the SHA-256 of the contents.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace helper::ReleaseSignature {

// The file's signed identifier when its signature verifies with the public
// key at `publicKeyPath` (PEM); nothing for an unsigned or broken file.
std::optional<QString> verifiedIdentifier(int fd, const QString& publicKeyPath);

// `contents` with a trailer signed by the PEM private key; empty on failure.
QByteArray sign(const QByteArray& contents, const QString& identifier, const QByteArray& privateKeyPem);

}  // namespace helper::ReleaseSignature
