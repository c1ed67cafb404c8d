// The core log pipeline of a run: secrets, old runs, fatal lines, the debug
// lever, the core-log levers and the budget-extension answer.
#include "support/controller_harness.h"

#include <gtest/gtest.h>

inline namespace controller_core_log_test {

const QString kLoggedLinkA = QStringLiteral("vless://0f6c1e2a-1111-2222-3333-444455556666@a.example.com:443?security=tls#A");

// A harness whose core runs (spawned through the start road).
void startRun(ControllerHarness& h)
{
    h.subscribe({kLoggedLinkA});
    h.clash->alive = false;
    h.beginConnect();
    ASSERT_TRUE(h.core->run.has_value());
}

// The statistics window the core writes for itself at the end of each minute.
QString statLine(int dnsFail, int dnsPipe)
{
    return QStringLiteral("+0000 2026-12-20 09:00:00 INFO tarnwick_stat v=1 dns_ok=0 dns_fail=%1 dns_pipe=%2 "
                          "dns_cancel=0 dns_timeout=0 dns_other=0 conn_ok=0 conn_fail=0")
        .arg(dnsFail)
        .arg(dnsPipe);
}

// A read of the core log that counts itself and ends only when released.
QCoro::Task<std::optional<QString>> heldTail(std::shared_ptr<int> reads, std::shared_ptr<OneShotSignal> release)
{
    ++*reads;
    co_await release->wait();
    co_return QStringLiteral("tail");
}

}  // namespace controller_core_log_test

