#include "core/ip_ranges_list.h"

#include <gtest/gtest.h>

namespace {

QString rangesBody(const QString& fields)
{
    return QStringLiteral(R"({"version":"rir-2026-12","country":"RU","v4":["5.8.0.0/19","5.8.0.0/19"," 31.13.0.0/16 ","1.2.3.4/24",7]%1})")
        .arg(fields);
}

TEST(IpRangesBody, ReadsTheListOrNothing)
{
    struct Case {
        const char* name;
        QString body;
        bool ok;
        int ttl;
    };
    const Case cases[] = {
        {"plain", rangesBody(R"(,"ttlSeconds":3600)"), true, 3600},
        {"no ttl", rangesBody(""), true, 21600},
        {"ttl too small", rangesBody(R"(,"ttlSeconds":5)"), true, 60},
        {"ttl too large", rangesBody(R"(,"ttlSeconds":1e6)"), true, 86400},
        {"ttl as text", rangesBody(R"(,"ttlSeconds":"3600")"), true, 21600},
        {"ttl fraction", rangesBody(R"(,"ttlSeconds":3600.9)"), true, 3600},
        {"country missing", R"({"version":"v1","v4":[]})", false, 0},
        {"country lower case", R"({"version":"v1","country":"ru","v4":[]})", false, 0},
        {"blank in version", R"({"version":"v 1","country":"RU","v4":[]})", false, 0},
        {"tab in version", "{\"version\":\"v\\t1\",\"country\":\"RU\",\"v4\":[]}", false, 0},
        {"version of 65", QStringLiteral(R"({"version":"%1","country":"RU","v4":[]})").arg(QString(65, u'v')), false, 0},
        {"version trimmed to 64", QStringLiteral(R"({"version":" %1 ","country":"RU","v4":[]})").arg(QString(64, u'v')), true, 21600},
        {"version a number", R"({"version":1,"country":"RU","v4":[]})", false, 0},
        {"v4 missing", R"({"version":"v1","country":"RU"})", false, 0},
        {"v4 an object", R"({"version":"v1","country":"RU","v4":{}})", false, 0},
        {"not an object", R"(["v1"])", false, 0},
        {"not json", "{", false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        const auto r = parseIpRangesBody(c.body);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (r) {
            EXPECT_EQ(r->ttlSeconds(), c.ttl) << c.name;
        }
    }
    const auto r = parseIpRangesBody(rangesBody(R"(,"ttlSeconds":3600,"updatedAt":"2026-12-01T13:00:00+03:00")"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version(), "rir-2026-12");
    EXPECT_EQ(r->v4(), QStringList({"5.8.0.0/19", "31.13.0.0/16"}));
    EXPECT_EQ(r->rejected(), 3);   // a duplicate, a host address with a prefix, a number
    EXPECT_EQ(r->updatedAt(), QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(r->toString(), "ServerIpRanges(rir-2026-12, 2 v4, ttl=3600)");
}

TEST(IpRangesBody, CapsTheRangesAndTheBody)
{
    QStringList items;
    for (int i = 0; i < 20'005; ++i)
        items << QStringLiteral("\"%1.%2.%3.0/24\"").arg(10 + i / 65536).arg((i / 256) % 256).arg(i % 256);
    const QString body = QStringLiteral(R"({"version":"v1","country":"RU","v4":[%1]})").arg(items.join(u','));
    const auto r = parseIpRangesBody(body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->v4().size(), 20'000);
    EXPECT_EQ(r->rejected(), 5);

    QString padded = QStringLiteral(R"({"version":"v1","country":"RU","v4":[]})");
    padded += QString(4'194'304 - padded.size(), u' ');
    EXPECT_TRUE(parseIpRangesBody(padded));
    EXPECT_FALSE(parseIpRangesBody(padded + u' '));
}

TEST(IpRangesBody, EqualityComparesContent)
{
    const auto a = parseIpRangesBody(rangesBody(R"(,"ttlSeconds":3600)"));
    const auto b = parseIpRangesBody(rangesBody(R"(,"ttlSeconds":3600)"));
    const auto other = parseIpRangesBody(
        R"({"version":"rir-2026-12","country":"RU","v4":["5.8.0.0/19","31.14.0.0/16",1,2,3],"ttlSeconds":3600})");
    const auto longer = parseIpRangesBody(rangesBody(R"(,"ttlSeconds":3601)"));
    ASSERT_TRUE(a && b && other && longer);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *other);
    EXPECT_NE(*a, *longer);
}

}  // namespace
