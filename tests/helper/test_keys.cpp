#include "test_keys.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace helper_test {

namespace {

QByteArray drain(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, size);
    BIO_free(bio);
    return out;
}

}  // namespace

TestKey TestKey::generate()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    TestKey out;
    BIO* priv = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
    out.privatePem = drain(priv);
    BIO* pub = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pub, key);
    out.publicPem = drain(pub);
    EVP_PKEY_free(key);
    return out;
}

QByteArray helperWithVersion(const QByteArray& version)
{
    QFile file(QStringLiteral(TARNWICK_HELPER_BINARY));
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    const QByteArray stamp = "TWHELPER-SHORT-VERSION:0.3.2";
    const qsizetype at = bytes.indexOf(stamp);
    if (at < 0 || version.size() != 5)
        return {};
    bytes.replace(at + stamp.size() - 5, 5, version);
    return bytes;
}

}  // namespace helper_test
