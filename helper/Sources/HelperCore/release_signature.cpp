#include "HelperCore/release_signature.h"

#include "HelperCore/code_signing.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace helper::ReleaseSignature {

namespace {

constexpr char kMagic[] = "TWSIG001";
constexpr qsizetype kMagicBytes = 8;
constexpr qsizetype kFixedTrailerBytes = 4 + 4 + kMagicBytes;
constexpr quint32 kMaxSignatureBytes = 1024;
constexpr quint32 kMaxIdentifierBytes = 256;
constexpr qint64 kMaxFileBytes = 512LL * 1024 * 1024;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

quint32 readU32(const char* p)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

void appendU32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool preadAll(int fd, char* buffer, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        size -= n;
        offset += n;
    }
    return true;
}

std::optional<QByteArray> sha256OfRange(int fd, qint64 length)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    QByteArray block(262'144, Qt::Uninitialized);
    for (qint64 offset = 0; offset < length;) {
        const qint64 n = std::min<qint64>(block.size(), length - offset);
        if (!preadAll(fd, block.data(), n, offset))
            return std::nullopt;
        EVP_DigestUpdate(ctx.get(), block.constData(), static_cast<size_t>(n));
        offset += n;
    }
    unsigned char digest[32];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size));
}

QByteArray message(const QString& identifier, const QByteArray& digest)
{
    return QByteArray("tarnwick-release-v1\n") + identifier.toUtf8() + '\n' + CodeSigning::teamID + '\n' + digest.toHex();
}

// Ed25519 signs the message itself; other key types sign its SHA-256.
const EVP_MD* digestFor(EVP_PKEY* key) { return EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256(); }

}  // namespace

std::optional<QString> verifiedIdentifier(int fd, const QString& publicKeyPath)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kFixedTrailerBytes || st.st_size > kMaxFileBytes)
        return std::nullopt;
    const qint64 size = st.st_size;
    char fixed[kFixedTrailerBytes];
    if (!preadAll(fd, fixed, kFixedTrailerBytes, size - kFixedTrailerBytes) || std::memcmp(fixed + 8, kMagic, kMagicBytes) != 0)
        return std::nullopt;
    const quint32 idBytes = readU32(fixed);
    const quint32 sigBytes = readU32(fixed + 4);
    if (idBytes == 0 || idBytes > kMaxIdentifierBytes || sigBytes == 0 || sigBytes > kMaxSignatureBytes ||
        size < kFixedTrailerBytes + idBytes + sigBytes)
        return std::nullopt;
    const qint64 contentsBytes = size - kFixedTrailerBytes - idBytes - sigBytes;
    QByteArray signature(sigBytes, Qt::Uninitialized);
    QByteArray id(idBytes, Qt::Uninitialized);
    if (!preadAll(fd, signature.data(), sigBytes, contentsBytes) || !preadAll(fd, id.data(), idBytes, contentsBytes + sigBytes))
        return std::nullopt;
    const auto digest = sha256OfRange(fd, contentsBytes);
    if (!digest)
        return std::nullopt;

    QFile keyFile(publicKeyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray pem = keyFile.read(64 * 1024);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return std::nullopt;
    const QString identifier = QString::fromUtf8(id);
    const QByteArray signed_ = message(identifier, *digest);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digestFor(key.get()), nullptr, key.get()) != 1)
        return std::nullopt;
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), static_cast<size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(signed_.constData()), static_cast<size_t>(signed_.size())) != 1)
        return std::nullopt;
    return identifier;
}

QByteArray sign(const QByteArray& contents, const QString& identifier, const QByteArray& privateKeyPem)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(privateKeyPem.constData(), static_cast<int>(privateKeyPem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return {};
    unsigned char digest[32];
    unsigned int digestSize = 0;
    if (EVP_Digest(contents.constData(), static_cast<size_t>(contents.size()), digest, &digestSize, EVP_sha256(), nullptr) != 1)
        return {};
    const QByteArray signed_ = message(identifier, QByteArray(reinterpret_cast<const char*>(digest), digestSize));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t sigSize = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, digestFor(key.get()), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &sigSize, reinterpret_cast<const unsigned char*>(signed_.constData()), static_cast<size_t>(signed_.size())) != 1)
        return {};
    QByteArray signature(static_cast<qsizetype>(sigSize), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &sigSize,
                       reinterpret_cast<const unsigned char*>(signed_.constData()), static_cast<size_t>(signed_.size())) != 1)
        return {};
    signature.truncate(static_cast<qsizetype>(sigSize));
    const QByteArray id = identifier.toUtf8();
    QByteArray out = contents + signature + id;
    appendU32(out, static_cast<quint32>(id.size()));
    appendU32(out, static_cast<quint32>(signature.size()));
    out.append(kMagic, kMagicBytes);
    return out;
}

}  // namespace helper::ReleaseSignature
