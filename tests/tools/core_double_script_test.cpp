// The core double's scripted failure modes, each run as a real process.
#include "core_double_harness.h"

#include "support/run_task.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using namespace std::chrono_literals;

inline namespace core_double_script_test_local {

const QString kSecret = QStringLiteral("test-secret-0123456789");

// The time stamp the client's core-log code recognises at the start of a line.
const QRegularExpression kStamped(QStringLiteral("^\\s*(?:[+-]\\d{4}\\s+)?\\d{4}-\\d{2}-\\d{2}[ t]\\d{2}:\\d{2}:\\d{2} "
                                                 "(TRACE|DEBUG|INFO|WARN|ERROR|FATAL|PANIC) "));

OJson configFor(quint16 apiPort)
{
    return clientStyleConfig(apiPort, freeLoopbackPort(), {"proxy-1", "proxy-2"}, kSecret);
}

int countContaining(const QStringList& lines, const QString& part)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.toLower().contains(part) ? 1 : 0;
    return n;
}

struct KindCase {
    const char* kind;
    const char* part;   // lower-case words the client's classifier keys on
    int lines;          // how many lines carry them
    bool runtimeCrash;  // an unstamped Go runtime line on stderr
};

class RefusedStart : public ::testing::TestWithParam<KindCase> {};

}  // namespace core_double_script_test_local

TEST_P(RefusedStart, PrintsTheFailureLinesOfTheKindAndExits)
{
    const KindCase& c = GetParam();
    const quint16 apiPort = freeLoopbackPort();
    CoreDoubleRun core;
    core.start(configFor(apiPort), {{"refuseStart", {{"kind", c.kind}}}});
    ASSERT_TRUE(core.waitFinished());
    EXPECT_EQ(core.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(core.process().exitCode(), 1);
    if (c.runtimeCrash) {
        const QStringList err = core.errorOutput().split('\n');
        EXPECT_TRUE(err.value(0).startsWith(QString::fromLatin1(c.part))) << core.errorOutput().toStdString();
    } else {
        EXPECT_EQ(countContaining(core.lines(), QString::fromLatin1(c.part)), c.lines) << core.lines().join('\n').toStdString();
        for (const QString& l : core.lines()) {
            EXPECT_TRUE(kStamped.match(l).hasMatch()) << l.toStdString();
        }
    }
    EXPECT_EQ(httpCall(apiPort, "GET", "/version", kSecret).status, 0);   // never listened
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedStart, ::testing::Values(
    KindCase{"configRejected", "decode config", 1, false},
    KindCase{"portBusy", "address already in use", 1, false},
    KindCase{"notElevated", "requires elevation", 1, false},
    KindCase{"adapterNotReady", "open interface take too much time", 1, false},
    KindCase{"adapterBusy", "file already exists", 1, false},
    KindCase{"driverUnsupported", "unsupported driver: wintun", 1, false},
    KindCase{"wfpUnavailable", "fwpmengineopen0: invalid argument", 1, false},
    KindCase{"dialBindRejected", "not valid in its context", 3, false},
    KindCase{"serverUnreachable", "no such host", 1, false},
    KindCase{"dnsFailures", "dns: exchange failed", 3, false},
    KindCase{"connectionReset", "connection reset by peer", 1, false},
    KindCase{"fatalError", "fatal error:", 1, true},
    KindCase{"panic", "panic:", 1, true}),
    [](const auto& info) { return std::string(info.param.kind); });

TEST(CoreDoubleScript, ExitsWithTheScriptedCodeAfterTheDelay)
{
    const quint16 apiPort = freeLoopbackPort();
    CoreDoubleRun core;
    // Ordered against a line scripted for half the delay, not timed: a double
    // that ended before its delay would never print that line, or print it after.
    core.start(configFor(apiPort), {{"lines", {{{"afterMs", 100}, {"text", "halfway to the exit"}}}},
                                    {"exit", {{"afterMs", 200}, {"code", 3}, {"kind", "serverUnreachable"}}}});
    ASSERT_TRUE(core.waitStarted());
    EXPECT_EQ(httpCall(apiPort, "GET", "/version", kSecret).status, 200);
    ASSERT_TRUE(core.waitFinished());
    EXPECT_EQ(core.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(core.process().exitCode(), 3);
    EXPECT_EQ(countContaining(core.lines(), QStringLiteral("no such host")), 1);
    const QStringList lines = core.lines();
    const auto at = [&lines](const char* text) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].contains(QLatin1String(text)))
                return i;
        return qsizetype(-1);
    };
    ASSERT_GE(at("halfway to the exit"), 0) << lines.join('\n').toStdString();
    EXPECT_LT(at("halfway to the exit"), at("no such host")) << lines.join('\n').toStdString();
}

