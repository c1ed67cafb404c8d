#include "core/session_end.h"

#include <gtest/gtest.h>

namespace {

Json parse(const char* text)
{
    return *json_read::parse(std::string_view(text));
}

// A 401 answer whose "context" is the given value.
std::optional<SessionRevocation> fromContext(Json context)
{
    Json body = Json::object();
    body["code"] = "invalid_token";
    body["context"] = std::move(context);
    return SessionRevocation::fromErrorBody(body);
}

TEST(SessionRevocation, LimitReasonReadsDeviceAndLimitLeniently)
{
    const auto r = SessionRevocation::fromErrorBody(QStringLiteral(
        R"({"code":"invalid_token","detail":"x","context":{"reason":" SESSION_LIMIT ","deviceLimit":3.9,"by":{"platform":"modern"}}})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reason(), "session_limit");
    EXPECT_EQ(r->deviceLimit(), 3);
    ASSERT_TRUE(r->by());
    EXPECT_EQ(r->by()->platform(), "windows");
    EXPECT_TRUE(r->by()->isWindows());
    EXPECT_FALSE(r->by()->deviceName());
    EXPECT_EQ(r->logLine(), "session revoked reason=session_limit by=windows");
}

TEST(SessionRevocation, OtherReasonsCarryNeitherDeviceNorLimit)
{
    const auto r = fromContext(
        parse(R"({"reason":"password_reset","by":{"platform":"android"},"deviceLimit":2})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reason(), "password_reset");
    EXPECT_FALSE(r->by());
    EXPECT_FALSE(r->deviceLimit());
    EXPECT_EQ(r->logLine(), "session revoked reason=password_reset by=?");
}

TEST(SessionRevocation, UnknownOrOverlongOrMissingReasonIsOther)
{
    for (const char* body : {R"({"reason":"galaxy_brain"})", R"({"reason":"abcdefghijklmnopqrstuvwxy"})",
                             R"({"reason":5})", R"({})", R"({"reason":"has space"})"}) {
        const auto r = fromContext(parse(body));
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->reason(), "other") << body;
    }
}

TEST(SessionRevocation, BodiesWithoutUsableContextGiveNothing)
{
    EXPECT_FALSE(SessionRevocation::fromErrorBody(QStringLiteral(R"({"code":"invalid_token"})")));
    EXPECT_FALSE(SessionRevocation::fromErrorBody(QStringLiteral("<html>401</html>")));
    EXPECT_FALSE(SessionRevocation::fromErrorBody(QStringLiteral("")));
    EXPECT_FALSE(SessionRevocation::fromErrorBody(QStringLiteral("[1,2]")));
    EXPECT_FALSE(SessionRevocation::fromErrorBody(parse(R"({"context":"session_limit"})")));
    // A decoded body works the same as its text.
    EXPECT_TRUE(SessionRevocation::fromErrorBody(parse(R"({"context":{"reason":"admin"}})")));
}

TEST(SessionRevocation, DeviceLimitMustBeAPositiveFiniteNumber)
{
    for (const char* limit : {"0", "-2", "\"3\"", "true", "null", "0.5"}) {
        const std::string body = std::string(R"({"reason":"session_cap","deviceLimit":)") + limit + "}";
        const auto r = fromContext(*json_read::parse(std::string_view(body)));
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->deviceLimit()) << limit;
    }
    // A non-finite value cannot be written in JSON; a double NaN stands for it.
    Json nan = Json::object();
    nan["reason"] = "session_cap";
    nan["deviceLimit"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(fromContext(nan)->deviceLimit());
}

TEST(SessionRevocation, EncodeAndDecodeKeepEverythingButLastSeen)
{
    const auto r = fromContext(parse(
        R"({"reason":"session_limit","deviceLimit":5,"by":{"deviceName":"Mac","platform":"macos-legacy","lastSeenAt":"2026-01-01T00:00:00Z"}})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->encode(), R"({"reason":"session_limit","by":{"deviceName":"Mac","platform":"macos"},"deviceLimit":5})");
    const auto back = SessionRevocation::decode(r->encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->reason(), "session_limit");
    EXPECT_EQ(back->by()->deviceName(), "Mac");
    EXPECT_EQ(back->by()->platform(), "macos");
    EXPECT_EQ(back->deviceLimit(), 5);
    EXPECT_FALSE(back->by()->lastSeenAt());

    const SessionRevocation nameless(QStringLiteral("session_cap"),
                                     SessionDevice(std::nullopt, QStringLiteral("android"), std::nullopt), std::nullopt);
    EXPECT_EQ(nameless.encode(), R"({"reason":"session_cap","by":{"platform":"android"}})");
    EXPECT_FALSE(SessionRevocation::decode(QString()));
    EXPECT_FALSE(SessionRevocation::decode(QStringLiteral("not json")));
}

TEST(CleanServerText, DropsQuotesAndInvisiblesAndCollapsesWhitespace)
{
    const QString raw = QStringLiteral("  Mac") + QChar(0) + QStringLiteral("Book \"Pro\" ") + QChar(0x200B) +
                        QStringLiteral("Max\u00A0\u2003 14 ");
    EXPECT_EQ(cleanServerText(raw), "Mac Book Pro Max 14");
    EXPECT_EQ(cleanServerText(QStringLiteral("a\u0085b\u202Ec\uFEFF")), "a bc");
    EXPECT_FALSE(cleanServerText(QStringLiteral(" \t\u200B\"\" ")));
    EXPECT_FALSE(cleanServerText(Json(5)));
}

TEST(CleanServerText, CutsAfterSixtyFourCodePoints)
{
    QString emoji;
    for (int i = 0; i < 70; ++i)
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    const auto cleaned = cleanServerText(emoji);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->toUcs4().size(), 65);
    EXPECT_TRUE(cleaned->endsWith(QChar(0x2026)));

    const QString exact = QString(64, QLatin1Char('x'));
    EXPECT_EQ(cleanServerText(exact), exact);
    // Trailing blanks at the cut are removed before the ellipsis.
    const QString spaced = QString(63, QLatin1Char('y')) + QStringLiteral(" zzz");
    EXPECT_EQ(cleanServerText(spaced), QString(63, QLatin1Char('y')) + QChar(0x2026));
}

TEST(SessionDevice, DatesWithoutZoneAreUtcAndOffsetsMoveToUtc)
{
    const auto noZone = SessionDevice::tryParse(parse(R"({"lastSeenAt":"2026-03-01T10:20:30"})"));
    EXPECT_EQ(noZone->lastSeenAt(), QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC));
    const auto offset = SessionDevice::tryParse(parse(R"({"lastSeenAt":"2026-03-01T10:20:30.250+03:00"})"));
    EXPECT_EQ(offset->lastSeenAt(), QDateTime(QDate(2026, 3, 1), QTime(7, 20, 30, 250), Qt::UTC));
    const auto dateOnly = SessionDevice::tryParse(parse(R"({"lastSeenAt":"2026-03-01"})"));
    EXPECT_EQ(dateOnly->lastSeenAt(), QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC));
    const auto blank = SessionDevice::tryParse(parse(R"({"lastSeenAt":"2026-03-01 23:59:59Z"})"));
    EXPECT_EQ(blank->lastSeenAt(), QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59), Qt::UTC));
    for (const char* bad : {R"({"lastSeenAt":"yesterday"})", R"({"lastSeenAt":"2026-13-01"})",
                            R"({"lastSeenAt":12345})"})
        EXPECT_FALSE(SessionDevice::tryParse(parse(bad))->lastSeenAt()) << bad;
    EXPECT_FALSE(SessionDevice::tryParse(parse("[]")));
}

TEST(EndedSessions, NeedsAtLeastOneDeviceObject)
{
    EXPECT_FALSE(EndedSessions::tryParse(parse(R"({"devices":[1,2,3]})")));
    EXPECT_FALSE(EndedSessions::tryParse(parse(R"({"devices":{}})")));
    EXPECT_FALSE(EndedSessions::tryParse(parse(R"([])")));

    const auto one = EndedSessions::tryParse(parse(R"({"devices":[7,{"deviceName":"Phone","platform":"android"}]})"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->reason(), "?");
    EXPECT_EQ(one->devices().size(), 1);
    EXPECT_TRUE(one->devices().first().isAndroid());
    EXPECT_FALSE(one->byPlanLimit());
    EXPECT_EQ(one->logLine(), "ended_sessions shown reason=? n=1 limit=?");

    const auto limited =
        EndedSessions::tryParse(parse(R"({"reason":"session_limit","deviceLimit":2,"devices":[{},{}]})"));
    ASSERT_TRUE(limited);
    EXPECT_TRUE(limited->byPlanLimit());
    EXPECT_EQ(limited->logLine(), "ended_sessions shown reason=session_limit n=2 limit=2");
}

struct RevokeCase {
    std::optional<QString> email;
    std::optional<QString> status;
    RevokeAction action;
    const char* line;
};

TEST(RevokeAction, FreshTrialOnlyForAnonymousUnpaidAccounts)
{
    const RevokeCase cases[] = {
        {std::nullopt, QStringLiteral("trial"), RevokeAction::freshTrial,
         "session revoked (401) \u2014 anonymous account without payment, /trial allowed (email=false paid=false "
         "status=trial)"},
        {QStringLiteral("   "), std::nullopt, RevokeAction::freshTrial,
         "session revoked (401) \u2014 anonymous account without payment, /trial allowed (email=false paid=false "
         "status=?)"},
        {std::nullopt, QStringLiteral("active"), RevokeAction::signIn,
         "session revoked (401) \u2014 sign-in required, no /trial (email=false paid=true status=active)"},
        {QStringLiteral("a@b.c"), QStringLiteral("expired"), RevokeAction::signIn,
         "session revoked (401) \u2014 sign-in required, no /trial (email=true paid=false status=expired)"},
    };
    for (const auto& c : cases) {
        const RevokeAction action = revokeActionFor(c.email, c.status);
        EXPECT_EQ(action, c.action) << c.line;
        EXPECT_EQ(revokeDecisionLine(action, c.email, c.status), QString::fromUtf8(c.line));
    }
}

}  // namespace
