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

TEST(WireDecode, NestingIsBoundedAt256Levels)
{
    auto nested = [](int levels) {
        return "{\"id\":" + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + "}";
    };
    EXPECT_TRUE(Wire::decode(nested(256)).has_value());
    EXPECT_FALSE(Wire::decode(nested(257)).has_value());
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(Wire::decode("{\"a\":\"" + QByteArray(1000, '[') + "\\\"[\"}").has_value());
    EXPECT_FALSE(Wire::nestsDeeperThan(QByteArray(100'000, '[').prepend('"'), 256));
    EXPECT_TRUE(Wire::nestsDeeperThan(QByteArray(100'000, '['), 256));
}

TEST(WireDecode, OnlyWellFormedNumbersTooLargeForADoubleAreTaken)
{
    struct Case {
        const char* id;
        bool decodes;
    } cases[] = {
        {"1e400", true},      {"-1e400", true},   {"1E+400", true},  {"1.5e400", true},
        {"1e400e5", false},   {"1e400.5", false}, {"--1e400", false}, {"1e400-", false},
        {"01e400", false},    {"1.e400", false},  {"1e+-400", false}, {"1e400+1e400", false},
    };
    for (const Case& c : cases) {
        const QByteArray line = QByteArray("{\"cmd\":\"status\",\"id\":") + c.id + "}";
        EXPECT_EQ(Wire::decode(line).has_value(), c.decodes) << c.id;
    }
}

TEST(WireRawMember, KeepsTheValueAsTheClientWroteIt)
{
    struct Case {
        const char* line;
        std::optional<QByteArray> id;
    } cases[] = {
        {"{\"id\":1e400}", QByteArray("1e400")},
        {"{\"cmd\":\"x\", \"id\" : 123456789012345678901234567890 }", QByteArray("123456789012345678901234567890")},
        {"{\"id\":-0.0,\"cmd\":\"x\"}", QByteArray("-0.0")},
        {"{\"id\":\"a\\/b \\u0041\\\"}\"}", QByteArray("\"a/b \\u0041\\\"}\"")},
        {"{\"id\": [1, {\"b\": 2.50, \"a\": null}] }", QByteArray("[1,{\"b\":2.50,\"a\":null}]")},
        {"{\"x\":{\"id\":1},\"\\u0069d\":7,\"id\":8}", QByteArray("8")},
        {"{\"\\u0069d\":true}", QByteArray("true")},
        {"\xEF\xBB\xBF {\"id\":2}", QByteArray("2")},
        {"{\"x\":{\"id\":1}}", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Wire::decode(c.line)) << c.line;
        EXPECT_EQ(Wire::rawMember(c.line, "id"), c.id) << c.line;
    }
}

TEST(WireEncode, ClientsIdTextTakesTheIdsPlaceInKeyOrder)
{
    EXPECT_EQ(Wire::encode(WireJson{{"ok", true}, {"error", "e"}, {"id", 5}}, QByteArray("1e400")),
              QByteArray("{\"error\":\"e\",\"id\":1e400,\"ok\":true}\n"));
    EXPECT_EQ(Wire::encode(WireJson{{"a", 1}}, QByteArray("\"x/y\"")), QByteArray("{\"a\":1,\"id\":\"x\\/y\"}\n"));
    EXPECT_EQ(Wire::encode(WireJson{{"z", 1}}, QByteArray("[2]")), QByteArray("{\"id\":[2],\"z\":1}\n"));
    EXPECT_EQ(Wire::encode(WireJson::object(), QByteArray("0")), QByteArray("{\"id\":0}\n"));
    // A line read back through rawMember and written again is the same JSON value.
    const QByteArray line = "{\"id\":{\"p\":\"a\\/b\",\"q\":[1e2]}}";
    const QByteArray again = Wire::encode(WireJson{{"ok", true}}, Wire::rawMember(line, "id"));
    EXPECT_EQ(WireJson::parse(again.toStdString())["id"], WireJson::parse(line.toStdString())["id"]);
}
