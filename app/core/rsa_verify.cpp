#include "core/rsa_verify.h"

#include "core/hasher.h"

#include <openssl/bn.h>

#include <new>

namespace {

constexpr int kMinModulusBits = 4096;
constexpr int kMaxModulusBits = 8192;
constexpr int kMinSignatureBytes = 62;

// DigestInfo of SHA-256, the prefix of the digest in the encoded message.
const QByteArray kSha256DigestInfo = QByteArray::fromHex("3031300d060960864801650304020105000420");

BIGNUM* fresh()
{
    BIGNUM* b = BN_new();
    if (!b)
        throw std::bad_alloc();
    return b;
}

}  // namespace

void BigInt::Free::operator()(bignum_st* b) const
{
    BN_free(b);
}

BigInt::BigInt() : value_(fresh()) {}

BigInt::BigInt(unsigned long value) : value_(fresh())
{
    if (!BN_set_word(value_.get(), value))
        throw std::bad_alloc();
}

BigInt::BigInt(const BigInt& other) : value_(BN_dup(other.value_.get()))
{
    if (!value_)
        throw std::bad_alloc();
}

BigInt& BigInt::operator=(const BigInt& other)
{
    if (this != &other) {
        if (!BN_copy(value_.get(), other.value_.get()))
            throw std::bad_alloc();
    }
    return *this;
}

BigInt::~BigInt() = default;

int BigInt::bitLength() const
{
    return BN_num_bits(value_.get());
}

bool BigInt::isOdd() const
{
    return BN_is_odd(value_.get());
}

int BigInt::compare(const BigInt& other) const
{
    const int c = BN_cmp(value_.get(), other.value_.get());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

BigInt BigInt::modPow(const BigInt& exponent, const BigInt& modulus) const
{
    BigInt result;
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    if (!ctx || !BN_mod_exp(result.raw(), value_.get(), exponent.raw(), modulus.raw(), ctx.get()))
        throw std::bad_alloc();
    return result;
}

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QByteArray hexToBytes(const QString& text)
{
    if (text.size() % 2 != 0)
        return {};
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int hi = hexDigitValue(text.at(i));
        const int lo = hexDigitValue(text.at(i + 1));
        if (hi < 0 || lo < 0)
            return {};
        out.append(char((hi << 4) | lo));
    }
    return out;
}

BigInt bytesToBigInt(const QByteArray& bytes)
{
    BigInt value;
    if (!BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()), value.raw()))
        throw std::bad_alloc();
    return value;
}

QByteArray bigIntToBytes(const BigInt& value, int length)
{
    if (length <= 0)
        return {};
    QByteArray full(BN_num_bytes(value.raw()), '\0');
    BN_bn2bin(value.raw(), reinterpret_cast<unsigned char*>(full.data()));
    if (full.size() >= length)
        return full.right(length);
    return QByteArray(length - full.size(), '\0') + full;
}

bool rsaVerifyPkcs1Sha256(const RsaPublicKey& key, const QByteArray& message, const QByteArray& signature)
{
    try {
        const int bits = key.modulus.bitLength();
        if (bits < kMinModulusBits || bits > kMaxModulusBits)
            return false;
        if (!(BigInt(1) < key.exponent) || !key.exponent.isOdd())
            return false;
        const int k = key.sizeInBytes();
        if (signature.size() != k || k < kMinSignatureBytes)
            return false;
        const BigInt s = bytesToBigInt(signature);
        if (!(s < key.modulus))
            return false;
        const QByteArray m = bigIntToBytes(s.modPow(key.exponent, key.modulus), k);

        QByteArray expected;
        expected.reserve(k);
        expected.append('\x00').append('\x01');
        expected.append(QByteArray(k - 54, '\xff'));
        expected.append('\x00');
        expected.append(kSha256DigestInfo);
        expected.append(Sha256Hasher::shared().sha256(message));

        // Every byte is compared, wherever the first difference lies.
        unsigned char diff = 0;
        for (int i = 0; i < k; ++i)
            diff |= static_cast<unsigned char>(m[i] ^ expected[i]);
        return diff == 0;
    } catch (...) {
        return false;
    }
}
