#include "core/bypass_list.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

using Cat = ServerBypassCategory;

QString bodyWith(const QString& extra)
{
    return QStringLiteral(R"({"listVersion":"2026-12-01.3","ttlSeconds":3600%1})").arg(extra);
}

TEST(BypassListBody, HeaderFields)
{
    struct Case {
        QString body;
        bool ok;
        int ttl;
    };
    const Case cases[] = {
        {bodyWith(""), true, 3600},
        {R"({"listVersion":" v 1 ","ttlSeconds":5})", true, 60},
        {R"({"listVersion":"v","ttlSeconds":1e6})", true, 86400},
        {R"({"listVersion":"v","ttlSeconds":"3600"})", true, 21600},
        {R"({"listVersion":"v","ttlSeconds":3600.9})", true, 3600},
        {R"({"listVersion":"v","ttlSeconds":true})", true, 21600},
        {R"({"listVersion":"   "})", false, 0},
        {QStringLiteral(R"({"listVersion":"%1"})").arg(QString(65, 'v')), false, 0},
        {R"({"listVersion":7})", false, 0},
        {R"(["listVersion"])", false, 0},
        {"not json", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const std::optional<ServerBypassList> list = parseBypassListBody(c.body);
        ASSERT_EQ(list.has_value(), c.ok);
        if (list) {
            EXPECT_EQ(list->ttlSeconds(), c.ttl);
        }
    }
    EXPECT_EQ(parseBypassListBody(R"({"listVersion":" v 1 "})")->listVersion(), "v 1");
}

TEST(BypassListBody, SizeLimitIsExact)
{
    const QString head = R"({"listVersion":"v","pad":")";
    const QString tail = R"("})";
    const QString exact = head + QString(kMaxBypassBodyChars - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), kMaxBypassBodyChars);
    EXPECT_TRUE(parseBypassListBody(exact).has_value());
    const QString over = head + QString(kMaxBypassBodyChars + 1 - head.size() - tail.size(), 'x') + tail;
    EXPECT_FALSE(parseBypassListBody(over).has_value());
}

TEST(BypassListBody, RejectionReasons)
{
    const QString body = bodyWith(QString::fromUtf8(R"(,
      "entries":[
        {"domain":"*.ru","category":"gov"},
        {"domain":"*.ru","match":"suffix","category":"gov"},
        {"domain":"*.RU","match":"SUFFIX"},
        {"domain":"*ru","match":"suffix"},
        {"domain":"*.co.uk","match":"suffix"},
        {"domain":"*.-x-","match":"suffix"},
        {"domain":"ru."},
        {"domain":"123"},
        {"domain":"a_b.com"},
        {"domain":"bad\nline"},
        {"domain":"%1"},
        {"domain":"Example.com","match":"exact","category":"bank"},
        {"domain":7},
        "junk"
      ],
      "keep":[{"domain":"*.ru","match":"suffix"},{"domain":"www.keep.example","match":"exact"}]
    )")
                                    .arg(QString(100, 'z')));
    const std::optional<ServerBypassList> list = parseBypassListBody(body);
    ASSERT_TRUE(list);
    QStringList reasons;
    for (const RejectedBypassEntry& r : list->rejectedEntries())
        reasons.append(r.toString());
    EXPECT_EQ(reasons, (QStringList{
                           "*.ru (zone_not_suffix)",
                           "*.RU (zone_not_suffix)",
                           "*ru (zone_bad_form)",
                           "*.co.uk (zone_multi_label)",
                           "*.-x- (zone_bad_label)",
                           "ru. (bare_zone)",
                           "123 (bad_domain)",
                           "a_b.com (bad_domain)",
                           "bad?line (bad_domain)",
                           QString(64, 'z') + " (bad_domain)",
                           "keep:*.ru (zone_in_keep)",
                       }));
    EXPECT_EQ(list->entries(), (QList<ServerBypassEntry>{{"*.ru", ServerBypassMatch::suffix, Cat::gov},
                                                         {"example.com", ServerBypassMatch::exact, Cat::bank}}));
    EXPECT_EQ(list->keep(),
              (QList<ServerBypassEntry>{{"www.keep.example", ServerBypassMatch::exact, Cat::other}}));
    EXPECT_EQ(list->zoneCount(), 1);
}