TEST(CoreDoubleScript, EndsByTheScriptedSignal)
{
    for (const int signal : {SIGKILL, SIGTERM, SIGSEGV}) {
        CoreDoubleRun core;
        core.start(configFor(freeLoopbackPort()), {{"exit", {{"afterMs", 50}, {"signal", signal}}}});
        ASSERT_TRUE(core.waitFinished());
        EXPECT_EQ(core.process().exitStatus(), QProcess::CrashExit) << signal;
        EXPECT_EQ(core.process().exitCode(), signal);   // Qt reports the signal number of a crash here
    }
}

TEST(CoreDoubleScript, SigtermEndsItCleanlyUnlessToldToIgnoreIt)
{
    CoreDoubleRun polite;
    polite.start(configFor(freeLoopbackPort()));
    ASSERT_TRUE(polite.waitStarted());
    polite.process().terminate();
    ASSERT_TRUE(polite.waitFinished());
    EXPECT_EQ(polite.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(polite.process().exitCode(), 0);
    EXPECT_EQ(countContaining(polite.lines(), QStringLiteral("sing-box closed")), 1);

    const quint16 apiPort = freeLoopbackPort();
    CoreDoubleRun stubborn;
    stubborn.start(configFor(apiPort), {{"ignoreSigterm", true}});
    ASSERT_TRUE(stubborn.waitStarted());
    stubborn.process().terminate();
    EXPECT_FALSE(stubborn.waitFinished(300ms));
    EXPECT_EQ(httpCall(apiPort, "GET", "/version", kSecret).status, 200);
    stubborn.process().kill();
    ASSERT_TRUE(stubborn.waitFinished());
    EXPECT_EQ(stubborn.process().exitCode(), SIGKILL);
}

TEST(CoreDoubleScript, ChildKeepsTheOutputPipesOpenAfterTheCoreEnds)
{
    CoreDoubleRun core;
    core.start(configFor(freeLoopbackPort()), {{"holdPipes", {{"ms", 5000}}}, {"exit", {{"afterMs", 100}, {"code", 0}}}});
    ASSERT_TRUE(core.waitForLine(QStringLiteral("holds the output pipes")));
    const auto m = QRegularExpression(QStringLiteral("child pid=(\\d+)")).match(core.lines().filter(QStringLiteral("child pid=")).value(0));
    ASSERT_TRUE(m.hasMatch());
    const pid_t child = m.captured(1).toInt();
    ASSERT_TRUE(core.waitFinished());
    EXPECT_EQ(core.process().exitCode(), 0);
    EXPECT_EQ(::kill(child, 0), 0) << "the child is gone";
    EXPECT_TRUE(QFileInfo(QStringLiteral("/proc/%1/fd/1").arg(child)).symLinkTarget().contains(QStringLiteral("pipe:")));
    ::kill(child, SIGKILL);
}

TEST(CoreDoubleScript, WritesScriptedLinesWhileRunning)
{
    CoreDoubleRun core;
    core.start(configFor(freeLoopbackPort()),
               {{"lines", {{{"afterMs", 30}, {"kind", "dialBindRejected"}},
                           {{"afterMs", 60}, {"level", "warn"}, {"text", "custom scripted words"}}}}});
    ASSERT_TRUE(core.waitForLine(QStringLiteral("custom scripted words")));
    EXPECT_EQ(countContaining(core.lines(), QStringLiteral("not valid in its context")), 3);
    const QString custom = core.lines().filter(QStringLiteral("custom scripted words")).value(0);
    const auto m = kStamped.match(custom);
    ASSERT_TRUE(m.hasMatch()) << custom.toStdString();
    EXPECT_EQ(m.captured(1), QStringLiteral("WARN"));
    EXPECT_EQ(core.process().state(), QProcess::Running);
}

TEST(CoreDoubleScript, StartDelayKeepsTheApiClosedUntilItEnds)
{
    const quint16 apiPort = freeLoopbackPort();
    CoreDoubleRun core;
    core.start(configFor(apiPort), {{"startDelayMs", 400}});
    ASSERT_TRUE(core.process().waitForStarted(3000));
    EXPECT_EQ(httpCall(apiPort, "GET", "/version", kSecret, {}, 200ms).status, 0);
    ASSERT_TRUE(core.waitStarted());
    EXPECT_EQ(httpCall(apiPort, "GET", "/version", kSecret).status, 200);
}

TEST(CoreDoubleScript, WarnLevelHidesInfoLinesButNotTheStatistics)
{
    OJson config = configFor(freeLoopbackPort());
    config["log"]["level"] = "warn";
    CoreDoubleRun core;
    core.start(config, {{"statIntervalMs", 50}});
    ASSERT_TRUE(core.waitForLine(QStringLiteral("tarnwick_stat v=1")));
    EXPECT_EQ(countContaining(core.lines(), QStringLiteral("sing-box started")), 0);
}

TEST(CoreDoubleScript, BadInputsEndTheRunWithAClearReason)
{
    {   // not a configuration document
        CoreDoubleRun core;
        core.start(OJson::array({1, 2}));
        ASSERT_TRUE(core.waitFinished());
        EXPECT_EQ(core.process().exitCode(), 1);
        EXPECT_EQ(countContaining(core.lines(), QStringLiteral("fatal decode config at ")), 1) << core.lines().join('\n').toStdString();
    }
    {   // a script naming a failure kind that does not exist is the test author's mistake
        CoreDoubleRun core;
        core.start(configFor(freeLoopbackPort()), {{"refuseStart", {{"kind", "noSuchKind"}}}});
        ASSERT_TRUE(core.waitFinished());
        EXPECT_EQ(core.process().exitCode(), 2);
        EXPECT_TRUE(core.errorOutput().contains(QStringLiteral("unknown failure kind \"noSuchKind\""))) << core.errorOutput().toStdString();
    }
    {   // the control API's port is taken
        QTcpServer squatter;
        ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
        CoreDoubleRun core;
        core.start(configFor(squatter.serverPort()));
        ASSERT_TRUE(core.waitFinished());
        EXPECT_EQ(core.process().exitCode(), 1);
        EXPECT_EQ(countContaining(core.lines(), QStringLiteral("start clash-api: listen tcp 127.0.0.1:%1: bind: address already in use")
                                                    .arg(squatter.serverPort())),
                  1)
            << core.lines().join('\n').toStdString();
    }
}

TEST(CoreDoubleScript, RefusesToListenBeyondLoopback)
{
    OJson config = configFor(freeLoopbackPort());
    config["inbounds"][1]["listen"] = "0.0.0.0";
    CoreDoubleRun core;
    core.start(config);
    ASSERT_TRUE(core.waitFinished());
    EXPECT_EQ(core.process().exitCode(), 1);
    EXPECT_EQ(countContaining(core.lines(), QStringLiteral("start inbound/mixed[mixed-in]: listen tcp 0.0.0.0:")), 1)
        << core.lines().join('\n').toStdString();
}

TEST(CoreDoubleScript, BehaviourMayComeFromTheEnvironment)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("TARNWICK_CORE_DOUBLE_BEHAVIOUR"), QStringLiteral(R"({"refuseStart":{"kind":"portBusy","exitCode":4}})"));
    CoreDoubleRun core;
    core.start(configFor(freeLoopbackPort()), nullptr, env);
    ASSERT_TRUE(core.waitFinished());
    EXPECT_EQ(core.process().exitCode(), 4);
    EXPECT_EQ(countContaining(core.lines(), QStringLiteral("address already in use")), 1);
}
