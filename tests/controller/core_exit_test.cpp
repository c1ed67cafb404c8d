// Core stop and exit: planned and unplanned exits, the retirement and its
// time limit, the diagnosis with its tail read, the tail in the log and its
// de-duplication, the adapter-not-ready streak and the diagnostic package.
#include "support/controller_harness.h"
#include "support/scripted_verification.h"
#include "support/session_seed.h"
#include "support/test_links.h"

#include "core/connect_diagnostics.h"
#include "core/state_error.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_core_exit_test {

const QString kRankedLinkB =
    QStringLiteral("vless://11111111-2222-3333-4444-555555555555@b.example.com:443?security=tls#B");

QCoro::Task<NodeDelay> heldDelay(std::shared_ptr<OneShotSignal> hold)
{
    co_await hold->wait();
    co_return NodeDelay{};
}

const QString kAdapterDeath =
    QStringLiteral("FATAL[0000] start service: configure tun interface: open interface take too much time to finish!");

// A core log line stamped `seconds` after `start`.
QString stamped(const QDateTime& start, int seconds, const QString& rest)
{
    return start.toUTC().addSecs(seconds).toString(QStringLiteral("+0000 yyyy-MM-dd HH:mm:ss ")) + rest;
}

QStringList matching(const ControllerHarness& h, const QString& pattern)
{
    return h.logTexts().filter(QRegularExpression(pattern));
}

QCoro::Task<std::optional<QString>> tailAfter(std::shared_ptr<OneShotSignal> gate, std::optional<QString> tail,
                                              std::shared_ptr<int> held = nullptr)
{
    co_await gate->wait();
    (void)held;
    co_return tail;
}

// Whether a log text went off the machine as an app-log event.
bool leftTheMachine(ControllerHarness& h, const QString& prefix)
{
    for (const TelemetryEvent& e : h.events(TelemetryEventType::appLog))
        if (e.message.startsWith(prefix))
            return true;
    return false;
}

struct ExitFixture {
    ControllerHarness h;
    QDateTime startedAt;

    ExitFixture()
    {
        h.subscribe({kLinkA});
        startedAt = h.clock.wall()().addSecs(-5);
    }
    void startRun() { h.startCoreRun(startedAt); }
    QString deathTail() const { return stamped(startedAt, 2, kAdapterDeath); }
};

}  // namespace controller_core_exit_test

TEST(ControllerCoreExit, PlannedStopRegistersARetirementWithoutBumpOrDiagnosis)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    f.startRun();
    h.core->tail = f.deathTail();
    const int generation = h.session().connectGeneration();

    // The machine's stop ends the traffic stream first, then the core.
    const auto streamStop = std::make_shared<OneShotSignal>();
    h.clash->stopGate = streamStop;
    auto stopping = h.stopCore();
    h.drain();
    ASSERT_EQ(h.core->stops, 0);
    h.clash->stopGate = std::make_shared<OneShotSignal>();
    streamStop->fire();
    h.drain();

    EXPECT_EQ(matching(h, "event=core_stop method=terminate why=machine creating=false ms=5000$").size(), 1)
        << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h.core->stops, 1);
    EXPECT_EQ(h.session().connectGeneration(), generation);
    EXPECT_FALSE(h.coreRun().start().coreRunId.has_value());
    // The retirement waits for the traffic stop, diagnosis or not.
    EXPECT_TRUE(h->machine().waitsForStopOrRetirement());
    h.clash->stopGate->fire();
    h.run(std::move(stopping));
    EXPECT_FALSE(h->machine().waitsForStopOrRetirement());
    // No diagnosis read the adapter death in the tail.
    EXPECT_EQ(h->adapterNotReadyStreak(), 0);
    EXPECT_TRUE(matching(h, "^core_exit_tail").isEmpty());
    EXPECT_TRUE(h.events(TelemetryEventType::coreCrash).isEmpty());
    EXPECT_FALSE(h.session().attempt().lastExitCode.has_value());

    // A stop with no run of the controller traces nothing but still asks the manager.
    h.run(h.stopCore());
    EXPECT_EQ(h.core->stops, 2);
    EXPECT_EQ(matching(h, "event=core_stop ").size(), 1);
}

