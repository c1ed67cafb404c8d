// Verification of RSASSA-PKCS1-v1_5 signatures over SHA-256, used for the
// updater's signed release documents. Only keys of 4,096 to 8,192 bits are
// accepted; the answer is a plain boolean and never an error.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct bignum_st;

// A non-negative integer of any size (OpenSSL's big numbers underneath).
class BigInt {
public:
    BigInt();
    explicit BigInt(unsigned long value);
    BigInt(const BigInt& other);
    BigInt& operator=(const BigInt& other);
    BigInt(BigInt&&) noexcept = default;
    BigInt& operator=(BigInt&&) noexcept = default;
    ~BigInt();

    int bitLength() const;
    bool isOdd() const;
    bool operator<(const BigInt& o) const { return compare(o) < 0; }
    bool operator==(const BigInt& o) const { return compare(o) == 0; }
    // this ^ exponent mod modulus; the modulus must not be zero.
    BigInt modPow(const BigInt& exponent, const BigInt& modulus) const;

    const bignum_st* raw() const { return value_.get(); }
    bignum_st* raw() { return value_.get(); }

private:
    // -1, 0 or 1.
    int compare(const BigInt& other) const;

    struct Free {
        void operator()(bignum_st* b) const;
    };
    std::unique_ptr<bignum_st, Free> value_;
};

// The value of one hexadecimal digit in either case, or -1.
int hexDigitValue(QChar c);
// Pairs of hexadecimal digits; the empty result for an odd length or any pair
// that is not hexadecimal.
QByteArray hexToBytes(const QString& text);
// The bytes read as one unsigned big-endian integer.
BigInt bytesToBigInt(const QByteArray& bytes);
// Exactly `length` big-endian bytes; higher bytes are dropped.
QByteArray bigIntToBytes(const BigInt& value, int length);

class RsaPublicKey {
public:
    RsaPublicKey(BigInt modulus, BigInt exponent) : modulus(std::move(modulus)), exponent(std::move(exponent)) {}

    const BigInt modulus;
    const BigInt exponent;

    int sizeInBytes() const { return (modulus.bitLength() + 7) / 8; }
};

bool rsaVerifyPkcs1Sha256(const RsaPublicKey& key, const QByteArray& message, const QByteArray& signature);
