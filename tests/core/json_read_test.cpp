#include "core/json_read.h"

#include <gtest/gtest.h>

using namespace json_read;

TEST(JsonRead, WrongTypesReadAsAbsent)
{
    const Json doc = Json::parse(R"({"s": 5, "n": "5", "b": 1, "o": [], "a": {}, "nul": null})");
    EXPECT_FALSE(text(doc, "s"));
    EXPECT_FALSE(integer(doc, "n"));
    EXPECT_FALSE(boolean(doc, "b"));
    EXPECT_EQ(object(doc, "o"), nullptr);
    EXPECT_EQ(array(doc, "a"), nullptr);
    EXPECT_FALSE(text(doc, "nul"));
    EXPECT_FALSE(text(doc, "missing"));
    EXPECT_FALSE(text(Json::array(), "s"));   // not an object at all
}

struct ClampCase {
    const char* json;
    int64_t min;
    int64_t max;
    std::optional<int64_t> expected;
};

class IntegerClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(IntegerClamp, ClampsIntoTheRange)
{
    const auto& c = GetParam();
    EXPECT_EQ(integer(Json::parse(c.json), c.min, c.max), c.expected) << c.json;
}

INSTANTIATE_TEST_SUITE_P(Cases, IntegerClamp, ::testing::Values(
    ClampCase{"42", 0, 100, 42},
    ClampCase{"-5", 0, 100, 0},
    ClampCase{"1000", 0, 100, 100},
    ClampCase{"18446744073709551615", 0, 100, 100},           // beyond int64
    ClampCase{"12.9", 0, 100, 12},                            // truncated
    ClampCase{"-1e300", -10, 10, -10},
    ClampCase{"1e300", -10, 10, 10},
    ClampCase{"\"12\"", 0, 100, std::nullopt},
    ClampCase{"true", 0, 100, std::nullopt}));

TEST(JsonRead, NumbersAreFiniteAndClamped)
{
    EXPECT_EQ(number(Json(2.5), 0.0, 1.0), 1.0);
    EXPECT_EQ(number(Json(-2.5), 0.0, 1.0), 0.0);
    EXPECT_EQ(number(Json(7), 0.0, 10.0), 7.0);
    EXPECT_FALSE(number(Json("1.0")));
}

TEST(JsonRead, ControlCharactersAreRejectedByRule)
{
    const Json doc = Json::parse(R"({"plain": "Привет", "nl": "a\nb", "nul": "a\u0000b", "bell": "a\u0007", "c1": "a\u0085"})");
    EXPECT_EQ(text(doc, "plain"), QString("Привет"));
    EXPECT_FALSE(text(doc, "nl"));
    EXPECT_EQ(text(doc, "nl", TextRule::multiLine), QString("a\nb"));
    EXPECT_FALSE(text(doc, "nul", TextRule::multiLine));
    EXPECT_FALSE(text(doc, "bell", TextRule::multiLine));
    EXPECT_FALSE(text(doc, "c1"));
}

TEST(JsonRead, ParseNeverThrows)
{
    EXPECT_FALSE(parse(QByteArray("{not json")));
    EXPECT_FALSE(parse(QByteArray()));
    EXPECT_TRUE(parse(QByteArray(R"({"a":1})")));
}

namespace {

QByteArray nested(int depth, const QByteArray& open = "[", const QByteArray& close = "]")
{
    return open.repeated(depth) + close.repeated(depth);
}

}  // namespace

struct DepthCase {
    const char* name;
    QByteArray text;
    bool parses;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

// Nesting is limited to 128 levels, counted over arrays and objects alike;
// brackets inside strings (escaped quotes included) are text, not nesting.
TEST_P(JsonDepth, RefusesTextsNestedPastTheLimit)
{
    const DepthCase& c = GetParam();
    EXPECT_EQ(parse(c.text).has_value(), c.parses);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDepth,
    ::testing::Values(
        DepthCase{"ArraysAtTheLimit", nested(kMaxJsonDepth), true},
        DepthCase{"ArraysOneDeeper", nested(kMaxJsonDepth + 1), false},
        DepthCase{"ObjectsOneDeeper",
                  QByteArray(R"({"a":)").repeated(kMaxJsonDepth) + "{}" + QByteArray("}").repeated(kMaxJsonDepth),
                  false},
        DepthCase{"MixedAtTheLimit",
                  QByteArray(R"([{"a":)").repeated(kMaxJsonDepth / 2) + "0" + QByteArray("}]").repeated(kMaxJsonDepth / 2),
                  true},
        DepthCase{"AHundredThousandLevels", nested(100'000), false},
        DepthCase{"UnclosedHundredThousandLevels", QByteArray(100'000, '['), false},
        DepthCase{"BracketsInsideAString",
                  "[\"" + QByteArray(1'000, '[') + "\\\"" + QByteArray(1'000, '{') + "\"]", true},
        DepthCase{"ManyShallowSiblings", "[" + QByteArray("[[1]],").repeated(10'000) + "0]", true}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST(JsonText, CompactAndIndentedFormsKeepKeyOrder)
{
    Json doc;
    doc["zeta"] = 1;
    doc["alpha"] = Json::array({"x"});
    EXPECT_EQ(jsonCompact(doc), R"({"zeta":1,"alpha":["x"]})");
    EXPECT_EQ(jsonIndented(doc), "{\n  \"zeta\": 1,\n  \"alpha\": [\n    \"x\"\n  ]\n}");
    // Broken UTF-8 inside a value is replaced, not thrown on.
    Json bad = std::string("\xff");
    EXPECT_NO_THROW(jsonCompact(bad));
}