TEST(ControllerCoreExit, UnplannedExitIsClassifiedLoggedAndReported)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    EnvReport env;
    env.os = QStringLiteral("14.5");
    env.freeMb = 2'048;
    env.conflicts = QStringList{};
    env.checkedAt = h.clock.wall()();
    h.collectEnv(env);
    h.activateTelemetry();
    h.answerAccountOf(QStringLiteral("a1"));
    f.startRun();
    h.core->tail = f.deathTail();
    const int generation = h.session().connectGeneration();
    const QDateTime exitAt = h.clock.wall()();

    h.emitCoreExit(1);
    h.drain();

    EXPECT_EQ(h.session().connectGeneration(), generation + 1);
    EXPECT_EQ(h.session().attempt().lastExitCode, 1);
    EXPECT_EQ(h.session().attempt().lastExitTail, f.deathTail());

    const QStringList lines = coreExitTail(f.deathTail(), f.startedAt);
    ASSERT_EQ(lines.size(), 1);
    const QStringList texts = h.logTexts();
    const qsizetype header = texts.indexOf("core_exit_tail code=1 node=a.example.com tried=1 lines=1");
    ASSERT_GE(header, 0) << texts.join('\n').toStdString();
    EXPECT_EQ(texts.value(header + 1), "core_tail 1/1: " + lines[0]);
    EXPECT_TRUE(leftTheMachine(h, "core_exit_tail code=1 "));

    const QList<TelemetryEvent> crashes = h.events(TelemetryEventType::coreCrash);
    ASSERT_EQ(crashes.size(), 1);
    EXPECT_EQ(crashes[0].level, TelemetryLevel::warning);
    EXPECT_EQ(crashes[0].message, "adapterNotReady");
    EXPECT_EQ(crashes[0].ts, MicroTime(std::chrono::milliseconds(exitAt.toMSecsSinceEpoch())));
    EXPECT_EQ(crashes[0].data, (Json{{"kind", "adapterNotReady"},
                                    {"local", "1"},
                                    {"streak", "1"},
                                    {"variant", "not_ready"},
                                    {"slot", "1"},
                                    {"exit_code", "1"},
                                    {"tried", "1"},
                                    {"total_ms", "0"}}));
    EXPECT_EQ(h->adapterNotReadyStreak(), 1);
    EXPECT_EQ(h.session().attempt().attemptAdapterDeaths, 1);
    ASSERT_TRUE(h.coreRun().start().tunSlots);
    EXPECT_TRUE(h.coreRun().start().tunSlots->death);

    // The first adapter death of the attempt sends a core-exit package; a
    // death on another slot in the same attempt a TUN-failure package.
    // The send has ended once its line is logged.
    ASSERT_TRUE(processEventsUntil(
        [&h] { return h.diagUploads.size() == 1 && !h.logTexts().filter("diag_package kind=core_exit").isEmpty(); }));
    EXPECT_EQ(h.diagUploads[0].kind, "core_exit");
    EXPECT_EQ(h.diagUploads[0].summary,
              "adapterNotReady exit_code=1 node=a.example.com tried=1 slot=1 variant=not_ready os=14.5");
    EXPECT_EQ(h.diagUploads[0].ownerScope, QStringLiteral("account:a1"));
    // The package carries the last environment report the app collected
    // (its files are stored uncompressed) and the run's tail.
    EXPECT_NE(env.toJson(), EnvReport::placeholder().toJson());
    EXPECT_TRUE(h.diagUploads[0].zip.contains(env.toLogLine().toUtf8()));
    EXPECT_TRUE(h.diagUploads[0].zip.contains(kAdapterDeath.toUtf8()));
    h.coreRun().selectTun(QStringLiteral("tarnwick-tun"), 2);
    f.startRun();
    h.emitCoreExit(134);
    ASSERT_TRUE(processEventsUntil([&h] { return h.diagUploads.size() == 2; }));
    EXPECT_EQ(h.diagUploads[1].kind, "tun_fail");
    EXPECT_TRUE(h.diagUploads[1].summary.contains(" slot=2 "));
    EXPECT_EQ(h.events(TelemetryEventType::coreCrash).value(1).data.value_or(Json()).value("streak", ""), "2");
}