TEST(BypassListBody, AppsAndCategories)
{
    const std::optional<ServerBypassList> list = parseBypassListBody(bodyWith(R"(,
      "apps":[{"name":"Safari.app"},{"name":"tarnwick","category":"service"},{"name":"Telegram.app","category":"service"},
              {"name":"tool.exe"},{"name":"Zoom.app","category":"media","enabled":false},{"name":5},"x"],
      "entries":[{"domain":"a.example","category":"shop"},{"domain":"*.su","match":"suffix","category":"shop"},
                 {"domain":"b.example","category":"gov"},{"domain":"*.by","match":"suffix","category":"shop"},
                 {"domain":"c.example","category":"nonsense"}]
    )"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->apps(), (QList<ServerBypassApp>{{"telegram.app", Cat::service, true},
                                                    {"zoom.app", Cat::media, false}}));
    EXPECT_EQ(list->rejectedApps(), (QStringList{"safari.app", "tarnwick"}));

    const auto groups = list->byCategory();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, Cat::shop);
    EXPECT_EQ(groups[0].second, (QStringList{"*.su", "*.by", "a.example"}));
    EXPECT_EQ(groups[1].first, Cat::gov);
    EXPECT_EQ(groups[2].first, Cat::other);

    const auto appGroups = list->appsByCategory();
    ASSERT_EQ(appGroups.size(), 2u);
    EXPECT_EQ(appGroups[1].first, Cat::media);
    EXPECT_EQ(appGroups[1].second.size(), 1);
    EXPECT_EQ(list->toString(), "ServerBypassList(2026-12-01.3, 5 entries, 2 apps, 0 keep, ttl=3600)");
}

TEST(BypassListBody, RefusedEntriesDoNotTakePartInEquality)
{
    const auto a = parseBypassListBody(bodyWith(R"(,"entries":[{"domain":"a.example"}])"));
    const auto b = parseBypassListBody(bodyWith(R"(,"entries":[{"domain":"a.example"},{"domain":"123"}])"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->hashCode(), b->hashCode());
    EXPECT_NE(*a, *parseBypassListBody(bodyWith(R"(,"entries":[{"domain":"b.example"}])")));
}

TEST(BypassListReaders, UpdatedAt)
{
    struct Case {
        Json value;
        std::optional<QDateTime> out;
    };
    const QDateTime tenUtc(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
    const Case cases[] = {
        {"2026-12-01T13:00:00+03:00", tenUtc},
        {"2026-12-01 13:00+0300", tenUtc},
        {"2026-12-01T10:00:00.250z", tenUtc.addMSecs(250)},
        {" 2026-12-01T05:00:00-05:00 ", tenUtc},
        {"2026-12-01T10:00:00", std::nullopt},
        {"yesterday Z", std::nullopt},
        {Json(1733000000), std::nullopt},
        {jsonText(QString(41, QLatin1Char('1')) + "Z"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const std::optional<QDateTime> got = parseBypassUpdatedAt(c.value);
        ASSERT_EQ(got.has_value(), c.out.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.out);
            EXPECT_EQ(got->timeSpec(), Qt::UTC);
        }
    }
}

TEST(BypassListReaders, RetryAfterAndTelemetryVersion)
{
    EXPECT_EQ(retryAfterSecondsOf(R"({"context":{"retry_after_s":120}})"), 120);
    EXPECT_EQ(retryAfterSecondsOf(R"({"context":{"retry_after_s":2.5}})"), 3);
    EXPECT_EQ(retryAfterSecondsOf(R"({"context":{"retry_after_s":-2.5}})"), -3);
    EXPECT_EQ(retryAfterSecondsOf(R"({"context":{"retry_after_s":"60"}})"), std::nullopt);
    EXPECT_EQ(retryAfterSecondsOf(R"({"context":{"retry_after_s":1e300}})"), std::nullopt);
    EXPECT_EQ(retryAfterSecondsOf(R"({"context":"x"})"), std::nullopt);
    EXPECT_EQ(retryAfterSecondsOf("<html>"), std::nullopt);

    EXPECT_EQ(telemetryListVersion(std::nullopt), "none");
    EXPECT_EQ(telemetryListVersion(QString::fromUtf8("2026.12 01/α-β_3")), "20261201-_3");
    EXPECT_EQ(telemetryListVersion(QString(40, 'a')), QString(32, 'a'));
    EXPECT_EQ(telemetryListVersion(QString("...")), "none");
}

}  // namespace
