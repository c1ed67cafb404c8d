// The core double's scripted failures, run as real processes, read by the
// client's failure classifier and core-log counters.
#include "core_double_harness.h"

#include "core/connect_diagnostics.h"
#include "core/core_failure.h"
#include "core/core_log_stream.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace core_failure_double_test_local {

const QString kSecret = QStringLiteral("test-secret-0123456789");
// Carries none of the fall-back words, so only the core's log can decide.
const QString kStartError = QStringLiteral("core start failed: CoreProcessException: start_exit");

struct Output {
    QDateTime attemptStartedAt;
    QString log;
    QString errorOutput;
};

Output runRefusing(const char* kind)
{
    Output out;
    out.attemptStartedAt = QDateTime::currentDateTime();
    CoreDoubleRun core;
    core.start(clientStyleConfig(freeLoopbackPort(), freeLoopbackPort(), {"proxy-1"}, kSecret),
               {{"refuseStart", {{"kind", kind}}}});
    EXPECT_TRUE(core.waitFinished()) << kind;
    out.log = core.lines().join(u'\n');
    out.errorOutput = core.errorOutput();
    return out;
}

struct KindCase {
    const char* kind;
    CoreFailureKind expected;
};

class DoubleFailureKind : public ::testing::TestWithParam<KindCase> {};

}  // namespace core_failure_double_test_local

TEST_P(DoubleFailureKind, ClassifiesToTheMatchingKind)
{
    const KindCase& c = GetParam();
    const Output out = runRefusing(c.kind);
    EXPECT_EQ(coreFailureKindName(classifyCoreFailure(kStartError, out.attemptStartedAt, out.log)),
              coreFailureKindName(c.expected))
        << out.log.toStdString();
    // The same lines from an earlier attempt do not speak for this one.
    EXPECT_EQ(classifyCoreFailure(kStartError, out.attemptStartedAt.addSecs(60), out.log), CoreFailureKind::unknown);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DoubleFailureKind, ::testing::Values(
    KindCase{"configRejected", CoreFailureKind::configRejected},
    KindCase{"portBusy", CoreFailureKind::portBusy},
    KindCase{"notElevated", CoreFailureKind::notElevated},
    KindCase{"adapterNotReady", CoreFailureKind::adapterNotReady},
    KindCase{"adapterBusy", CoreFailureKind::adapterBusy},
    KindCase{"driverUnsupported", CoreFailureKind::driverUnsupported},
    KindCase{"wfpUnavailable", CoreFailureKind::wfpUnavailable},
    KindCase{"dialBindRejected", CoreFailureKind::dialBindRejected},
    KindCase{"serverUnreachable", CoreFailureKind::serverUnreachable}),
    [](const auto& info) { return std::string(info.param.kind); });

TEST(DoubleFailureLog, ARunningCoreThatExitsIsJudgedByItsLastWords)
{
    const QDateTime startedAt = QDateTime::currentDateTime();
    CoreDoubleRun core;
    core.start(clientStyleConfig(freeLoopbackPort(), freeLoopbackPort(), {"proxy-1"}, kSecret),
               {{"exit", {{"afterMs", 100}, {"code", 1}, {"kind", "serverUnreachable"}}}});
    ASSERT_TRUE(core.waitFinished());
    const QString log = core.lines().join(u'\n');
    ASSERT_TRUE(log.contains(QStringLiteral("sing-box started"))) << log.toStdString();
    // The log decides before the machine's "exited", which alone would read as a crash.
    EXPECT_EQ(classifyCoreFailure(QStringLiteral("core exited while connecting"), startedAt, log),
              CoreFailureKind::serverUnreachable);
    EXPECT_EQ(classifyCoreFailure(QStringLiteral("core exited while connecting"), startedAt.addSecs(60), log),
              CoreFailureKind::crashed);
}

TEST(DoubleFailureLog, ConnectionFailuresFeedTheTunnelCause)
{
    const Output reset = runRefusing("connectionReset");
    const CoreConnectivitySummary resetSummary =
        summarizeCoreConnectivityLog(reset.log, reset.attemptStartedAt.addSecs(-5));
    EXPECT_EQ(resetSummary.connReset, 1);
    EXPECT_EQ(classifyTunnelCause(resetSummary, QStringLiteral("connect_timeout")), TunnelCause::reset);

    const Output dns = runRefusing("dnsFailures");
    const CoreConnectivitySummary dnsSummary = summarizeCoreConnectivityLog(dns.log, dns.attemptStartedAt.addSecs(-5));
    EXPECT_EQ(dnsSummary.dnsFail, 3);
    EXPECT_EQ(dnsSummary.dnsTimeout, 1);
    EXPECT_EQ(dnsSummary.dnsCancel, 1);
    EXPECT_EQ(dnsSummary.dnsClosed, 1);
    EXPECT_EQ(dnsSummary.dnsFast(), 0);
    EXPECT_EQ(dnsSummary.freshLines, 3);
}

TEST(DoubleFailureLog, RuntimeCrashLinesAreFatal)
{
    for (const char* kind : {"fatalError", "panic"}) {
        const Output out = runRefusing(kind);
        const QString first = out.errorOutput.split(u'\n').value(0);
        EXPECT_TRUE(isCoreFatalLine(first)) << kind << ": " << first.toStdString();
        EXPECT_EQ(parseCoreLine(first)->level, QStringLiteral("RAW"));
    }
}

TEST(DoubleStatLines, TheCoresCounterLinesSwitchCountingOff)
{
    CoreDoubleRun core;
    core.start(clientStyleConfig(freeLoopbackPort(), freeLoopbackPort(), {"proxy-1"}, kSecret),
               {{"statIntervalMs", 50}, {"lines", OJson::array({OJson{{"afterMs", 10}, {"kind", "dnsFailures"}}})}});
    ASSERT_TRUE(core.waitForLine(QStringLiteral("tarnwick_stat v=1")));

    CoreStatAggregator agg;
    agg.reset(0s);
    std::optional<CoreStatWindow> own;
    Millis now = 0s;
    for (const QString& raw : core.lines()) {
        const auto line = parseCoreLine(raw);
        if (!line)
            continue;
        now += 1s;
        if (auto window = agg.onLine(*line, now); window && isTarnwickStatText(line->text))
            own = window;
    }
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->dnsOk.has_value());
    EXPECT_EQ(own->windowSeconds, 60);
    // Plain failure lines after the first counter line are no longer counted.
    EXPECT_EQ(agg.onLine(*parseCoreLine(QStringLiteral("ERROR dns: exchange failed: x")), 200s), std::nullopt);
    EXPECT_EQ(agg.flush(300s), std::nullopt);
}
