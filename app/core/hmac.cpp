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

RequestSigner::RequestSigner(HmacSha256 hmac, QString secret, Clock now)
    : hmac_(hmac), secret_(std::move(secret)), now_(std::move(now))
{
}

HttpHeaders RequestSigner::headersFor(const QString& message) const
{
    if (secret_.isEmpty())
        return {};
    const QString ts = QString::number(now_().toSecsSinceEpoch());
    const QString signature = hmac_.hexDigest(secret_.toUtf8(), (message + QLatin1Char('.') + ts).toUtf8());
    return {{QStringLiteral("X-Tw-Ts"), ts}, {QStringLiteral("X-Tw-Sig"), signature}};
}
