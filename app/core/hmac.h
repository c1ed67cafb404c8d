// HMAC-SHA256 (block size 64 bytes) as lower-case hex, for the request signer.
#pragma once

#include "platform/hasher.h"

class HmacSha256 {
public:
    explicit HmacSha256(const Sha256Hasher& hasher = Sha256Hasher::shared()) : hasher_(&hasher) {}

    QString hexDigest(const QByteArray& key, const QByteArray& message) const;

private:
    const Sha256Hasher* hasher_;
};