TEST(ControllerCoreExit, AnAdapterDeathProbeThatFailsIsTracedUnderTheExitsTraceId)
{
    ControllerHarness::Options options;
    options.ports = [](AppControllerPorts& ports) {
        ports.readAdapterDeathSignalsPort = []() -> QCoro::Task<AdapterDeathMachineSignals> {
            throw StateError(QStringLiteral("no signals"));
            co_return AdapterDeathMachineSignals{};
        };
    };
    ControllerHarness h(options);
    h.subscribe({kLinkA});
    const QDateTime startedAt = h.clock.wall()().addSecs(-5);
    h.startCoreRun(startedAt);
    h.core->tail = stamped(startedAt, 2, kAdapterDeath);
    const QString traceId = h.session().connectTraceId();

    h.emitCoreExit(1);
    h.drain();

    EXPECT_EQ(matching(h, "^connect_trace id=" + traceId + " event=adapter_death_probe_failed err=StateError$").size(), 1)
        << h.logTexts().join('\n').toStdString();
    // The diagnosis goes on: the death is counted and its tail logged.
    EXPECT_EQ(h->adapterNotReadyStreak(), 1);
    EXPECT_EQ(matching(h, "^core_exit_tail code=1 ").size(), 1);
}

TEST(ControllerCoreExit, TheAdapterDeathProbeOfThisPlatformAnswersWithoutATrace)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    f.startRun();
    h.core->tail = f.deathTail();
    h.emitCoreExit(1);
    h.drain();
    EXPECT_EQ(h->adapterNotReadyStreak(), 1);
    EXPECT_TRUE(matching(h, "adapter_death_probe_failed").isEmpty());
}

TEST(ControllerCoreExit, ATailLaterThanItsBudgetFallsBackToTheCoreLog)
{
    const auto coreLog = std::make_shared<std::optional<QString>>();
    ControllerHarness::Options options;
    options.ports = [coreLog](AppControllerPorts& ports) {
        ports.readCoreLogTailPort = [coreLog](CoreLogTailRead) { return AppControllerPorts::answer(*coreLog); };
    };
    ControllerHarness h(options);
    h.subscribe({kLinkA});
    const QDateTime startedAt = h.clock.wall()().addSecs(-5);
    *coreLog = stamped(startedAt, 1, QStringLiteral("ERROR from the core log"));
    h.startCoreRun(startedAt);
    const auto gate = std::make_shared<OneShotSignal>();
    const std::optional<QString> late = stamped(startedAt, 1, QStringLiteral("ERROR from the run"));
    // Alive while the late read of the run's tail runs: it is not cancelled,
    // and nothing keeps it once it has ended.
    auto reading = std::make_shared<std::weak_ptr<int>>();
    h.core->lateTail = [gate, late, reading] {
        auto held = std::make_shared<int>(0);
        *reading = held;
        return tailAfter(gate, late, held);
    };

    h.emitCoreExit(2);
    h.clock.advanceStepwise(Millis(1'199));
    EXPECT_TRUE(matching(h, "^core_exit_tail").isEmpty());
    h.clock.advanceStepwise(Millis(1));
    EXPECT_EQ(matching(h, "^core_tail 1/1: .*from the core log$").size(), 1) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h.session().attempt().lastExitTail, *coreLog);
    EXPECT_FALSE(reading->expired());
    gate->fire();
    h.drain();
    EXPECT_TRUE(matching(h, "from the run").isEmpty());
    EXPECT_TRUE(reading->expired());
}

TEST(ControllerCoreExit, WithoutConsentTheTailStaysLocalAndNothingIsSent)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    h.controller().setTelemetryEnabled(false);
    f.startRun();
    h.core->tail = f.deathTail();

    h.emitCoreExit(1);
    h.drain();

    EXPECT_EQ(matching(h, "^core_exit_tail code=1 ").size(), 1);
    EXPECT_EQ(matching(h, "^core_tail 1/1: ").size(), 1);
    EXPECT_FALSE(leftTheMachine(h, "core_exit_tail"));
    EXPECT_FALSE(leftTheMachine(h, "core_tail"));
    EXPECT_TRUE(h.events(TelemetryEventType::coreCrash).isEmpty());
    EXPECT_TRUE(h.diagUploads.isEmpty());
    EXPECT_EQ(h.diagSpool->puts, 0);
    // The streak is this machine's own memory and still counts.
    EXPECT_EQ(h->adapterNotReadyStreak(), 1);
}

