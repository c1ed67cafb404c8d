#include "core/release_trailer.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace {

constexpr char kMagic[] = "TWSIG001";
constexpr qsizetype kMagicBytes = 8;
constexpr qsizetype kFixedBytes = 4 + 4 + kMagicBytes;
constexpr quint32 kMaxSignatureBytes = 1024;
constexpr quint32 kMaxIdentifierBytes = 256;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

quint32 littleEndianU32(const char* p)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

struct Layout {
    qint64 contentsBytes = 0;
    quint32 signatureBytes = 0;
    quint32 identifierBytes = 0;
};

// The trailer's layout from the file size and its last 16 bytes.
std::optional<Layout> layoutOf(qint64 size, const char* fixed)
{
    if (size < kFixedBytes || size > kMaxReleaseFileBytes || std::memcmp(fixed + 8, kMagic, kMagicBytes) != 0)
        return std::nullopt;
    Layout l;
    l.identifierBytes = littleEndianU32(fixed);
    l.signatureBytes = littleEndianU32(fixed + 4);
    if (l.identifierBytes == 0 || l.identifierBytes > kMaxIdentifierBytes || l.signatureBytes == 0 ||
        l.signatureBytes > kMaxSignatureBytes || size < kFixedBytes + l.identifierBytes + l.signatureBytes)
        return std::nullopt;
    l.contentsBytes = size - kFixedBytes - l.identifierBytes - l.signatureBytes;
    return l;
}

std::unique_ptr<EVP_PKEY, PkeyFree> readPublicKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = file.read(64 * 1024);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return std::unique_ptr<EVP_PKEY, PkeyFree>(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool readExactly(QFile& file, char* out, qint64 size)
{
    while (size > 0) {
        const qint64 n = file.read(out, size);
        if (n <= 0)
            return false;
        out += n;
        size -= n;
    }
    return true;
}

}  // namespace

bool hasReleaseTrailer(const QByteArray& bytes)
{
    if (bytes.size() < kFixedBytes)
        return false;
    return layoutOf(bytes.size(), bytes.constData() + bytes.size() - kFixedBytes).has_value();
}

ReleaseTrailerCheck verifyReleaseFile(const QString& path, const QString& publicKeyPath, const QString& identifier,
                                      const std::optional<QString>& contentsCopy)
{
    const auto key = readPublicKey(publicKeyPath);
    if (!key)
        return ReleaseTrailerCheck::keyUnreadable;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReleaseTrailerCheck::ioFailed;
    const qint64 size = file.size();
    char fixed[kFixedBytes];
    if (size < kFixedBytes)
        return ReleaseTrailerCheck::badSignature;
    if (!file.seek(size - kFixedBytes) || !readExactly(file, fixed, kFixedBytes))
        return ReleaseTrailerCheck::ioFailed;
    const auto layout = layoutOf(size, fixed);
    if (!layout)
        return ReleaseTrailerCheck::badSignature;
    QByteArray signature(layout->signatureBytes, Qt::Uninitialized);
    QByteArray id(layout->identifierBytes, Qt::Uninitialized);
    if (!file.seek(layout->contentsBytes) || !readExactly(file, signature.data(), signature.size()) ||
        !readExactly(file, id.data(), id.size()))
        return ReleaseTrailerCheck::ioFailed;
    if (id != identifier.toUtf8())
        return ReleaseTrailerCheck::badSignature;

    std::optional<QFile> copy;
    if (contentsCopy) {
        copy.emplace(*contentsCopy);
        if (!copy->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return ReleaseTrailerCheck::ioFailed;
    }
    const auto fail = [&](ReleaseTrailerCheck why) {
        if (copy) {
            copy->close();
            copy->remove();
        }
        return why;
    };

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> hash(EVP_MD_CTX_new());
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1 || !file.seek(0))
        return fail(ReleaseTrailerCheck::ioFailed);
    QByteArray block(262'144, Qt::Uninitialized);
    for (qint64 done = 0; done < layout->contentsBytes;) {
        const qint64 n = std::min<qint64>(block.size(), layout->contentsBytes - done);
        if (!readExactly(file, block.data(), n))
            return fail(ReleaseTrailerCheck::ioFailed);
        EVP_DigestUpdate(hash.get(), block.constData(), static_cast<size_t>(n));
        if (copy && copy->write(block.constData(), n) != n)
            return fail(ReleaseTrailerCheck::ioFailed);
        done += n;
    }
    unsigned char digest[32];
    unsigned int digestBytes = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &digestBytes) != 1)
        return fail(ReleaseTrailerCheck::ioFailed);
    if (copy && !copy->flush())
        return fail(ReleaseTrailerCheck::ioFailed);

    const QByteArray message = QByteArray("tarnwick-release-v1\n") + id + '\n' + kReleaseTeamId + '\n' +
                               QByteArray(reinterpret_cast<const char*>(digest), digestBytes).toHex();
    // Ed25519 signs the message itself; other key types sign its SHA-256.
    const EVP_MD* md = EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> verify(EVP_MD_CTX_new());
    if (!verify || EVP_DigestVerifyInit(verify.get(), nullptr, md, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(verify.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<size_t>(message.size())) != 1)
        return fail(ReleaseTrailerCheck::badSignature);
    return ReleaseTrailerCheck::verified;
}
