#include "HelperCore/wire.h"

#include <gtest/gtest.h>

using helper::LineBuffer;
using helper::WireJson;
namespace Wire = helper::Wire;

namespace {

const QByteArray kMark = QByteArray(" \xE2\x80\xA6[") + QString::fromUtf8("обрезано").toUtf8() + "]";

}  // namespace

TEST(WireEncode, SortsKeysEscapesSlashAndKeepsNonAscii)
{
    WireJson object{{"z", 1}, {"a", {{"y", true}, {"b", "x/y"}}}, {"line", "привет\t\"q\"\\"}, {"n", -3}};
    EXPECT_EQ(Wire::encode(object),
              QByteArray("{\"a\":{\"b\":\"x\\/y\",\"y\":true},\"line\":\"") + QString::fromUtf8("привет").toUtf8() +
                  "\\t\\\"q\\\"\\\\\",\"n\":-3,\"z\":1}\n");
    EXPECT_EQ(kMark.size(), 22);
}

TEST(WireEncode, UnserialisableObjectGivesTheFixedLine)
{
    WireJson object{{"ok", true}, {"bad", std::string("\xff\xfe")}};
    EXPECT_EQ(Wire::encode(object), QByteArray("{\"ok\":false,\"error\":\"encode_failed\"}\n"));
}

TEST(WireDecode, OnlyObjectsDecode)
{
    EXPECT_TRUE(Wire::decode("{\"cmd\":\"hello\",\"id\":1}").has_value());
    EXPECT_TRUE(Wire::decode(" {} ").has_value());
    for (const char* bad : {"[]", "\"hello\"", "42", "{", "", "null", "{\"a\":1} x"})
        EXPECT_FALSE(Wire::decode(bad).has_value()) << bad;
}

TEST(LineBufferTest, SplitsLinesAndStripsCarriageReturns)
{
    LineBuffer buffer(100, LineBuffer::Overflow::stop);
    EXPECT_TRUE(buffer.append("{\"a\"").empty());
    const auto lines = buffer.append(":1}\r\n\n{\"b\":2}\nrest");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"a\":1}");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "{\"b\":2}");
    EXPECT_EQ(buffer.flush().value(), "rest");
    EXPECT_FALSE(buffer.flush().has_value());
}

TEST(LineBufferTest, TruncatingBufferCutsAtTheLimitAndDropsTheRest)
{
    LineBuffer buffer(65'536, LineBuffer::Overflow::truncate);
    auto lines = buffer.append(QByteArray(70'000, 'x'));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], QByteArray(65'536, 'x') + kMark);
    lines = buffer.append("abc\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "abc");

    EXPECT_TRUE(buffer.append(QByteArray(65'536, 'y')).empty());
    lines = buffer.append("\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], QByteArray(65'536, 'y'));
    // A line ended within the same append passes whole, whatever its length.
    lines = buffer.append(QByteArray(80'000, 'z') + "\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 80'000);
}

TEST(LineBufferTest, StoppingBufferYieldsNothingOnceOverflowed)
{
    LineBuffer buffer(10, LineBuffer::Overflow::stop);
    EXPECT_TRUE(buffer.append("0123456789").empty());
    EXPECT_FALSE(buffer.overflowed());
    const auto lines = buffer.append("a\nbcdefghijklm");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(buffer.overflowed());
    EXPECT_TRUE(buffer.append("{}\n").empty());
    EXPECT_FALSE(buffer.flush().has_value());
}
