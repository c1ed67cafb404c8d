// Signing for the signed release channel's tests: a private RSA key read
// from a PEM fixture signs documents through OpenSSL, and small builders
// give the key certificate and release document in the channel's envelope
// forms, valid unless a test changes them.
#pragma once

#include "core/json_read.h"
#include "core/rsa_verify.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct evp_pkey_st;

class TestSigningKey {
public:
    explicit TestSigningKey(const char* pem);
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;
    ~TestSigningKey();

    // RSASSA-PKCS1-v1_5 over the SHA-256 of the message.
    QByteArray sign(const QByteArray& message) const;
    QByteArray modulus() const;   // unsigned big-endian
    QString modulusHex() const;
    unsigned long exponent() const;
    RsaPublicKey publicKey() const;

private:
    evp_pkey_st* key_ = nullptr;
};

QString base64Of(const QByteArray& bytes);

// {"alg", "keyId", "n", "e"} of a key, with "notAfter" when given.
Json keyEntry(const QString& keyId, const TestSigningKey& key, std::optional<QString> notAfter = std::nullopt);
// A key certificate document; `revoked` is left out when null.
Json keyCertDocument(int64_t epoch, Json keys, Json revoked = nullptr);
// The envelope of signed document bytes; a signature is left out for a null key.
QByteArray keyCertEnvelope(const QByteArray& docBytes, const TestSigningKey* sigA, const TestSigningKey* sigB);
QByteArray keyCertEnvelope(const Json& doc, const TestSigningKey* sigA, const TestSigningKey* sigB);

// A valid release document for macos-legacy/universal/stable: one installer
// file "Tarnwick.dmg" of 3 bytes ("abc"), issued 2026-01-01, valid to 2026-12-31.
Json releaseDocument(const QString& version = QStringLiteral("0.1.11"), int64_t seq = 1);
QByteArray releaseEnvelope(const QByteArray& docBytes, const QString& keyId, const TestSigningKey& key);
QByteArray releaseEnvelope(const Json& doc, const QString& keyId, const TestSigningKey& key);

// The SHA-256 of "abc", the payload of releaseDocument's one file.
inline constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
