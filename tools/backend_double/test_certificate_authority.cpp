#include "backend_double/test_certificate_authority.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSslConfiguration>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace backend_double {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("TestCertificateAuthority: ") + what);
}

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "bad extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr newCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new failed");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tarnwick test"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (!issuer) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name,
                     "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,IP:127.0.0.5,IP:::1");
    }
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing failed");
    return cert;
}

QByteArray pemOf(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(n));
}

QByteArray pemOf(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(n));
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority()
{
    KeyPtr caKey = newKey();
    // Each authority gets a name of its own: the TLS library finds an issuer
    // by name, and a second trusted authority of the same name in this process
    // (the shared one) would be taken for this one and fail its signatures.
    const QByteArray caName =
        "Tarnwick test CA " + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    CertPtr ca = newCertificate(caKey.get(), caName.constData(), 1, nullptr, nullptr);
    KeyPtr serverKey = newKey();
    CertPtr server = newCertificate(serverKey.get(), "localhost", 2, ca.get(), caKey.get());
    ca_ = QSslCertificate(pemOf(ca.get()), QSsl::Pem);
    serverCert_ = QSslCertificate(pemOf(server.get()), QSsl::Pem);
    serverKey_ = QSslKey(pemOf(serverKey.get()), QSsl::Ec, QSsl::Pem);
    check(!ca_.isNull() && !serverCert_.isNull() && !serverKey_.isNull(), "Qt could not read the certificates");
}

const TestCertificateAuthority& TestCertificateAuthority::shared()
{
    static const TestCertificateAuthority ca = [] {
        TestCertificateAuthority made;
        made.trustInProcess();
        return made;
    }();
    return ca;
}

void TestCertificateAuthority::trustInProcess() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(ca_);
    QSslConfiguration::setDefaultConfiguration(config);
}

bool TestCertificateAuthority::writePem(const QString& folder) const
{
    const auto write = [&](const QString& name, const QByteArray& data) {
        QFile f(QDir(folder).filePath(name));
        // The key is a secret even for a test server: owner-only from the start.
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
               f.write(data) == data.size();
    };
    return write(QStringLiteral("ca.pem"), ca_.toPem()) && write(QStringLiteral("server.pem"), serverCert_.toPem()) &&
           write(QStringLiteral("server.key"), serverKey_.toPem());
}

}  // namespace backend_double
