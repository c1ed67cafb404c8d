#include "support/release_signing.h"

#include "core/release_verifier.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace {

QByteArray bigNumParam(evp_pkey_st* key, const char* name)
{
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn))
        throw std::runtime_error("key parameter missing");
    QByteArray out(BN_num_bytes(bn), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

}  // namespace

TestSigningKey::TestSigningKey(const char* pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem, -1), &BIO_free);
    key_ = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!key_)
        throw std::runtime_error("unreadable PEM key");
}

TestSigningKey::~TestSigningKey()
{
    EVP_PKEY_free(key_);
}

QByteArray TestSigningKey::sign(const QByteArray& message) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const auto* data = reinterpret_cast<const unsigned char*>(message.constData());
    size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data, size_t(message.size())) != 1)
        throw std::runtime_error("signing failed");
    QByteArray signature(qsizetype(length), '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                       size_t(message.size())) != 1)
        throw std::runtime_error("signing failed");
    signature.truncate(qsizetype(length));
    return signature;
}

QByteArray TestSigningKey::modulus() const
{
    return bigNumParam(key_, OSSL_PKEY_PARAM_RSA_N);
}

QString TestSigningKey::modulusHex() const
{
    return QString::fromLatin1(modulus().toHex());
}

unsigned long TestSigningKey::exponent() const
{
    unsigned long e = 0;
    for (unsigned char byte : bigNumParam(key_, OSSL_PKEY_PARAM_RSA_E))
        e = (e << 8) | byte;
    return e;
}

RsaPublicKey TestSigningKey::publicKey() const
{
    return RsaPublicKey(bytesToBigInt(modulus()), BigInt(exponent()));
}

QString base64Of(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

Json keyEntry(const QString& keyId, const TestSigningKey& key, std::optional<QString> notAfter)
{
    Json entry{{"alg", kReleaseAlgorithm},
               {"keyId", jsonText(keyId)},
               {"n", jsonText(base64Of(key.modulus()))},
               {"e", key.exponent()}};
    if (notAfter)
        entry["notAfter"] = jsonText(*notAfter);
    return entry;
}

Json keyCertDocument(int64_t epoch, Json keys, Json revoked)
{
    Json doc{{"type", "tarnwick.keycert"}, {"epoch", epoch}, {"issuedAt", "2026-01-01T00:00:00Z"}, {"keys", keys}};
    if (!revoked.is_null())
        doc["revoked"] = revoked;
    return doc;
}

QByteArray keyCertEnvelope(const QByteArray& docBytes, const TestSigningKey* sigA, const TestSigningKey* sigB)
{
    Json envelope{{"alg", kReleaseAlgorithm}, {"doc", jsonText(base64Of(docBytes))}};
    if (sigA)
        envelope["sigA"] = jsonText(base64Of(sigA->sign(docBytes)));
    if (sigB)
        envelope["sigB"] = jsonText(base64Of(sigB->sign(docBytes)));
    return jsonCompactBytes(envelope);
}

QByteArray keyCertEnvelope(const Json& doc, const TestSigningKey* sigA, const TestSigningKey* sigB)
{
    return keyCertEnvelope(jsonCompactBytes(doc), sigA, sigB);
}

Json releaseDocument(const QString& version, int64_t seq)
{
    return Json{{"type", "tarnwick.release"},
                {"kind", "installer"},
                {"build", "macos-legacy"},
                {"arch", "universal"},
                {"channel", "stable"},
                {"seq", seq},
                {"version", jsonText(version)},
                {"issuedAt", "2026-01-01T00:00:00Z"},
                {"notAfter", "2026-12-31T00:00:00Z"},
                {"files", Json::array({Json{{"path", "Tarnwick.dmg"}, {"size", 3}, {"sha256", kAbcSha256}}})}};
}

QByteArray releaseEnvelope(const QByteArray& docBytes, const QString& keyId, const TestSigningKey& key)
{
    return jsonCompactBytes(Json{{"alg", kReleaseAlgorithm},
                                 {"keyId", jsonText(keyId)},
                                 {"doc", jsonText(base64Of(docBytes))},
                                 {"sig", jsonText(base64Of(key.sign(docBytes)))}});
}

QByteArray releaseEnvelope(const Json& doc, const QString& keyId, const TestSigningKey& key)
{
    return releaseEnvelope(jsonCompactBytes(doc), keyId, key);
}
