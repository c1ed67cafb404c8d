// SHA-256 as lower-case hex: device id, request signatures, e-mail hashes,
// outbox and download checks. Stateless; one shared instance serves everyone.
#pragma once

#include <QByteArray>
#include <QString>

class Sha256Hasher {
public:
    static const Sha256Hasher& shared();

    // 64 lower-case hexadecimal digits.
    QString sha256Hex(const QByteArray& bytes) const;
    // The 32-byte digest.
    QByteArray sha256(const QByteArray& bytes) const;
};
