#include "core/hasher.h"

#include <QCryptographicHash>

const Sha256Hasher& Sha256Hasher::shared()
{
    static const Sha256Hasher hasher;
    return hasher;
}

QByteArray Sha256Hasher::sha256(const QByteArray& bytes) const
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString Sha256Hasher::sha256Hex(const QByteArray& bytes) const
{
    return QString::fromLatin1(sha256(bytes).toHex());
}
