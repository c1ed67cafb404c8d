#include "core/update_state.h"

#include <gtest/gtest.h>

namespace {

Json parse(const char* text)
{
    return Json::parse(text);
}

const char* const kSha = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

}  // namespace

struct SemVerCase {
    const char* text;
    std::optional<SemVer> expected;   // nothing: the text must not read
};

class SemVerParse : public ::testing::TestWithParam<SemVerCase> {};

TEST_P(SemVerParse, ReadsTheNumbersOrRepeatsTheTextInItsError)
{
    const auto& c = GetParam();
    if (c.expected) {
        EXPECT_EQ(SemVer::parse(c.text), *c.expected);
        return;
    }
    try {
        SemVer::parse(c.text);
        ADD_FAILURE() << "read: " << c.text;
    } catch (const SemVerFormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("invalid semver: ") + c.text);
        EXPECT_STREQ(e.what(), (std::string("SemVerFormatError: invalid semver: ") + c.text).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, SemVerParse, ::testing::Values(
    SemVerCase{" v1.2 ", SemVer{1, 2, 0}},
    SemVerCase{"V2.5", SemVer{2, 5, 0}},
    SemVerCase{"1", SemVer{1, 0, 0}},
    SemVerCase{"1.2.3-beta+7", SemVer{1, 2, 3}},
    SemVerCase{"1.2.3+build.5", SemVer{1, 2, 3}},
    SemVerCase{"01.2.3", SemVer{1, 2, 3}},
    SemVerCase{"0.1.10", SemVer{0, 1, 10}},
    SemVerCase{"1.2.3.4", std::nullopt},
    SemVerCase{"", std::nullopt},
    SemVerCase{"v", std::nullopt},
    SemVerCase{"1.x", std::nullopt},
    SemVerCase{"1.2.-3", std::nullopt},
    SemVerCase{"1.", std::nullopt},
    SemVerCase{"1..2", std::nullopt},
    SemVerCase{"vv1.2", std::nullopt},
    SemVerCase{"1.+2", std::nullopt},
    SemVerCase{"99999999999999999999.0", std::nullopt}));

TEST(SemVerOrder, NumericByComponentSuffixesIgnored)
{
    EXPECT_LT(SemVer::parse("0.1.9"), SemVer::parse("0.1.10"));
    EXPECT_GT(SemVer::parse("0.2"), SemVer::parse("0.1.99"));
    EXPECT_GT(SemVer::parse("1.0.0"), SemVer::parse("0.99.99"));
    EXPECT_EQ(SemVer::parse("1.2.3-beta"), SemVer::parse("1.2.3"));
    EXPECT_EQ(SemVer::parse("1.2.3-beta").compareTo(SemVer::parse("1.2.3")), 0);
    EXPECT_EQ(SemVer::parse("1.2.4").compareTo(SemVer::parse("1.2.3")), 1);
    EXPECT_EQ(SemVer::parse("1.1.9").compareTo(SemVer::parse("1.2.0")), -1);
    EXPECT_EQ(SemVer::parse("v2.5").toString(), "2.5.0");
    EXPECT_EQ(qHash(SemVer::parse("1.2.3")), qHash(SemVer::parse("1.2.3-rc.1")));
}

TEST(DownloadedUpdateRecord, ReadsTrimmedVersionLowerCaseHashAndThePathAsStored)
{
    const auto r = DownloadedUpdate::fromJson(parse(
        R"({"version": " 0.1.11 ", "sha256": " ABCDEF ", "path": "  /tmp/a b.dmg ", "mandatory": true})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "0.1.11");
    EXPECT_EQ(r->sha256, "abcdef");
    EXPECT_EQ(r->path, "  /tmp/a b.dmg ");
    EXPECT_TRUE(r->mandatory);
    EXPECT_EQ(jsonCompact(r->toJson()),
              R"({"version":"0.1.11","sha256":"abcdef","path":"  /tmp/a b.dmg ","mandatory":true})");
    EXPECT_EQ(DownloadedUpdate::fromJson(r->toJson()), r);

    EXPECT_FALSE(DownloadedUpdate::fromJson(parse(R"({"version":"1","sha256":"a","path":"/p","mandatory":"true"})"))
                     ->mandatory);
    for (const char* bad : {R"([])", R"("x")", R"({"sha256":"a","path":"/p"})", R"({"version":" ","sha256":"a","path":"/p"})",
                            R"({"version":"1","sha256":5,"path":"/p"})", R"({"version":"1","sha256":"a","path":""})"})
        EXPECT_EQ(DownloadedUpdate::fromJson(parse(bad)), std::nullopt) << bad;
}

TEST(StartupAttemptMarker, NeedsTwoVersionsAndA64DigitHash)
{
    const Json good{{"fromVersion", " 0.1.10"}, {"targetVersion", "0.1.11 "}, {"sha256", std::string(" ") + kSha}};
    const auto m = StartupUpdateAttempt::fromJson(good);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fromVersion, "0.1.10");
    EXPECT_EQ(m->targetVersion, "0.1.11");
    EXPECT_EQ(m->sha256, QString::fromLatin1(kSha).toLower());
    EXPECT_EQ(StartupUpdateAttempt::fromJson(m->toJson()), m);

    const auto with = [&good](const char* key, Json value) {
        Json j = good;
        j[key] = std::move(value);
        return StartupUpdateAttempt::fromJson(j);
    };
    EXPECT_FALSE(with("sha256", std::string(kSha).substr(1)));   // 63 digits
    EXPECT_FALSE(with("sha256", std::string(kSha).substr(1) + "g"));
    EXPECT_FALSE(with("targetVersion", "next"));
    EXPECT_FALSE(with("fromVersion", ""));
    EXPECT_FALSE(with("fromVersion", 10));
    EXPECT_FALSE(StartupUpdateAttempt::fromJson(parse("null")));
}

TEST(RollbackStateJson, ReadsTruncatedNumbersAndRefusesOtherTypes)
{
    const RollbackState plain = RollbackState::fromJson(parse(R"({"minSeq": 7.9, "keyEpoch": null})"));
    EXPECT_EQ(plain, (RollbackState{7, 0, std::nullopt}));
    EXPECT_EQ(jsonCompact(plain.toJson()), R"({"minSeq":7,"keyEpoch":0})");

    const RollbackState full{3, 2, QStringLiteral("{\n \"alg\": 1}")};
    EXPECT_EQ(jsonCompact(full.toJson()), R"({"minSeq":3,"keyEpoch":2,"keyCert":"{\n \"alg\": 1}"})");
    EXPECT_EQ(RollbackState::fromJson(full.toJson()), full);

    for (const char* bad : {R"({"minSeq": "3"})", R"({"keyEpoch": true})", R"({"keyCert": 5})"})
        EXPECT_THROW(RollbackState::fromJson(parse(bad)), TypeError) << bad;
}

TEST(RollbackStateJson, CopyWithReplacesOnlyTheFieldsGiven)
{
    const RollbackState s{3, 2, QStringLiteral("env")};
    EXPECT_EQ(s.copyWith(9), (RollbackState{9, 2, QStringLiteral("env")}));
    EXPECT_EQ(s.copyWith(std::nullopt, 4), (RollbackState{3, 4, QStringLiteral("env")}));
    EXPECT_EQ(s.copyWith(std::nullopt, std::nullopt, QStringLiteral("new")), (RollbackState{3, 2, QStringLiteral("new")}));
    EXPECT_EQ(s.copyWith(), s);
}
