#include "core/connect_diagnostics.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kSince(QDate(2026, 8, 1), QTime(10, 0, 0), Qt::UTC);

QString at(int secondsFromSince, const QString& rest)
{
    return kSince.addSecs(secondsFromSince).toString(QStringLiteral("+0000 yyyy-MM-dd HH:mm:ss ")) + rest;
}

QString joined(const QStringList& lines)
{
    return lines.join(u'\n');
}

}  // namespace

TEST(RedactedCoreTail, KeepsTheHeadAMarkerAndTheTail)
{
    QStringList log;
    for (int i = 0; i < 100; ++i)
        log << at(1, QStringLiteral("WARN line %1").arg(i));
    const QStringList out = redactedCoreTail(joined(log), kSince, 40);
    ASSERT_EQ(out.size(), 40);
    EXPECT_EQ(out.mid(0, 19), log.mid(0, 19));
    EXPECT_EQ(out.at(19), QStringLiteral("core_tail_truncated kept=39 of=100"));
    EXPECT_EQ(out.mid(20), log.mid(80));

    // Few enough lines come back whole, without a marker.
    EXPECT_EQ(redactedCoreTail(joined(log.mid(0, 40)), kSince, 40), log.mid(0, 40));
    // The line count is clamped to 2..4000.
    EXPECT_EQ(redactedCoreTail(joined(log.mid(0, 3)), kSince, 0),
              (QStringList{log.at(0), QStringLiteral("core_tail_truncated kept=1 of=3")}));
    EXPECT_EQ(redactedCoreTail(std::nullopt, kSince), QStringList());
    EXPECT_EQ(redactedCoreTail(QString(), kSince), QStringList());
}

TEST(RedactedCoreTail, KeepsRecentLinesOnlyAndNoPerConnectionInfo)
{
    const QStringList log = {
        QStringLiteral("unstamped start"),
        at(-10, QStringLiteral("ERROR old")),
        QStringLiteral("  old continuation"),
        at(0, QStringLiteral("ERROR fresh   ")),
        QStringLiteral("  fresh continuation"),
        QStringLiteral("   "),
        at(1, QStringLiteral("INFO [1234 5ms] outbound/vless[proxy-1]: outbound connection to secret.example.com:443")),
        at(2, QStringLiteral("WARN [1234 5ms] outbound/vless[proxy-1]: outbound connection to secret.example.com:443")),
        at(3, QStringLiteral("INFO sing-box started")),
    };
    EXPECT_EQ(redactedCoreTail(joined(log), kSince), (QStringList{at(0, QStringLiteral("ERROR fresh")),
                                                                  QStringLiteral("  fresh continuation"), log.at(7),
                                                                  log.at(8)}));
}