TEST(ControllerCoreLog, FatalLinesOfTheRunAndTheHangCheck)
{
    ControllerHarness h;
    startRun(h);
    // A line of an older run is ignored.
    h.core->outputHook(QStringLiteral("panic: old run"), CoreRunId(99));
    EXPECT_TRUE(h.logTexts().filter("core_fatal").isEmpty());

    h.core->emitLine(QStringLiteral("panic: lost 0f6c1e2a-1111-2222-3333-444455556666"));
    h.core->emitLine(QStringLiteral("fatal error: second"));
    EXPECT_EQ(h.logTexts().filter("core_fatal").size(), 1);
    EXPECT_TRUE(h.logged("core_fatal line=<secret>"));
    h.clock.advanceStepwise(Millis(1'499));
    EXPECT_EQ(h.logTexts().filter("core_fatal:").size(), 0);
    h.clock.advanceStepwise(Millis(1));
    EXPECT_TRUE(h.logged("core_fatal: процесс жив через 1500 мс после падения — висит"));
    // The hung run's window closed; the immediate reconnect replaces the core at once.
    EXPECT_TRUE(h.logged("connection unhealthy (core_fatal during connect) — reconnecting in 0s"))
        << h.logTexts().join('\n').toStdString();
}

TEST(ControllerCoreLog, ACoreGoneWithinTheCheckIsNotRestarted)
{
    ControllerHarness h;
    startRun(h);
    h.core->emitLine(QStringLiteral("panic: runtime error"));
    EXPECT_TRUE(h.logged("core_fatal line=panic: runtime error"));
    h.core->exit(2);
    h.clock.advanceStepwise(Millis(1'500));
    EXPECT_TRUE(h.logged("core_fatal: запуск ядра уже завершён (вышел сам или остановлен) — перезапуск не нужен"));
    EXPECT_TRUE(h.logTexts().filter("connection unhealthy").isEmpty());
    EXPECT_FALSE(h.tunnelWatch().health().healthReconnectPending);
}

TEST(ControllerCoreLog, DebugLeverOffKeepsEverythingLocalButStillJudgesDns)
{
    for (const bool debugLog : {true, false}) {
        SCOPED_TRACE(debugLog ? "lever on" : "lever off");
        ControllerHarness h;
        startRun(h);
        h.heartbeat().debugLog = debugLog;
        const qsizetype before = h.events(TelemetryEventType::appLog).size();
        h.core->emitLine(QStringLiteral("ERROR dns: exchange failed for example.org: timeout"));
        h.core->emitLine(statLine(3, 0));
        h.drain();
        const QList<TelemetryEvent> sent = h.events(TelemetryEventType::appLog).mid(before);
        if (debugLog) {
            // The core line itself waits while the telemetry backlog is full; the window goes out.
            ASSERT_FALSE(sent.isEmpty());
            EXPECT_TRUE(sent.last().message.startsWith("core_stat v=1 win_s=60")) << sent.last().message.toStdString();
        } else {
            EXPECT_TRUE(sent.isEmpty());
        }
    }
}

TEST(ControllerCoreLog, AFailingDnsWindowIsJudgedWhateverTheDebugLever)
{
    for (const bool debugLog : {true, false}) {
        SCOPED_TRACE(debugLog ? "lever on" : "lever off");
        // A connect whose tunnel answers: its core runs and the connection is up.
        ControllerHarness::Options options;
        options.ports = [](AppControllerPorts& ports) {
            ports.tunnelProbePort = [](int) { return AppControllerPorts::answer(ProbeOutcome::success(40)); };
        };
        ControllerHarness h(options);
        h.subscribe({kLoggedLinkA});
        h.beginConnect();
        for (int i = 0; i < 600 && h->machine().state() != VpnConnectionState::connected; ++i)
            h.clock.advanceStepwise(Millis(100));
        ASSERT_EQ(h->machine().state(), VpnConnectionState::connected);
        ASSERT_TRUE(h.core->run.has_value());
        h.heartbeat().debugLog = debugLog;
        h.core->emitLine(statLine(0, 3));
        h.drain();
        EXPECT_EQ(h.logTexts().filter("health check failed (dnsFail) dns_fail=0 dns_pipe=3 dns_ok=0").size(), 1)
            << h.logTexts().join('\n').toStdString();
        EXPECT_TRUE(h.tunnelWatch().health().healthReconnectPending);
    }
}

TEST(ControllerCoreLog, LeverChangesLogAndSaveOnlyWhenThePairChanges)
{
    ControllerHarness h;
    h.ensureSettingsRestored();
    const CoreLogMode mode = h.coreRun().coreLog().coreLogForwarder.mode();
    const int rate = h.coreRun().coreLog().coreLogForwarder.ratePerMinute();
    h.onCoreLogLeversChanged(mode, rate);
    h.drain();
    EXPECT_TRUE(h.logTexts().filter("core_log mode=").isEmpty());

    h.onCoreLogLeversChanged(mode, rate + 30);
    h.drain();
    EXPECT_TRUE(h.logged(QStringLiteral("core_log mode=") + coreLogModeName(mode) + " rate=" +
                         QString::number(rate + 30) + " level_next_start=info"));
    ASSERT_TRUE(h.storedSettings().has_value());

    h.onCoreLogLeversChanged(CoreLogMode::stats, rate + 30);
    EXPECT_TRUE(h.logged(QStringLiteral("core_log mode=stats rate=%1 level_next_start=warn").arg(rate + 30)));
}

TEST(ControllerCoreLog, CoreShowsProgressWhileARunIsCurrent)
{
    ControllerHarness h;
    EXPECT_FALSE(h.run(h.coreShowsProgress()));
    startRun(h);
    EXPECT_TRUE(h.run(h.coreShowsProgress()));
    EXPECT_TRUE(h.logTexts().filter("core still working").isEmpty());
    h.core->run.reset();
    h.core->starting = QStringLiteral("2");
    EXPECT_TRUE(h.run(h.coreShowsProgress()));
}

TEST(ControllerCoreLog, AStuckTailReadCostsOneReaderAtMost)
{
    // The core log's disk hangs: each read the controller starts stays open.
    auto reads = std::make_shared<int>(0);
    auto release = std::make_shared<OneShotSignal>();
    ControllerHarness::Options options;
    options.ports = [reads, release](AppControllerPorts& ports) {
        ports.readCoreLogTailPort = [reads, release](CoreLogTailRead) { return heldTail(reads, release); };
    };
    ControllerHarness h(options);
    // The first read gives up after its 750 ms budget; the disk read runs on.
    EXPECT_EQ(h.run(h.readCoreTailQuiet()), std::nullopt);
    EXPECT_EQ(*reads, 1);
    // Failed verifications keep asking; while the late read runs, none starts another.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(h.run(h.readCoreTailQuiet()), std::nullopt);
    EXPECT_EQ(*reads, 1);
    // Once the disk answers, the next read starts afresh and gets its tail.
    release->fire();
    h.drain();
    EXPECT_EQ(h.run(h.readCoreTailQuiet()), QStringLiteral("tail"));
    EXPECT_EQ(*reads, 2);
}
