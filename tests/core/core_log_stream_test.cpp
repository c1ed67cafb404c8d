#include "core/core_log_stream.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;

namespace {

CoreLine lineOf(const QString& raw)
{
    return parseCoreLine(raw).value();
}

CoreLine info(const QString& text)
{
    return lineOf(QStringLiteral("INFO ") + text);
}

CoreLine warn(const QString& text)
{
    return lineOf(QStringLiteral("WARN ") + text);
}

const QString kProbe = QStringLiteral("probe.tarnwick-test.net");

CoreDestinationMasker testMasker()
{
    return CoreDestinationMasker({QStringLiteral(" Node.Example.NET. "), QStringLiteral("  ")},
                                 {QStringLiteral("203.0.113.7"), QStringLiteral(" 2001:DB8::7 ")}, kProbe);
}

}  // namespace

TEST(CoreLogLevers, RateAndModeFromServerValues)
{
    EXPECT_EQ(parseCoreLogRate(Json(5)), 10);
    EXPECT_EQ(parseCoreLogRate(Json(1000)), 600);
    EXPECT_EQ(parseCoreLogRate(Json(120.9)), 120);
    EXPECT_EQ(parseCoreLogRate(Json(-1e300)), 10);
    EXPECT_EQ(parseCoreLogRate(Json("120")), std::nullopt);
    EXPECT_EQ(parseCoreLogRate(Json(nullptr)), std::nullopt);
    EXPECT_EQ(parseCoreLogRate(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);

    EXPECT_EQ(parseCoreLogMode(Json("full")), CoreLogMode::full);
    EXPECT_EQ(parseCoreLogMode(Json("off")), CoreLogMode::off);
    EXPECT_EQ(parseCoreLogMode(Json("Full")), std::nullopt);
    EXPECT_EQ(parseCoreLogMode(Json(1)), std::nullopt);
    EXPECT_EQ(parseCoreLogMode(QStringLiteral("stats")), CoreLogMode::stats);

    CoreLogForwarder forwarder;
    EXPECT_EQ(forwarder.ratePerMinute(), 120);
    forwarder.setRatePerMinute(5);
    EXPECT_EQ(forwarder.ratePerMinute(), 10);
    forwarder.setRatePerMinute(601);
    EXPECT_EQ(forwarder.ratePerMinute(), 600);
}

TEST(CoreLineParse, LevelTextAndRaw)
{
    struct Case {
        const char* raw;
        const char* level;
        const char* text;
    };
    const QList<Case> cases = {
        {"+0300 2026-08-01 10:00:00 INFO [1234 5ms] outbound/vless[proxy-1]: hello",
         "INFO", "[1234 5ms] outbound/vless[proxy-1]: hello"},
        {"2026/08/01T10:00:00.123456 ERROR   boom  ", "ERROR", "boom"},
        {"WARNING: deprecated", "WARNING", ": deprecated"},
        {"warn lower case", "RAW", "warn lower case"},
        {"WARNx not a level", "RAW", "WARNx not a level"},
        {"   panic: runtime error", "RAW", "panic: runtime error"},
        {"FATAL", "FATAL", ""},
    };
    for (const Case& c : cases) {
        const auto line = parseCoreLine(QString::fromUtf8(c.raw));
        ASSERT_TRUE(line) << c.raw;
        EXPECT_EQ(line->level, QString::fromLatin1(c.level)) << c.raw;
        EXPECT_EQ(line->text, QString::fromUtf8(c.text)) << c.raw;
        EXPECT_EQ(line->raw, QString::fromUtf8(c.raw).remove(QRegularExpression(QStringLiteral("\\s+$"))));
    }
    EXPECT_EQ(parseCoreLine(QStringLiteral(" \t ")), std::nullopt);
    EXPECT_EQ(parseCoreLine(QString()), std::nullopt);
    EXPECT_TRUE(lineOf(QStringLiteral("x")).isWarnOrWorse());
    EXPECT_FALSE(lineOf(QStringLiteral("DEBUG x")).isWarnOrWorse());
}

TEST(CoreLineParse, FatalLines)
{
    for (const char* fatal : {"  panic: runtime error: index out of range", "fatal error: concurrent map writes",
                              "Exception 0xc0000005 0x0 0x0 0x7ff"})
        EXPECT_TRUE(isCoreFatalLine(QString::fromLatin1(fatal))) << fatal;
    for (const char* other : {"PANIC something", "FATAL decode config", "error: panic: x", "exception 0x5"})
        EXPECT_FALSE(isCoreFatalLine(QString::fromLatin1(other))) << other;
    EXPECT_EQ(coreFatalLogLine(QStringLiteral("  panic: boom  ")), QStringLiteral("core_fatal line=panic: boom"));
    EXPECT_EQ(coreFatalLogLine(QString(300, u'p')), QStringLiteral("core_fatal line=") + QString(200, u'p'));
}

TEST(CoreForwarder, ModesDecideWhichLinesLeave)
{
    const CoreLine infoLine = info(QStringLiteral("router: started"));
    const CoreLine rawLine = lineOf(QStringLiteral("goroutine 1 [running]:"));
    const CoreLine sourceOnly = info(QStringLiteral("[12 0ms] inbound/mixed[mixed-in]: inbound connection from 127.0.0.1:50000"));
    const CoreLine lookup = warn(QStringLiteral("found process path: /Applications/Browser.app"));
    const CoreLine stat = info(QStringLiteral("tarnwick_stat v=1 dns_ok=1"));
    struct Case {
        CoreLogMode mode;
        const CoreLine* line;
        bool leaves;
    };
    const QList<Case> cases = {
        {CoreLogMode::off, &rawLine, false},      {CoreLogMode::stats, &infoLine, false},
        {CoreLogMode::stats, &rawLine, true},     {CoreLogMode::redacted, &infoLine, true},
        {CoreLogMode::redacted, &sourceOnly, false}, {CoreLogMode::full, &sourceOnly, true},
        {CoreLogMode::full, &lookup, false},      {CoreLogMode::full, &stat, false},
    };
    for (const Case& c : cases) {
        CoreLogForwarder forwarder;
        forwarder.setMode(c.mode);
        const QStringList out = forwarder.onLine(*c.line, 0ms, false);
        EXPECT_EQ(out.size(), c.leaves ? 1 : 0) << coreLogModeName(c.mode).toStdString() << " " << c.line->raw.toStdString();
        if (c.leaves) {
            EXPECT_EQ(out.value(0), QStringLiteral("core ") + c.line->level + u' ' + c.line->text);
        }
    }
}

TEST(CoreForwarder, AQuarterOfEachWindowStaysForWarnings)
{
    CoreLogForwarder forwarder;
    for (int i = 0; i < 90; ++i)
        ASSERT_EQ(forwarder.onLine(info(QStringLiteral("line %1").arg(i)), Millis(i * 100), false).size(), 1) << i;
    EXPECT_EQ(forwarder.onLine(info(QStringLiteral("line 90")), 9'500ms, false), QStringList());
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(forwarder.onLine(warn(QStringLiteral("w %1").arg(i)), 59'999ms, false).size(), 1) << i;
    // The first line of the next window brings the report of the last one, once.
    EXPECT_EQ(forwarder.onLine(info(QStringLiteral("next")), 60'000ms, false),
              (QStringList{QStringLiteral("core_log_dropped n=1 win_s=60"), QStringLiteral("core INFO next")}));
    EXPECT_EQ(forwarder.onLine(info(QStringLiteral("again")), 60'001ms, false), QStringList{QStringLiteral("core INFO again")});

    // A full window refuses warnings too.
    for (int i = 0; i < 118; ++i)
        ASSERT_EQ(forwarder.onLine(warn(QStringLiteral("w %1").arg(i)), 61'000ms, false).size(), 1) << i;
    EXPECT_EQ(forwarder.onLine(warn(QStringLiteral("over")), 61'000ms, false), QStringList());
    EXPECT_EQ(forwarder.onLine(warn(QStringLiteral("later")), 120'000ms, false).value(0),
              QStringLiteral("core_log_dropped n=1 win_s=60"));
}

TEST(CoreForwarder, HeldBackLinesAreReportedAsBacklog)
{
    CoreLogForwarder forwarder;
    EXPECT_EQ(forwarder.onLine(warn(QStringLiteral("a")), 0ms, true), QStringList());
    EXPECT_EQ(forwarder.onLine(warn(QStringLiteral("b")), 1'000ms, true), QStringList());
    EXPECT_EQ(forwarder.flush(2'000ms, true), std::nullopt);   // muted: not even a report
    // Two windows later: refusals of one window, both of them held back.
    EXPECT_EQ(forwarder.onLine(warn(QStringLiteral("c")), 130'000ms, false),
              (QStringList{QStringLiteral("core_log_dropped n=2 win_s=60 backlog=2"), QStringLiteral("core WARN c")}));

    // The end of a run reports the refusals of the running window too.
    forwarder.onLine(warn(QStringLiteral("d")), 131'000ms, true);
    EXPECT_EQ(forwarder.flush(132'000ms, false), QStringLiteral("core_log_dropped n=1 win_s=60 backlog=1"));
    EXPECT_EQ(forwarder.flush(133'000ms, false), std::nullopt);
    forwarder.onLine(warn(QStringLiteral("e")), 134'000ms, true);
    forwarder.setMode(CoreLogMode::off);
    EXPECT_EQ(forwarder.flush(135'000ms, false), std::nullopt);
}

TEST(CoreForwarder, ReportCoversEveryWindowWithRefusals)
{
    CoreLogRateLimiter limiter;
    limiter.setPerMinute(10);
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 12; ++i)
            limiter.admit(Millis(w * 60'000), true);
    // Nothing is reported inside the window in which the refusals happened.
    EXPECT_EQ(limiter.takeDropReport(150'000ms), QStringLiteral("core_log_dropped n=4 win_s=120"));
    EXPECT_EQ(limiter.takeDropReport(180'000ms), QStringLiteral("core_log_dropped n=2 win_s=60"));
    EXPECT_EQ(limiter.takeDropReport(240'000ms), std::nullopt);
}

TEST(CoreForwarder, LinesWithSecretsNeverLeave)
{
    CoreLogForwarder forwarder;
    forwarder.setMode(CoreLogMode::full);
    forwarder.setSecrets({QStringLiteral("  MixedCaseSecret "), QStringLiteral("ab12"), QStringLiteral("   ")});
    const QList<std::pair<const char*, bool>> cases = {
        {"auth with mixedcasesecret failed", false},
        {"auth with MIXEDCASESECRETS failed", false},   // a long secret counts anywhere
        {"short id AB12 in use", false},
        {"sid=ab12,", false},
        {"ab12", false},
        {"xab12 and ab123 and ab12_x and 4ab12", true},   // a short one only as a whole token
        {"nothing secret", true},
    };
    for (const auto& [text, leaves] : cases) {
        const QString line = QString::fromLatin1(text);
        EXPECT_EQ(forwarder.onLine(warn(line), 0ms, false).isEmpty(), !leaves) << text;
        EXPECT_EQ(forwarder.redactForWire(line).has_value(), leaves) << text;
    }
    // The stamp and level count as part of the line.
    forwarder.setSecrets({QStringLiteral("warn")});
    EXPECT_EQ(forwarder.onLine(warn(QStringLiteral("x")), 0ms, false), QStringList());
    forwarder.setSecrets({});
    EXPECT_EQ(forwarder.onLine(warn(QStringLiteral("mixedcasesecret")), 0ms, false).size(), 1);
}

TEST(CoreForwarder, LongTextsAreCutAndMaskedOutsideFullMode)
{
    CoreLogForwarder forwarder;
    forwarder.setMode(CoreLogMode::full);
    const QString long600(600, u'z');
    EXPECT_EQ(forwarder.onLine(warn(long600), 0ms, false),
              QStringList{QStringLiteral("core WARN ") + QString(479, u'z') + QChar(0x2026)});
    // The cut never leaves half of a surrogate pair behind.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString pair = QString(478, u'z') + emoji + QString(10, u'z');
    EXPECT_EQ(forwarder.onLine(warn(pair), 0ms, false),
              QStringList{QStringLiteral("core WARN ") + QString(478, u'z') + QChar(0x2026)});

    const QString address = QStringLiteral("dial tcp 93.184.216.34:443 via example.org");
    EXPECT_EQ(forwarder.onLine(warn(address), 0ms, false), QStringList{QStringLiteral("core WARN ") + address});
    EXPECT_EQ(forwarder.redactForWire(address), address);
    forwarder.setMode(CoreLogMode::redacted);
    forwarder.setMasker(testMasker());
    EXPECT_EQ(forwarder.onLine(warn(address), 0ms, false), QStringList{QStringLiteral("core WARN dial tcp <ip>:443 via <host>")});
    EXPECT_EQ(forwarder.redactForWire(address), QStringLiteral("dial tcp <ip>:443 via <host>"));
}

TEST(CoreMasker, KeepsWhatTheClientDialsAndHidesTheRest)
{
    const CoreDestinationMasker masker = testMasker();
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("dial tcp 93.184.216.34:443: i/o timeout"), QStringLiteral("dial tcp <ip>:443: i/o timeout")},
        {QStringLiteral("127.0.0.1:2080 172.26.214.2 1.1.1.1 8.8.8.8:53 203.0.113.7"),
         QStringLiteral("127.0.0.1:2080 172.26.214.2 1.1.1.1 8.8.8.8:53 203.0.113.7")},
        {QStringLiteral("172.26.215.2 10.0.0.1"), QStringLiteral("<ip> <ip>")},
        {QStringLiteral("at 12:34:56 and 1:2:3:4"), QStringLiteral("at 12:34:56 and 1:2:3:4")},
        {QStringLiteral("dial [2001:db8::1]:443 and ::1 and 2001:DB8::7"),
         QStringLiteral("dial [<ip>]:443 and ::1 and 2001:DB8::7")},
        {QStringLiteral("fe80:1:2:3:4:5:6:7"), QStringLiteral("<ip>")},
        {QStringLiteral("lookup example.com:443 failed"), QStringLiteral("lookup <host>:443 failed")},
        {QStringLiteral("read config.json and main.go:12 and app.log"), QStringLiteral("read config.json and main.go:12 and app.log")},
        {QStringLiteral("grpc: ClientConn.Close called"), QStringLiteral("grpc: ClientConn.Close called")},
        {QStringLiteral("net.Dial(x) and conn.Read.(y)"), QStringLiteral("net.Dial(x) and conn.Read.(y)")},
        {QStringLiteral("get https://evil.example.org/path.name/x"), QStringLiteral("get https://<host>/path.name/x")},
        // A Go pointer type, not a host; a wildcard's name still is one.
        {QStringLiteral("err *net.OpError in rule *.example.org"), QStringLiteral("err *net.OpError in rule *.<host>")},
        {QStringLiteral("to node.example.net and API.Node.Example.Net. and node.example.net.evil.com"),
         QStringLiteral("to node.example.net and API.Node.Example.Net. and <host>")},
        {QStringLiteral("probe.tarnwick-test.net x.Probe.Tarnwick-Test.Net cdn.tarnwick.io nottarnwick.com"),
         QStringLiteral("probe.tarnwick-test.net x.Probe.Tarnwick-Test.Net cdn.tarnwick.io <host>")},
        {QString::fromUtf8("xn--80ak6aa92e.xn--p1ai and пример.рф and v1.2.3"),
         QString::fromUtf8("<host> and <host> and v1.2.3")},
        {QStringLiteral("resolve example.com."), QStringLiteral("resolve <host>.")},
        {QStringLiteral("open C:\\Users\\alice\\AppData and c:/users/bob/x"),
         QStringLiteral("open C:\\Users\\<user>\\AppData and c:/users/<user>/x")},
        {QStringLiteral("open /Users/alice/Library and /home/bob/.config and /var/home/carol"),
         QStringLiteral("open /Users/<user>/Library and /home/<user>/.config and /var/home/carol")},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(masker.mask(text), masked) << text.toStdString();
    // The kept values arrive trimmed, in any case and with a closing dot; a
    // blank one keeps nothing.
    const QString dialled = QStringLiteral("to node.example.net at 203.0.113.7 or 2001:db8::7");
    EXPECT_EQ(masker.mask(dialled), dialled);
    const CoreDestinationMasker blanks({QStringLiteral("  "), QString()}, {QStringLiteral(" "), QString()}, kProbe);
    EXPECT_EQ(blanks.mask(dialled), QStringLiteral("to <host> at <ip> or <ip>"));
    EXPECT_EQ(blanks.mask(QStringLiteral("resolve example.com. via 1.1.1.1")), QStringLiteral("resolve <host>. via 1.1.1.1"));
}

TEST(CoreStatLine, ParsesVersionOneWithAllCounters)
{
    const QString full = QStringLiteral(
        "tarnwick_stat v=1 dns_ok=7 dns_fail=5 dns_pipe=1 dns_cancel=1 dns_timeout=2 dns_other=1 conn_ok=30 conn_fail=3 extra=9");
    const auto window = parseTarnwickStat(QStringLiteral("[core] ") + full, 60);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowSeconds, 60);
    EXPECT_EQ(window->dnsOk, 7);
    EXPECT_EQ(window->toWire(QStringLiteral("NL-1"), QStringLiteral("tcp/reality+vision")),
              QStringLiteral("core_stat v=1 win_s=60 variant=tcp/reality+vision node=NL-1 dns_ok=7 dns_fail=5 dns_pipe=1 "
                             "dns_cancel=1 dns_timeout=2 dns_other=1 conn_ok=30 conn_fail=3"));
    // A later pair of the same name wins.
    EXPECT_EQ(parseTarnwickStat(full + QStringLiteral(" conn_ok=31"), 60)->connOk, 31);

    QString v2 = full;
    v2.replace(QStringLiteral("v=1"), QStringLiteral("v=2"));
    QString noConnFail = full;
    noConnFail.remove(QStringLiteral(" conn_fail=3"));
    QString hugeCount = full;
    hugeCount.replace(QStringLiteral("dns_ok=7"), QStringLiteral("dns_ok=99999999999999999999"));
    for (const QString& bad : {v2, noConnFail, hugeCount, QStringLiteral("tarnwick_stat"), full.mid(1)})
        EXPECT_EQ(parseTarnwickStat(bad, 60), std::nullopt) << bad.toStdString();

    CoreStatWindow counted;
    counted.windowSeconds = 95;
    EXPECT_EQ(counted.toWire(QString(), QString()),
              QStringLiteral("core_stat v=1 win_s=95 variant=- node=- dns_ok=na dns_fail=0 dns_pipe=0 dns_cancel=0 "
                             "dns_timeout=0 dns_other=0 conn_ok=0 conn_fail=0"));
}

TEST(CoreStatAggregation, CountsLogLinesIntoWindowsAfterTheWarmUp)
{
    CoreStatAggregator agg;
    agg.reset(0s);
    const QList<const char*> lines = {
        "ERROR [1 5ms] dns: exchange failed for a. IN A: read/write on closed pipe",
        "ERROR [2 5ms] dns: exchange failed for a. IN A: context canceled",
        "ERROR [3 5ms] dns: exchange failed for a. IN A: read udp 1.1.1.1:53: i/o timeout",
        "ERROR [4 5ms] dns: exchange failed for a. IN A: context deadline exceeded",
        "ERROR [5 5ms] dns: exchange failed for a. IN A: connection refused",
        "INFO [6 0ms] outbound/direct[direct]: outbound connection to 1.2.3.4:443",
        "ERROR [7 3ms] connection: open connection to 1.2.3.4:443 using outbound/direct[direct]: refused",
        "ERROR [8 3ms] connection: open connection to 1.2.3.4:443 using outbound/direct[direct]: refused",
        "INFO sing-box started",
    };
    for (const char* l : lines)
        EXPECT_EQ(agg.onLine(lineOf(QString::fromLatin1(l)), 10s), std::nullopt);
    // Still inside the warm-up at 89 s.
    EXPECT_EQ(agg.onLine(lineOf(QStringLiteral("INFO x")), 89s), std::nullopt);
    const auto window = agg.onLine(lineOf(QStringLiteral("INFO x")), 95s);
    ASSERT_TRUE(window);
    CoreStatWindow want;
    want.windowSeconds = 95;
    want.dnsFail = 5;
    want.dnsPipe = 1;
    want.dnsCancel = 1;
    want.dnsTimeout = 2;
    want.dnsOther = 1;
    want.connOk = 0;   // one connection seen, two failed: never below zero
    want.connFail = 2;
    EXPECT_EQ(*window, want);
    // The next window starts where this one closed and needs its full minute.
    EXPECT_EQ(agg.onLine(lineOf(QStringLiteral("INFO x")), 154s), std::nullopt);
    const auto next = agg.onLine(lineOf(QStringLiteral("INFO x")), 155'500ms);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->windowSeconds, 60);
    EXPECT_EQ(next->dnsFail, 0);
    EXPECT_EQ(agg.flush(156s)->windowSeconds, 1);
}

TEST(CoreStatAggregation, FlushGivesNothingInTheFirst90Seconds)
{
    CoreStatAggregator agg;
    agg.reset(1'000s);
    agg.onLine(lineOf(QStringLiteral("ERROR dns: exchange failed: x")), 1'010s);
    EXPECT_EQ(agg.flush(1'080s), std::nullopt);
    const auto late = agg.flush(1'090s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->windowSeconds, 90);
    EXPECT_EQ(late->dnsOther, 1);
    EXPECT_EQ(CoreStatAggregator().flush(0s), std::nullopt);
}

TEST(CoreStatAggregation, TheCoresOwnCounterLinesSwitchCountingOff)
{
    CoreStatAggregator agg;
    agg.reset(0s);
    agg.onLine(lineOf(QStringLiteral("ERROR dns: exchange failed: x")), 1s);
    EXPECT_EQ(agg.onLine(lineOf(QStringLiteral("INFO tarnwick_stat v=2 dns_ok=1")), 2s), std::nullopt);
    const auto own = agg.onLine(lineOf(QStringLiteral(
        "INFO tarnwick_stat v=1 dns_ok=4 dns_fail=0 dns_pipe=0 dns_cancel=0 dns_timeout=0 dns_other=0 conn_ok=2 conn_fail=0")), 3s);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->dnsOk, 4);
    EXPECT_EQ(agg.onLine(lineOf(QStringLiteral("ERROR dns: exchange failed: x")), 200s), std::nullopt);
    EXPECT_EQ(agg.flush(300s), std::nullopt);
    // A new run counts again.
    agg.reset(400s);
    agg.onLine(lineOf(QStringLiteral("ERROR dns: exchange failed: x")), 401s);
    EXPECT_EQ(agg.flush(500s)->dnsFail, 1);

    // A counter line of another version leaves counting on.
    CoreStatAggregator other;
    other.reset(0s);
    other.onLine(lineOf(QStringLiteral("INFO tarnwick_stat v=2 dns_ok=1")), 1s);
    other.onLine(lineOf(QStringLiteral("ERROR dns: exchange failed: x")), 2s);
    EXPECT_EQ(other.flush(100s)->dnsFail, 1);
}

TEST(CoreLogGates, DnsSelfHealGateAndExitTailDedup)
{
    DnsFailGate gate;
    EXPECT_TRUE(gate.allow(0s));
    EXPECT_FALSE(gate.allow(119s));
    EXPECT_TRUE(gate.allow(120s));
    EXPECT_FALSE(gate.allow(239'999ms));

    const QDateTime t0(QDate(2026, 8, 1), QTime(10, 0), Qt::UTC);
    CoreTailDedup dedup;
    EXPECT_FALSE(dedup.isDuplicate(QStringLiteral("abc"), t0));
    EXPECT_TRUE(dedup.isDuplicate(QStringLiteral("abc"), t0.addSecs(899)));
    EXPECT_FALSE(dedup.isDuplicate(QStringLiteral("abc"), t0.addSecs(901)));   // measured from the first showing
    EXPECT_FALSE(dedup.isDuplicate(QStringLiteral("other"), t0.addSecs(902)));
    EXPECT_FALSE(dedup.isDuplicate(QStringLiteral("abc"), t0.addSecs(903)));
}
