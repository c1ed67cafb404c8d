// The checks of the signed release channel. A release root signs a key
// certificate that lists the current release keys; a release key signs the
// release document that names the version, the target and the payload files.
// Every refusal is a ReleaseRejected with a reason and a detail; a field of
// an unexpected JSON type where a number, list, bool or text is read is a
// TypeError, and document bytes that are not UTF-8 a FormatError.
#pragma once

#include "core/rsa_verify.h"
#include "core/update_state.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// RSASSA-PKCS1-v1_5 with SHA-256 over the document bytes, 4,096 to 8,192-bit keys.
inline constexpr char kReleaseAlgorithm[] = "RSA4096-PKCS1-SHA256";
inline constexpr char kDefaultBlobBase[] = "/app/v1/update/blob/";

// In this order; the wire word is the name.
enum class ReleaseRejection {
    notProvisioned,
    badEnvelope,
    badAlg,
    badSignature,
    badDocument,
    wrongType,
    epochRollback,
    unknownKey,
    revokedKey,
    keyExpired,
    wrongTarget,
    seqRollback,
    versionRollback,
    belowMinSupported,
    badPath,
    badSize,
    badHash,
    badBlobBase,
    unknownKind,
};

QString releaseRejectionName(ReleaseRejection reason);

// The text form is "ReleaseRejected(<reason>): <detail>".
class ReleaseRejected : public std::runtime_error {
public:
    ReleaseRejected(ReleaseRejection reason, const QString& detail);

    ReleaseRejection reason() const { return reason_; }
    QString wire() const { return releaseRejectionName(reason_); }

private:
    ReleaseRejection reason_;
};

struct ReleaseKey {
    QString keyId;
    RsaPublicKey key;
    std::optional<QDateTime> notAfter;   // UTC; none means no end
};

struct KeyCert {
    int64_t epoch = 0;
    std::vector<ReleaseKey> keys;   // in document order
    QSet<QString> revoked;
    QString envelope;               // as received

    // The first key with that id.
    const ReleaseKey* keyById(const QString& keyId) const;
};

enum class ReleaseKind { installer, blobs };

QString releaseKindName(ReleaseKind kind);

struct ReleaseFile {
    QString path;     // as given
    int64_t size = 0;
    QString sha256;   // lower-case hex
};

struct ReleaseDoc {
    int64_t seq = 0;
    ReleaseKind kind = ReleaseKind::installer;
    QString version;   // as given
    QDateTime issuedAt;
    QDateTime notAfter;
    bool mandatory = false;
    QString notes;
    std::vector<ReleaseFile> files;
    QString blobBase;
    bool expired = false;   // notAfter had passed when the document was checked

    // Whether the bytes are the listed file of that path: the path matched
    // with "\" as "/" and without regard to case, the size equal, and the
    // SHA-256 equal (compared in constant time).
    bool verifyFile(const QByteArray& bytes, const QString& path) const;
};

// The start-up gate's verdict on a downloaded installer, in this order.
enum class SignedInstallerValidation {
    ok,
    wrongReleaseKind,
    versionMismatch,
    hashMismatch,
    payloadMismatch,
    notWindowsExecutable,
};

// What a release must be made for, and the version it must be newer than.
struct ReleaseTarget {
    QString build;            // "macos-legacy"
    QString arch;             // "universal"
    QString channel;          // "stable"
    QString runningVersion;   // "0.1.10"
};

class ReleaseVerifier {
public:
    ReleaseVerifier(std::vector<RsaPublicKey> roots, ReleaseTarget target);

    // The key certificate of an envelope, signed by at least one root, with
    // an epoch not below the known one.
    KeyCert verifyKeyCert(const QString& envelopeText, int64_t knownEpoch) const;
    // The release document of an envelope, signed by a current key of the
    // certificate, for this target, newer than the running version and not
    // older than the accepted seq. Key end dates and the document's own end
    // count only once the server clock has been observed.
    ReleaseDoc verifyRelease(bool clockObserved, const QString& envelopeText, const KeyCert& cert,
                             const QDateTime& now, const RollbackState& state) const;

private:
    std::vector<RsaPublicKey> roots_;
    ReleaseTarget target_;
};