TEST(ControllerCoreExit, ASessionChangeDiscardsTheDiagnosis)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    f.startRun();
    const auto gate = std::make_shared<OneShotSignal>();
    const std::optional<QString> tail = f.deathTail();
    h.core->lateTail = [gate, tail] { return tailAfter(gate, tail); };

    h.emitCoreExit(1);
    // Another account signs in while the tail is read; its session could not be saved and is rolled back.
    answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("2002"), std::nullopt);
    h.storage->failing.insert(QStringLiteral("write clientToken"));
    QCoro::Task<bool> signIn = signInWithEmail(h);
    h.drain();
    gate->fire();
    h.drain();

    EXPECT_TRUE(h.logged("core exit diagnosis discarded: session boundary"));
    EXPECT_FALSE(leftTheMachine(h, "core exit diagnosis"));
    EXPECT_TRUE(matching(h, "^core_exit_tail").isEmpty());
    EXPECT_TRUE(h.events(TelemetryEventType::coreCrash).isEmpty());
    EXPECT_EQ(h->adapterNotReadyStreak(), 0);
    // The retirement joined the discarded diagnosis and ended.
    h.drain();
    EXPECT_FALSE(h->machine().waitsForStopOrRetirement());
    h.run(std::move(signIn));
}

TEST(ControllerCoreExit, TheExitDetachesTheNodeRankBoardFromItsRun)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    h.subscribe({kLinkA, kRankedLinkB});
    // The delay tests through the run never answer.
    auto hold = std::make_shared<OneShotSignal>();
    h.clash->delays = [hold](QString, QString, int) { return heldDelay(hold); };
    const CoreRunId run = h.coreRun().spawnRun(h->profiles(), h.coreRun().start().coreMtu, f.startedAt);
    h.core->run = run;
    startDetached(h.nodePicker().decideNodeByRank(h.session().connectGeneration(), run), {},
                  QStringLiteral("node rank"));
    h.drain();
    ASSERT_TRUE(h.nodePicker().rankBoard());
    NodeRankBoard& board = *h.nodePicker().rankBoard();
    bool changed = false;
    QObject::connect(&board, &NodeRankBoard::changed, [&changed] { changed = true; });

    h.emitCoreExit(1);
    h.drain();

    EXPECT_TRUE(changed);
    EXPECT_FALSE(board.cancelled());
    // The held answers came through the ended run: the board drops them.
    hold->fire();
    h.drain();
    for (const VlessLink& link : h->profiles())
        EXPECT_EQ(board.resultOf(FailoverPolicy::nodeKey(link)), "pend") << link.host.toStdString();
}

TEST(ControllerCoreExit, ARetirementNotDoneInFifteenSecondsFailsTheMachine)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    f.startRun();
    h.clash->stopGate = std::make_shared<OneShotSignal>();

    h.emitCoreExit(0, true);
    h.clock.advanceStepwise(Millis(14'999));
    EXPECT_TRUE(matching(h, "event=cleanup_timeout").isEmpty());
    EXPECT_EQ(h->machine().state(), VpnConnectionState::disconnected);

    h.clock.advanceStepwise(Millis(1));
    h.drain();
    EXPECT_EQ(matching(h, "^connect_trace id=l0c\\d+ event=cleanup_timeout run=1$").size(), 1)
        << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h->machine().state(), VpnConnectionState::error);
    EXPECT_EQ(h->machine().lastError(), "core stop failed: cleanup_timeout");

    // Once it ends, the retirement is gone and its timer with it.
    h.clash->stopGate->fire();
    h.drain();
    EXPECT_FALSE(h->machine().waitsForStopOrRetirement());
}

TEST(ControllerCoreExit, AnExitOfAnOldRunIsOnlyTraced)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    f.startRun();
    const CoreRunId mine = *h.coreRun().start().coreRunId;
    h.core->run = CoreRunId(7);   // the manager reports a run this controller no longer owns
    const int generation = h.session().connectGeneration();

    h.emitCoreExit(1);
    h.drain();

    EXPECT_EQ(matching(h, "event=stale_core_exit run=7").size(), 1);
    EXPECT_EQ(h.session().connectGeneration(), generation);
    EXPECT_TRUE(h.coreRun().start().coreRunId && *h.coreRun().start().coreRunId == mine);
    EXPECT_FALSE(h->machine().waitsForStopOrRetirement());
    EXPECT_FALSE(h.session().attempt().lastExitCode.has_value());
    EXPECT_TRUE(h.events(TelemetryEventType::coreCrash).isEmpty());
}

