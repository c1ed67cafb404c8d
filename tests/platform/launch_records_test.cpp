#include "platform/clock_store_io.h"
#include "platform/launch_counter_io.h"
#include "platform/mac/helper_client.h"
#include "platform/mac/mac_core_process.h"
#include "platform/start_error_io.h"
#include "platform/trusted_roots_io.h"
#include "support/temp_folder.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimeZone>

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace {

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

TEST(LaunchCounter, CountsStartsAndTreatsBadContentAsZero)
{
    TempFolder home;
    LaunchCounter counter(home.file("support"));
    EXPECT_EQ(counter.readLaunchCount(), 0);
    EXPECT_EQ(counter.bumpLaunchCount(), 1);   // creates the folder
    EXPECT_EQ(counter.bumpLaunchCount(), 2);
    EXPECT_EQ(home.read("support/launch.count"), "2");

    struct Case {
        QByteArray content;
        qint64 read;
    };
    const Case cases[] = {{"41\n", 41}, {" 7 ", 7}, {"-3", 0}, {"10000001", 0}, {"10000000", 10'000'000},
                          {"abc", 0},   {"", 0},    {"1e3", 0}};
    for (const auto& c : cases) {
        home.write("support/launch.count", c.content);
        EXPECT_EQ(counter.readLaunchCount(), c.read) << c.content.toStdString();
    }
    home.write("support/launch.count", "-3");
    EXPECT_EQ(counter.bumpLaunchCount(), 1);
}

TEST(LaunchCounter, WithoutARootNothingIsWritten)
{
    LaunchCounter counter{QString()};
    EXPECT_EQ(counter.bumpLaunchCount(), 0);
    EXPECT_EQ(counter.readLaunchCount(), 0);
}

TEST(ClockCheck, VerdictsAtTheirBoundaries)
{
    const QDateTime stamp = buildStamp();
    EXPECT_EQ(stamp, utc(2026, 8, 1));
    EXPECT_EQ(checkClock(stamp, std::nullopt, stamp.addSecs(-86'400)).verdict, ClockVerdict::ok);
    EXPECT_EQ(checkClock(stamp, std::nullopt, stamp.addSecs(-86'401)).verdict, ClockVerdict::beforeBuild);
    const QDateTime seen = utc(2026, 10, 1);
    EXPECT_EQ(checkClock(stamp, seen, seen.addSecs(-1'800)).verdict, ClockVerdict::ok);
    const auto back = checkClock(stamp, seen, seen.addSecs(-1'801));
    EXPECT_EQ(back.verdict, ClockVerdict::wentBackwards);
    EXPECT_EQ(back.reference, seen);
    // A record more than two years past the build is not trusted.
    const QDateTime farSeen = stamp.addSecs(63'072'001);
    EXPECT_EQ(checkClock(stamp, farSeen, utc(2026, 9, 1)).verdict, ClockVerdict::ok);
}

class ClockRecord : public ::testing::Test {
protected:
    TempFolder home;
    QDateTime now = utc(2026, 9, 10, 12);
    ClockStore store{home.file("support"), [this] { return now; }};
};

TEST_F(ClockRecord, OnlyMovesForwardOnWrites)
{
    EXPECT_EQ(store.readLastSeen(), std::nullopt);
    EXPECT_EQ(store.writeLastSeen(now), now);
    EXPECT_EQ(home.read("support/clock.seen"), "2026-09-10T12:00:00.000Z");
    const QDateTime later = now.addDays(3);
    store.writeLastSeen(later);
    EXPECT_EQ(store.writeLastSeen(now), later);
    EXPECT_EQ(store.readLastSeen(), later);
}

TEST_F(ClockRecord, UnreadableContentCountsAsNothingStored)
{
    home.write("support/clock.seen", "yesterday");
    EXPECT_EQ(store.readLastSeen(), std::nullopt);
    home.write("support/clock.seen", "  2026-09-01T10:15:30.123Z\n");
    EXPECT_EQ(store.readLastSeen(), QDateTime(QDate(2026, 9, 1), QTime(10, 15, 30, 123), Qt::UTC));
    EXPECT_EQ(ClockStore(QString()).readLastSeen(), std::nullopt);
}

TEST_F(ClockRecord, AClockSetAheadOnceIsReportedOnceThenForgotten)
{
    const auto first = store.inspectSystemClock();
    EXPECT_EQ(first.verdict, ClockVerdict::ok);

    // The user had the clock a year ahead for a while, then corrected it.
    now = utc(2027, 9, 10);
    store.inspectSystemClock();
    now = utc(2026, 9, 12);
    const auto report = store.inspectSystemClock();
    EXPECT_EQ(report.verdict, ClockVerdict::wentBackwards);
    EXPECT_EQ(report.reference, utc(2027, 9, 10));
    EXPECT_EQ(store.readLastSeen(), now);

    now = now.addSecs(60);
    EXPECT_EQ(store.inspectSystemClock().verdict, ClockVerdict::ok);
}

TEST_F(ClockRecord, ARecordBeyondTheTrustedRangeComesDownToo)
{
    home.write("support/clock.seen", "2031-01-01T00:00:00.000Z");
    EXPECT_EQ(store.inspectSystemClock().verdict, ClockVerdict::ok);
    EXPECT_EQ(store.readLastSeen(), now);
    // ...so a later jump back is caught again.
    now = now.addDays(-2);
    EXPECT_EQ(store.inspectSystemClock().verdict, ClockVerdict::wentBackwards);
}

TEST_F(ClockRecord, ARecordSlightlyAheadIsKept)
{
    store.writeLastSeen(now.addSecs(1'000));
    EXPECT_EQ(store.inspectSystemClock().verdict, ClockVerdict::ok);
    EXPECT_EQ(store.readLastSeen(), now.addSecs(1'000));
}

TEST_F(ClockRecord, AClockBeforeTheBuildIsReportedEveryStartAndKeepsTheRecord)
{
    store.inspectSystemClock();
    now = utc(2020, 1, 1);
    EXPECT_EQ(store.inspectSystemClock().verdict, ClockVerdict::beforeBuild);
    EXPECT_EQ(store.inspectSystemClock().verdict, ClockVerdict::beforeBuild);
    EXPECT_EQ(store.readLastSeen(), utc(2026, 9, 10, 12));
}

TEST(StartErrorCode, ShortCodesByErrorType)
{
    auto code = [](auto e) { return coreStartErrorCode(std::make_exception_ptr(e)); };
    EXPECT_EQ(code(std::system_error(13, std::generic_category())), "13");
    EXPECT_EQ(code(std::filesystem::filesystem_error("x", std::error_code(2, std::generic_category()))), "2");
    EXPECT_EQ(code(std::filesystem::filesystem_error("x", std::error_code())), std::nullopt);
    EXPECT_EQ(code(CoreProcessException("already_running")), "already_running");
    EXPECT_EQ(code(HelperUnresponsive("link lost: eof", true)), "link_lost");
    EXPECT_EQ(code(HelperUnresponsive("start: no reply in 60s", false)), "no_reply");
    EXPECT_EQ(code(HelperUnavailable("denied")), std::nullopt);
    EXPECT_EQ(code(std::runtime_error("other")), std::nullopt);
    EXPECT_EQ(coreStartErrorCode(nullptr), std::nullopt);
    EXPECT_STREQ(HelperUnresponsive("m", false).what(), "HelperUnresponsive: m");
}

TEST(TrustedRoots, PemLinesAndInstalledRoots)
{
    const QString b64 = QString(130, QLatin1Char('A'));
    EXPECT_EQ(pemFor(b64), "-----BEGIN CERTIFICATE-----\n" + QString(64, 'A') + "\n" + QString(64, 'A') + "\nAA\n"
                           "-----END CERTIFICATE-----\n");

    QSslConfiguration context;
    context.setCaCertificates({});
    EXPECT_EQ(installTrustedRootsInto(context), std::nullopt);
    QStringList names;
    for (const auto& cert : context.caCertificates())
        names << cert.subjectInfo(QSslCertificate::CommonName).join(',');
    EXPECT_EQ(names, QStringList({"ISRG Root X1", "ISRG Root X2"}));

    EXPECT_EQ(installTrustedRoots(), std::nullopt);
    bool found = false;
    for (const auto& cert : QSslConfiguration::defaultConfiguration().caCertificates())
        found = found || cert.subjectInfo(QSslCertificate::CommonName).contains("ISRG Root X2");
    EXPECT_TRUE(found);
}

}  // namespace
