#include "core/hmac.h"
#include "core/rsa_verify.h"
#include "core/hasher.h"
#include "rsa_fixtures.h"

#include <gtest/gtest.h>

namespace {

QByteArray repeated(char c, int n)
{
    return QByteArray(n, c);
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

struct DigestCase {
    const char* name;
    QByteArray input;
    const char* digest;
};

}  // namespace

TEST(Sha256Hasher, GivesTheFips180Digests)
{
    const DigestCase cases[] = {
        {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sha256Hasher::shared().sha256Hex(c.input), QLatin1String(c.digest)) << c.name;
}

TEST(HmacSha256, GivesTheRfc4231Results)
{
    struct Case {
        int number;
        QByteArray key;
        QByteArray data;
        const char* mac;   // test 5 is compared on its truncated 128 bits
    };
    const QByteArray bigKey = repeated('\xaa', 131);
    const Case cases[] = {
        {1, repeated('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {2, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {3, repeated('\xaa', 20), repeated('\xdd', 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {4, QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated('\xcd', 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {5, repeated('\x0c', 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {6, bigKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {7, bigKey,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    const HmacSha256 hmac;
    for (const auto& c : cases) {
        const QString mac = hmac.hexDigest(c.key, c.data);
        EXPECT_EQ(mac.size(), 64) << "case " << c.number;
        EXPECT_TRUE(mac.startsWith(QLatin1String(c.mac))) << "case " << c.number << ": " << mac.toStdString();
    }
}

TEST(RsaBytes, HexToBytesRefusesOddLengthsAndNonHexPairs)
{
    EXPECT_EQ(hexToBytes("00fFa0"), QByteArray::fromHex("00ffa0"));
    EXPECT_EQ(hexToBytes(""), QByteArray());
    EXPECT_TRUE(hexToBytes("abc").isEmpty());
    EXPECT_TRUE(hexToBytes("0g").isEmpty());
    EXPECT_TRUE(hexToBytes("12 4").isEmpty());
    EXPECT_TRUE(hexToBytes("+1").isEmpty());
}

TEST(RsaBytes, BigIntRoundTripsAndKeepsExactlyTheAskedLength)
{
    const BigInt v = bytesToBigInt(QByteArray::fromHex("00000102ff"));
    EXPECT_EQ(v.bitLength(), 17);
    EXPECT_EQ(hex(bigIntToBytes(v, 3)), "0102ff");
    EXPECT_EQ(hex(bigIntToBytes(v, 6)), "0000000102ff");
    EXPECT_EQ(hex(bigIntToBytes(v, 2)), "02ff");   // higher bytes dropped
    EXPECT_EQ(hex(bigIntToBytes(bytesToBigInt({}), 2)), "0000");
}

class RsaVerify : public ::testing::Test {
protected:
    static RsaPublicKey key4096(unsigned long e = 65537)
    {
        return RsaPublicKey(bytesToBigInt(hexToBytes(kModulus4096Hex)), BigInt(e));
    }
    const QByteArray message = kSignedMessage;
    const QByteArray signature = hexToBytes(kSignature4096Sha256Hex);

    // The encoded message a correct signature decrypts to, for key size k.
    QByteArray encodedMessage(int k) const
    {
        return QByteArray::fromHex("0001") + QByteArray(k - 54, '\xff') + QByteArray(1, '\0')
               + QByteArray::fromHex("3031300d060960864801650304020105000420") + Sha256Hasher::shared().sha256(message);
    }
};

TEST_F(RsaVerify, AcceptsAValid4096BitSignature)
{
    ASSERT_EQ(key4096().sizeInBytes(), 512);
    EXPECT_TRUE(rsaVerifyPkcs1Sha256(key4096(), message, signature));
}

TEST_F(RsaVerify, RejectsTamperedInputsAndOtherDigests)
{
    const RsaPublicKey key = key4096();
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key, message + "!", signature));
    QByteArray flipped = signature;
    flipped[300] = char(flipped[300] ^ 0x01);
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key, message, flipped));
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key, message, hexToBytes(kSignature4096Sha1Hex)));
}

TEST_F(RsaVerify, RejectsSignaturesOfTheWrongSizeOrNotBelowTheModulus)
{
    const RsaPublicKey key = key4096();
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key, message, signature.mid(1)));
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key, message, QByteArray(1, '\0') + signature));
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key, message, hexToBytes(kModulus4096Hex)));
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key, message, QByteArray()));
}

TEST_F(RsaVerify, RejectsA2048BitKeyEvenWithItsValidSignature)
{
    const RsaPublicKey small(bytesToBigInt(hexToBytes(kModulus2048Hex)), BigInt(65537));
    const QByteArray sig = hexToBytes(kSignature2048Sha256Hex);
    ASSERT_EQ(sig.size(), 256);
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(small, message, sig));
}

TEST_F(RsaVerify, RejectsExponentOneAndEvenExponents)
{
    // With exponent 1 the encoded message itself "verifies" arithmetically:
    // only the exponent check stands between it and acceptance.
    const QByteArray forged = encodedMessage(512);
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key4096(1), message, forged));
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key4096(0), message, forged));
    EXPECT_FALSE(rsaVerifyPkcs1Sha256(key4096(65538), message, signature));
}
