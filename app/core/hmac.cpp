#include "core/hmac.h"

#include <QMessageAuthenticationCode>

namespace {
constexpr int kBlockBytes = 64;
}

QString HmacSha256::hexDigest(const QByteArray& key, const QByteArray& message) const
{
    // A key longer than a block is replaced by its digest first.
    const QByteArray usedKey = key.size() > kBlockBytes ? hasher_->sha256(key) : key;
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(message, usedKey, QCryptographicHash::Sha256).toHex());
}