TEST(RedactedCoreTail, CapsAHugeInputAndSaysSo)
{
    // 2,100 lines of 1,001 characters: more than 2,097,152 in all.
    const QString line = at(1, QStringLiteral("ERROR ")) + QString(1'001 - 32, u'x');
    ASSERT_EQ(line.size(), 1'001);
    QString log;
    for (int i = 0; i < 2'100; ++i)
        log += line.left(1'001 - 5) + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')) + u'\n';
    const QStringList out = redactedCoreTail(log, kSince);
    ASSERT_EQ(out.size(), 4'000);
    EXPECT_TRUE(out.at(1'999).startsWith(QStringLiteral("core_tail_truncated kept=3999 of=")));
    EXPECT_TRUE(out.at(1'999).endsWith(QStringLiteral(" input_cap=1")));
    EXPECT_TRUE(out.last().endsWith(QStringLiteral("2099")));

    // Capped but short after folding: everything kept, the marker still says so.
    // Lines of 1,024 characters, so both halves of the cap hold whole lines.
    const QString same = at(1, QStringLiteral("ERROR same ")) + QString(986, u'x') + u'\n';
    ASSERT_EQ(same.size(), 1'024);
    const QString repeated = same.repeated(2'054);
    ASSERT_GT(repeated.size(), 2'097'152);
    const QString folded = same.trimmed() + QStringLiteral(" [ещё ×2047 до 10:00:01]");
    EXPECT_EQ(redactedCoreTail(repeated, kSince),
              splitCoreLine(folded) << QStringLiteral("core_tail_truncated kept=3 of=3 input_cap=1"));
}

TEST(SplitCoreLine, PiecesOfAtMost470WithoutCuttingASurrogatePair)
{
    const QString line471 = QString(470, u'a') + u'b';
    EXPECT_EQ(splitCoreLine(line471), (QStringList{QString(470, u'a'), QStringLiteral("+ b")}));
    EXPECT_EQ(splitCoreLine(QString(470, u'a')), QStringList{QString(470, u'a')});

    const QString three = QString(470 + 468 + 10, u'c');
    const QStringList pieces = splitCoreLine(three);
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces.at(1), QStringLiteral("+ ") + QString(468, u'c'));
    EXPECT_EQ(pieces.at(2), QStringLiteral("+ ") + QString(10, u'c'));

    // An emoji at positions 469-470 stays whole in the second piece.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString pair = QString(469, u'a') + emoji + QStringLiteral("tail");
    const QStringList split = splitCoreLine(pair);
    EXPECT_EQ(split, (QStringList{QString(469, u'a'), QStringLiteral("+ ") + emoji + QStringLiteral("tail")}));
    for (const QString& piece : split)
        EXPECT_LE(piece.size(), 470);
}

TEST(CollapseRepeats, FoldsLinesThatDifferInStampAndConnectionOnly)
{
    const QStringList lines = {
        at(1, QStringLiteral("WARN [101 5ms] dial tcp: i/o timeout")),
        at(2, QStringLiteral("ERROR other")),
        QStringLiteral("+0000 2026-08-01 10:00:05.123 WARN [102 1.5s] dial tcp: i/o timeout"),
    };
    EXPECT_EQ(collapseCoreTailRepeats(lines),
              (QStringList{lines.at(0) + QStringLiteral(" [ещё ×1 до 10:00:05]"), lines.at(1)}));

    // A repeat without a clock time gives no " до " part.
    EXPECT_EQ(collapseCoreTailRepeats({lines.at(0), QStringLiteral("WARN [103] dial tcp: i/o timeout  ")}),
              QStringList{lines.at(0) + QStringLiteral(" [ещё ×1]")});
    // The level word belongs to the key.
    EXPECT_EQ(collapseCoreTailRepeats({lines.at(0), at(3, QStringLiteral("ERROR [104 1ms] dial tcp: i/o timeout"))}).size(), 2);
    // Three in all, the last time from the latest stamped repeat.
    EXPECT_EQ(collapseCoreTailRepeats({lines.at(0), lines.at(2), QStringLiteral("WARN [9] dial tcp: i/o timeout")}),
              QStringList{lines.at(0) + QStringLiteral(" [ещё ×2 до 10:00:05]")});
}

TEST(ConnectivitySummary, CountsFreshLoudLines)
{
    const QStringList log = {
        at(-30, QStringLiteral("ERROR dns: exchange failed for a. IN A: context deadline exceeded")),
        at(1, QStringLiteral("ERROR dns: exchange failed for a. IN A: context deadline exceeded")),
        at(1, QStringLiteral("ERROR dns: exchange failed for a. IN A: context canceled")),
        at(1, QStringLiteral("ERROR dns: exchange failed for a. IN A: read/write on closed pipe")),
        at(1, QStringLiteral("ERROR dns: exchange failed for a. IN A: connection refused")),
        at(2, QStringLiteral("ERROR connection: read: connection reset by peer")),
        at(2, QStringLiteral("ERROR wsarecv: An existing connection was forcibly closed by the remote host.")),
        at(2, QStringLiteral("ERROR connection: upload: EOF")),
        at(2, QStringLiteral("ERROR connection: eofx is not a word")),
        at(3, QStringLiteral("INFO dns: exchange failed: connection reset by peer EOF")),
        QStringLiteral("   continuation of a quiet line: eof"),
        QStringLiteral("FATAL configure tun interface: open interface take too much time to finish"),
        at(4, QStringLiteral("ERROR create adapter: Cannot create a file when that file already exists.")),
        QStringLiteral(""),
    };
    CoreConnectivitySummary want;
    want.freshLines = 10;
    want.dnsFail = 4;
    want.dnsTimeout = 1;
    want.dnsCancel = 1;
    want.dnsClosed = 1;
    want.connReset = 2;
    want.eof = 1;
    want.tunSlow = 1;
    want.adapterConflict = 1;
    const CoreConnectivitySummary got = summarizeCoreConnectivityLog(joined(log), kSince);
    EXPECT_EQ(got, want) << got.freshLines << " " << got.dnsFail << " " << got.connReset << " " << got.eof;
    EXPECT_EQ(got.dnsFast(), 1);
    EXPECT_EQ(summarizeCoreConnectivityLog(std::nullopt, kSince), CoreConnectivitySummary());
    CoreConnectivitySummary odd;
    odd.dnsFail = 1;
    odd.dnsTimeout = 2;
    EXPECT_EQ(odd.dnsFast(), 0);
}

TEST(CoreConnectivityCounts, TraceFieldsInTheirOrderWithFastDnsNeverBelowZero)
{
    CoreConnectivitySummary s;
    s.freshLines = 9;
    s.dnsFail = 3;
    s.dnsTimeout = 5;
    s.dnsCancel = 1;
    s.dnsClosed = 1;
    s.connReset = 2;
    s.eof = 4;
    s.tunSlow = 6;
    s.adapterConflict = 7;
    QStringList fields;
    for (const auto& [key, value] : s.toTraceFields())
        fields << key + '=' + value.toString();
    EXPECT_EQ(fields.join(' '), "fresh_lines=9 dns_fail=3 dns_timeout=5 dns_cancel=1 dns_closed=1 dns_fast=0 "
                                "conn_reset=2 eof=4 tun_slow=6 adapter_conflict=7");
    s.dnsTimeout = 0;
    EXPECT_EQ(s.toTraceFields().at(5).second.toInt(), 1);
}

TEST(TunnelCauseTable, FromCountersThenFromTheProbeWord)
{
    auto summary = [](int fresh, int dnsFail, int timeout, int cancel, int closed, int reset, int eof) {
        CoreConnectivitySummary s;
        s.freshLines = fresh;
        s.dnsFail = dnsFail;
        s.dnsTimeout = timeout;
        s.dnsCancel = cancel;
        s.dnsClosed = closed;
        s.connReset = reset;
        s.eof = eof;
        return s;
    };
    struct Case {
        std::optional<CoreConnectivitySummary> summary;
        const char* code;
        TunnelCause cause;
    };
    const QList<Case> cases = {
        {summary(5, 0, 0, 0, 0, 1, 0), "http_5xx", TunnelCause::reset},
        {summary(5, 0, 0, 0, 0, 1, 3), "connect_timeout", TunnelCause::reset},
        {summary(5, 0, 0, 0, 0, 0, 1), "reset", TunnelCause::closed},
        {summary(5, 3, 0, 0, 0, 0, 0), "other", TunnelCause::closed},            // three fast DNS failures
        {summary(5, 5, 1, 0, 0, 0, 0), "other", TunnelCause::closed},            // four fast, twice one time-out
        {summary(5, 5, 2, 0, 0, 0, 0), "other", TunnelCause::unknown},           // three fast, not twice two
        {summary(5, 3, 3, 0, 0, 0, 0), "other", TunnelCause::silent},            // three time-outs, no fast ones
        {summary(5, 6, 3, 0, 0, 0, 0), "other", TunnelCause::unknown},           // three and three
        {summary(5, 0, 0, 0, 0, 0, 0), "reset", TunnelCause::reset},
        {summary(5, 0, 0, 0, 0, 0, 0), "http_5xx", TunnelCause::closed},
        {std::nullopt, "tls", TunnelCause::unknown},
        {std::nullopt, "connect_timeout", TunnelCause::silent},
        {summary(0, 0, 0, 0, 0, 0, 0), "connect_timeout", TunnelCause::silent},
        {summary(4, 0, 0, 0, 0, 0, 0), "connect_timeout", TunnelCause::unknown},
        {summary(4, 3, 2, 1, 0, 0, 0), "connect_timeout", TunnelCause::silent},
        {summary(4, 2, 1, 1, 0, 0, 0), "connect_timeout", TunnelCause::unknown},   // only two slow ones
        {summary(4, 4, 2, 1, 0, 0, 0), "connect_timeout", TunnelCause::unknown},   // one fast failure
    };
    for (const Case& c : cases)
        EXPECT_EQ(tunnelCauseName(classifyTunnelCause(c.summary, QString::fromLatin1(c.code))), tunnelCauseName(c.cause))
            << c.code << " fresh=" << (c.summary ? c.summary->freshLines : -1) << " dns=" << (c.summary ? c.summary->dnsFail : -1);
    EXPECT_EQ(tunnelCauseText(TunnelCause::silent), QStringLiteral("TunnelCause.silent"));
}

TEST(CoreExitTail, StartsAtTheSecondOfTheExit)
{
    const QString log = joined({at(-1, QStringLiteral("ERROR before")), at(0, QStringLiteral("ERROR same second")),
                                at(1, QStringLiteral("ERROR after"))});
    const QDateTime exit = kSince.addMSecs(750);
    EXPECT_EQ(coreExitTail(log, exit), (QStringList{at(0, QStringLiteral("ERROR same second")), at(1, QStringLiteral("ERROR after"))}));
    EXPECT_EQ(coreExitTail(log, std::nullopt), QStringList());
    EXPECT_EQ(coreExitTail(std::nullopt, exit), QStringList());
}
