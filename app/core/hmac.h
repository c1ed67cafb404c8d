// HMAC-SHA256 (block size 64 bytes) as lower-case hex, for the request signer.
#pragma once

#include "core/http_result.h"
#include "core/hasher.h"

#include <QDateTime>

#include <functional>

class HmacSha256 {
public:
    explicit HmacSha256(const Sha256Hasher& hasher = Sha256Hasher::shared()) : hasher_(&hasher) {}

    QString hexDigest(const QByteArray& key, const QByteArray& message) const;

private:
    const Sha256Hasher* hasher_;
};

// Signs a request with the build's secret: "X-Tw-Ts" (server time in whole
// seconds) and "X-Tw-Sig" (HMAC of "<message>.<ts>"). With an empty secret
// nothing is signed and no header is added.
class RequestSigner {
public:
    // The server-corrected current time (the shared server clock's now).
    using Clock = std::function<QDateTime()>;

    RequestSigner(HmacSha256 hmac, QString secret, Clock now);

    HttpHeaders headersFor(const QString& message) const;

private:
    HmacSha256 hmac_;
    QString secret_;
    Clock now_;
};