TEST(ControllerCoreExit, EqualTailsWithinFifteenMinutesAreLoggedOnce)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    const QDateTime startedAt = f.startedAt;
    const QString tail = stamped(startedAt, 1, QStringLiteral("ERROR one")) + '\n' +
                         stamped(startedAt, 2, QStringLiteral("ERROR two"));
    // An exit of a run with this tail; without consent its tail stays on this machine.
    const auto show = [&](bool localOnly) {
        h.controller().setTelemetryEnabled(!localOnly);
        f.startRun();
        h.core->tail = tail;
        h.emitCoreExit(1);
        h.drain();
    };
    const QString header = QStringLiteral("core_exit_tail code=1 node=a.example.com tried=1 lines=2");

    show(false);
    h.advance(Millis(899'000));
    show(false);
    // Tails kept on this machine have their own memory.
    show(true);
    h.advance(Millis(1'000));
    show(false);

    EXPECT_EQ(h.logTexts().filter(QRegularExpression("^core_exit_tail")),
              (QStringList{header, header + " dup=1", header, header}));
    EXPECT_EQ(matching(h, "^core_tail 1/2: .*ERROR one$").size(), 3);
    EXPECT_EQ(matching(h, "^core_tail 2/2: .*ERROR two$").size(), 3);

    // No start, no code and no lines: nothing but the skip.
    ControllerHarness quiet;
    quiet.startAttempt(false, QStringLiteral("manual"));
    quiet->machine().failBeforeStart(QStringLiteral("core start failed: StateError: x"));
    quiet.drain();
    quiet.advance(Millis(1'000));
    EXPECT_EQ(quiet.logTexts().filter(QRegularExpression("event=core_exit_tail_skipped reason=no_spawn ")).size(), 1)
        << quiet.logTexts().join('\n').toStdString();
}

// Within one connect: the adapter of its core dies, the retry's core comes
// up and answers, and its adapter dies too.
TEST(ControllerCoreExit, TheAdapterStreakStopsAtNinetyNineAndIsSavedOnlyWhenItGrows)
{
    ScriptedVerification script;
    ControllerHarness::Options options;
    options.ports = [&script](AppControllerPorts& ports) { script.bind(ports); };
    ControllerHarness h(options);
    h.subscribe({kLinkA});
    h.ensureSettingsRestored();
    h.setAdapterStreak(98);
    const auto writes = [&h] { return h.storage->operations.filter(QRegularExpression("^write settings=")).size(); };
    // The running core's adapter goes; returns the settings writes its exit made.
    const auto adapterDeath = [&h, &writes] {
        h.core->tail = stamped(h.clock.wall()(), 0, kAdapterDeath);
        const qsizetype before = writes();
        h.emitCoreExit(1);
        h.drain();
        return writes() - before;
    };
    h.beginConnect();
    ASSERT_TRUE(script.waitForVerification(h)) << h.logTexts().join('\n').toStdString();

    const qsizetype grown = adapterDeath();
    EXPECT_EQ(h->adapterNotReadyStreak(), 99);
    EXPECT_EQ(h.storedSettings().value_or(Json()).value("adapterNotReadyStreak", 0), 99);

    // The retry's core answers its readiness probe: its adapter came up.
    for (int i = 0; i < 1'200 && !h.session().attempt().adapterUpAfterNotReady; ++i)
        h.clock.advanceStepwise(Millis(50));
    ASSERT_TRUE(h.session().attempt().adapterUpAfterNotReady) << h.logTexts().join('\n').toStdString();
    // At the cap the streak is not saved again: the exit saves one document less.
    EXPECT_EQ(adapterDeath(), grown - 1);
    EXPECT_EQ(h->adapterNotReadyStreak(), 99);
    EXPECT_EQ(h.session().attempt().attemptAdapterDeaths, 2);
    EXPECT_FALSE(h.session().attempt().adapterUpAfterNotReady);
    script.failEvery(VerificationPlay{});
}

TEST(ControllerCoreExit, StopCoreEndsTheRunAndClearsTheConnectionFacts)
{
    ExitFixture f;
    ControllerHarness& h = f.h;
    h.connectVerified();
    ASSERT_TRUE(h->connectedAt().has_value());
    h.pinDialAddress(QStringLiteral("a.example.com"), QStringLiteral("203.0.113.5"));
    h.clash->stopGate = std::make_shared<OneShotSignal>();

    auto stopping = h.stopCore();
    h.drain();
    EXPECT_EQ(h.clash->stops, 1);
    EXPECT_EQ(h.core->stops, 0);   // the traffic stream goes first
    h.clash->stopGate->fire();
    h.run(std::move(stopping));

    EXPECT_EQ(h.core->stops, 1);
    EXPECT_EQ(matching(h, "event=core_stop method=terminate why=machine ").size(), 1);
    EXPECT_TRUE(h.coreRun().start().dialAddresses.isEmpty());
    EXPECT_FALSE(h->connectedAt().has_value());
    h.drain();
    EXPECT_FALSE(h->machine().waitsForStopOrRetirement());
}
