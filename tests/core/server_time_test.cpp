#include "core/server_time.h"
#include "support/fake_clock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

struct DateCase {
    const char* text;
    std::optional<QDateTime> expected;
};

}  // namespace

TEST(ParseHttpDate, AcceptsTheTwoFormsAndNothingElse)
{
    const QDateTime rfcExample = utc(1994, 11, 6, 8, 49, 37);
    const DateCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", rfcExample},
        {"Sunday, 06-Nov-94 08:49:37 GMT", rfcExample},
        {"  Sun, 06 NOV 1994 08:49:37 GMT \r\n", rfcExample},
        {"Thursday, 01-Jan-70 00:00:00 GMT", utc(1970, 1, 1, 0, 0, 0)},
        {"Monday, 01-Jan-69 00:00:00 GMT", utc(2069, 1, 1, 0, 0, 0)},
        {"Wed, 31 Dec 2025 23:59:60 GMT", utc(2026, 1, 1, 0, 0, 0)},
        {"Sun Nov  6 08:49:37 1994", std::nullopt},   // asctime
        {"Sat, 31 Feb 2024 10:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"Sun, \u0660\u0666 Nov 1994 08:49:37 GMT", std::nullopt},   // non-ASCII digits
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseHttpDate(QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_EQ(parseHttpDate(std::nullopt), std::nullopt);
}

TEST(ServerClock, LearnsTheOffsetFromDateHeadersAndReportsTheChange)
{
    FakeClock clock(utc(2026, 3, 1, 12, 0, 0));
    ServerClock server(clock.wall());
    EXPECT_FALSE(server.observed());
    EXPECT_EQ(server.now(), utc(2026, 3, 1, 12, 0, 0));

    EXPECT_EQ(server.observeDateHeader(QStringLiteral("Sun, 01 Mar 2026 12:00:05 GMT")), 5000ms);
    EXPECT_TRUE(server.observed());
    EXPECT_EQ(server.offset(), 5000ms);
    clock.advance(1500ms);
    EXPECT_EQ(server.now(), utc(2026, 3, 1, 12, 0, 6).addMSecs(500));

    // The machine is now 1.5 s further; the server says 11:59:58.
    EXPECT_EQ(server.observe(utc(2026, 3, 1, 11, 59, 58)), -8500ms);
    EXPECT_EQ(server.offset(), -3500ms);
}

TEST(ServerClock, AMissingOrUnparsableHeaderLeavesTheOffsetAlone)
{
    FakeClock clock(utc(2026, 3, 1, 12, 0, 0));
    ServerClock server(clock.wall());
    server.observeDateHeader(QStringLiteral("Sun, 01 Mar 2026 12:01:00 GMT"));
    EXPECT_EQ(server.observeDateHeader(std::nullopt), 0ms);
    EXPECT_EQ(server.observeDateHeader(QStringLiteral("Sun Mar  1 12:05:00 2026")), 0ms);
    EXPECT_EQ(server.offset(), 60'000ms);
}
