#include "core/connection_state.h"
#include "core/one_shot_signal.h"
#include "core/time_limit.h"

#include "support/fake_clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

inline namespace core_connection_state_test {

// An outcome the test settles by hand.
struct Gate {
    OneShotSignal signal;
    std::optional<std::string> error;

    void pass() { signal.fire(); }
    void failWith(std::string text)
    {
        error = std::move(text);
        signal.fire();
    }
};

QCoro::Task<> awaitGate(std::shared_ptr<Gate> gate)
{
    co_await gate->signal.wait();
    if (gate->error)
        throw std::runtime_error(*gate->error);
}

QCoro::Task<> doneNow()
{
    co_return;
}

QCoro::Task<> failNow(std::string text)
{
    throw std::runtime_error(text);
    co_return;
}

QCoro::Task<bool> answer(bool value, bool throws)
{
    if (throws)
        throw std::runtime_error("hook broke");
    co_return value;
}

QCoro::Task<CoreExitPlan> planAfter(std::shared_ptr<Gate> gate, CoreExitPlan plan, bool throws)
{
    if (gate)
        co_await gate->signal.wait();
    if (throws)
        throw std::runtime_error("diagnosis broke");
    co_return plan;
}

// A 30 s wait that is not the core's fault, such as the user approving the helper.
QCoro::Task<int> approvalWait(TimerFactory timers, bool throws)
{
    co_await waitFor(timers, 30s);
    if (throws)
        throw std::runtime_error("approval gave up");
    co_return 7;
}

QCoro::Task<> capture(QCoro::Task<int> task, std::shared_ptr<QString> out)
{
    try {
        *out = QString::number(co_await std::move(task));
    } catch (const std::exception& e) {
        *out = QString::fromUtf8(e.what());
    }
}

QString describe(const ConnectRetryNotice& n)
{
    return QStringLiteral("%1 %2/%3 %4ms %5")
        .arg(n.stage == ConnectRetryStage::scheduled ? "scheduled" : "exhausted")
        .arg(n.retry)
        .arg(n.max)
        .arg(n.delay.count())
        .arg(n.reason);
}

enum class Mode { pass, fail, hold };

// The machine with a scripted controller: each callback records what it was
// asked and answers what the test set.
struct Machine : ::testing::Test {
    FakeClock clock;

    Mode startMode = Mode::pass;
    Mode stopMode = Mode::pass;
    std::string startError = "CoreProcessException: spawn_failed";
    bool progress = false;
    bool longBudget = false;
    bool busy = false;
    bool throwing = false;   // every callback that can throw does
    Millis pause{0};
    std::optional<StartRetryPlan> plan;
    CoreExitPlan exitPlan = CoreExitPlan::retry;
    std::shared_ptr<Gate> exitHookGate;

    std::vector<std::shared_ptr<Gate>> gates;
    QList<Millis> startsAt;
    int stops = 0;
    QList<Millis> progressAsks;
    QStringList notices;
    QList<std::pair<int, Millis>> stopRetries;
    QList<Millis> pausesWaited;
    int watchdogRestarts = 0;
    int orphanStarts = 0;
    QList<VpnConnectionState> published;

    std::unique_ptr<ConnectionStateMachine> m;

    void SetUp() override
    {
        m = std::make_unique<ConnectionStateMachine>(callbacks(), clock.timerFactory(), clock.uptime());
        QObject::connect(m.get(), &ConnectionStateMachine::stateChanges,
                         [this](VpnConnectionState s) { published.append(s); });
    }
    void TearDown() override
    {
        // Let every held coroutine run to its end against a machine that is gone.
        m.reset();
        for (auto& gate : gates)
            gate->pass();
        if (exitHookGate)
            exitHookGate->pass();
        drain();
    }

    void throwIfAsked()
    {
        if (throwing)
            throw std::runtime_error("callback broke");
    }
    QCoro::Task<> scripted(Mode mode, const std::string& error)
    {
        switch (mode) {
        case Mode::pass: return doneNow();
        case Mode::fail: return failNow(error);
        case Mode::hold: break;
        }
        gates.push_back(std::make_shared<Gate>());
        return awaitGate(gates.back());
    }

    ConnectionStateMachine::Callbacks callbacks()
    {
        ConnectionStateMachine::Callbacks c;
        c.isCoreBusy = [this] {
            throwIfAsked();
            return busy;
        };
        c.coreShowsProgress = [this] {
            progressAsks.append(clock.now());
            return answer(progress, throwing);
        };
        c.wantsLongConnectBudget = [this] {
            throwIfAsked();
            return longBudget;
        };
        c.onConnectRetry = [this](const ConnectRetryNotice& n) {
            notices.append(describe(n));
            throwIfAsked();
        };
        c.onCoreExitWhileConnecting = [this] { return planAfter(exitHookGate, exitPlan, throwing); };
        c.onOrphanStart = [this] {
            ++orphanStarts;
            throwIfAsked();
        };
        c.onCoreStartFailed = [this](std::exception_ptr) {
            throwIfAsked();
            return plan;
        };
        c.onStartPauseWaited = [this](Millis waited) {
            pausesWaited.append(waited);
            throwIfAsked();
        };
        c.onStopRetry = [this](int retry, Millis wait) {
            stopRetries.append({retry, wait});
            throwIfAsked();
        };
        c.onWatchdogRestart = [this] {
            ++watchdogRestarts;
            throwIfAsked();
        };
        c.startCore = [this] {
            startsAt.append(clock.now());
            return scripted(startMode, startError);
        };
        c.startPauseFor = [this] {
            throwIfAsked();
            return pause;
        };
        c.stopCore = [this] {
            ++stops;
            return scripted(stopMode, "HelperUnresponsive: stop: no reply in 10s");
        };
        return c;
    }

    // Queued resumptions of coroutines and signals run here.
    static void drain()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    void launch(QCoro::Task<> task)
    {
        startDetached(std::move(task), {}, QStringLiteral("test"));
        drain();
    }
    // Moves time forward timer by timer, letting the coroutines react after
    // each firing before time moves on.
    void run(Millis total) { clock.advanceStepwise(total); }
    void becomeConnected()
    {
        launch(m->connect());
        m->onCoreReady();
        drain();
        ASSERT_EQ(m->state(), VpnConnectionState::connected);
    }
};

// ---- the connect budget --------------------------------------------------------

TEST_F(Machine, AFirstConnectWithoutACoreFailsAtSixtySecondsNotBefore)
{
    longBudget = true;
    launch(m->connect());
    ASSERT_EQ(startsAt.size(), 1);

    run(59'999ms);
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
    EXPECT_FALSE(m->lastError());
    run(1ms);
    EXPECT_EQ(m->state(), VpnConnectionState::error);
    EXPECT_EQ(m->lastError(), "connect timeout after 60s");
    EXPECT_EQ(progressAsks, QList<Millis>{60s});
    EXPECT_EQ(stops, 1);   // the abort stops the core in the background
}

struct BudgetCase {
    bool firstConnect;
    QList<Millis> asks;   // when the machine asked for progress
};

class BudgetWithProgress : public Machine, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(BudgetWithProgress, ExtendsBy15SecondsUpToTheCapOf120)
{
    longBudget = GetParam().firstConnect;
    progress = true;
    launch(m->connect());

    run(119'999ms);
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
    run(1ms);
    EXPECT_EQ(m->state(), VpnConnectionState::error);
    EXPECT_EQ(m->lastError(), "connect timeout after 120s");
    // At the cap the machine aborts without asking.
    EXPECT_EQ(progressAsks, GetParam().asks);
}

INSTANTIATE_TEST_SUITE_P(
    Connects, BudgetWithProgress,
    ::testing::Values(BudgetCase{true, {60s, 75s, 90s, 105s}},   // 60 + 15 x 4
                      BudgetCase{false, {20s, 35s, 50s, 65s, 80s, 95s, 110s}}));   // 20 + 15 x 6 + 10

class BudgetFreeAction : public Machine, public ::testing::WithParamInterface<bool> {};

TEST_P(BudgetFreeAction, LeavesTheRemainingBudgetAlsoWhenItThrows)
{
    const bool throws = GetParam();
    launch(m->connect());
    run(5s);

    auto out = std::make_shared<QString>();
    launch(capture(
        m->outsideConnectBudget(std::function([this, throws] { return approvalWait(clock.timerFactory(), throws); })), out));
    run(30s);
    EXPECT_EQ(*out, throws ? "approval gave up" : "7");

    // 15 s were left when the wait began: they run out at 50 s, not earlier.
    run(14'999ms);
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
    run(1ms);
    EXPECT_EQ(m->lastError(), "connect timeout after 20s");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, BudgetFreeAction, ::testing::Bool());

TEST_F(Machine, ABudgetFreeActionDuringVerificationTouchesNoTimer)
{
    launch(m->connect());
    m->enterVerification();
    ASSERT_EQ(clock.pendingTimers(), 0);

    auto out = std::make_shared<QString>();
    launch(capture(m->outsideConnectBudget(std::function([this] { return approvalWait(clock.timerFactory(), false); })), out));
    run(30s);
    EXPECT_EQ(*out, "7");
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
}

TEST_F(Machine, AStartPauseIsFreeAndReportedAsWaited)
{
    pause = 5s;
    launch(m->connect());
    EXPECT_TRUE(startsAt.isEmpty());
    run(5s);
    EXPECT_EQ(startsAt, QList<Millis>{5s});
    EXPECT_EQ(pausesWaited, QList<Millis>{5s});

    run(19'999ms);
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
    run(1ms);
    EXPECT_EQ(m->lastError(), "connect timeout after 20s");
}

// ---- retries ---------------------------------------------------------------------

TEST_F(Machine, FailedStartsRetryAfterOneTwoAndFourSecondsThenGiveUp)
{
    startMode = Mode::fail;
    plan = StartRetryPlan{"helper slow", std::nullopt};
    launch(m->connect());
    run(10s);

    EXPECT_EQ(startsAt, (QList<Millis>{0s, 1s, 3s, 7s}));
    EXPECT_EQ(notices, (QStringList{"scheduled 1/3 1000ms helper slow", "scheduled 2/3 2000ms helper slow",
                                    "scheduled 3/3 4000ms helper slow", "exhausted 3/3 0ms helper slow"}));
    EXPECT_EQ(m->state(), VpnConnectionState::error);
    EXPECT_EQ(m->lastError(), "helper slow");

    // A new connect starts the series over, and a plan's own delay is used.
    notices.clear();
    plan->delay = 5s;
    launch(m->connect());
    EXPECT_EQ(notices, QStringList{"scheduled 1/3 5000ms helper slow"});
}

TEST_F(Machine, AFailedStartWithoutAPlanFailsWithTheErrorText)
{
    startMode = Mode::fail;
    launch(m->connect());
    EXPECT_EQ(m->state(), VpnConnectionState::error);
    EXPECT_EQ(m->lastError(), "core start failed: CoreProcessException: spawn_failed");
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(Machine, TheSettleLadderWaitsTenTwentyFortySixtyThenGivesUp)
{
    exitPlan = CoreExitPlan::retryAfterSettle;
    launch(m->connect());
    for (int exit = 0; exit < 5; ++exit) {
        m->onCoreExit(false);
        drain();
        run(m->state() == VpnConnectionState::connecting ? *clock.nextDue() : 0ms);
    }
    EXPECT_EQ(startsAt, (QList<Millis>{0s, 10s, 30s, 70s, 130s}));
    const QString reason = "core exited while connecting";
    EXPECT_EQ(notices, (QStringList{"scheduled 1/4 10000ms " + reason, "scheduled 2/4 20000ms " + reason,
                                    "scheduled 3/4 40000ms " + reason, "scheduled 4/4 60000ms " + reason,
                                    "exhausted 4/4 0ms " + reason}));
    EXPECT_EQ(m->state(), VpnConnectionState::error);
    EXPECT_EQ(m->lastError(), reason);
}

struct ExitCase {
    CoreExitPlan plan;
    bool hookThrows;
    const char* notice;
    VpnConnectionState state;
};

class ExitWhileConnecting : public Machine, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitWhileConnecting, FollowsThePlan)
{
    exitPlan = GetParam().plan;
    throwing = GetParam().hookThrows;
    launch(m->connect());
    m->onCoreExit(false);
    drain();
    EXPECT_EQ(notices, QStringList{QString(GetParam().notice) + " core exited while connecting"});
    EXPECT_EQ(m->state(), GetParam().state);
    EXPECT_EQ(m->lastError(), "core exited while connecting");
}

INSTANTIATE_TEST_SUITE_P(
    Plans, ExitWhileConnecting,
    ::testing::Values(ExitCase{CoreExitPlan::retry, false, "scheduled 1/3 1000ms", VpnConnectionState::connecting},
                      ExitCase{CoreExitPlan::retry, true, "scheduled 1/3 1000ms", VpnConnectionState::connecting},
                      ExitCase{CoreExitPlan::retryAfterSettle, false, "scheduled 1/4 10000ms",
                               VpnConnectionState::connecting},
                      ExitCase{CoreExitPlan::giveUp, false, "exhausted 0/3 0ms", VpnConnectionState::error}));

TEST_F(Machine, AnExitHookThatAnswersAfterANewAttemptChangesNothing)
{
    exitHookGate = std::make_shared<Gate>();
    launch(m->connect());
    m->onCoreExit(false);
    drain();
    launch(m->retryConnectNextNode());
    ASSERT_EQ(startsAt.size(), 2);

    exitHookGate->pass();
    drain();
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
    EXPECT_FALSE(m->lastError());
}

TEST_F(Machine, AStartFailingAfterDisconnectBeganPassesThroughErrorToDisconnected)
{
    startMode = Mode::hold;
    stopMode = Mode::hold;
    plan = StartRetryPlan{"helper slow", std::nullopt};
    launch(m->connect());
    launch(m->disconnect());
    gates.at(0)->failWith("HelperUnresponsive: start: no reply in 60s");   // the start
    drain();
    // No plan is asked for a start nobody wants any more.
    EXPECT_EQ(m->state(), VpnConnectionState::error);
    EXPECT_EQ(m->lastError(), "core start failed: HelperUnresponsive: start: no reply in 60s");
    gates.at(1)->pass();   // the disconnect's stop
    drain();
    EXPECT_EQ(m->state(), VpnConnectionState::disconnected);
    EXPECT_EQ(m->lastError(), "core start failed: HelperUnresponsive: start: no reply in 60s");
    EXPECT_EQ(published, (QList<VpnConnectionState>{VpnConnectionState::connecting, VpnConnectionState::disconnecting,
                                                    VpnConnectionState::error, VpnConnectionState::disconnected}));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(Machine, AConnectDuringAnEndingDisconnectKeepsItsAttempt)
{
    startMode = Mode::hold;
    stopMode = Mode::hold;
    launch(m->connect());
    launch(m->disconnect());
    gates.at(0)->failWith("HelperUnresponsive: start: no reply in 60s");
    drain();
    ASSERT_EQ(m->state(), VpnConnectionState::error);

    launch(m->connect());   // accepted from error; waits for the stop in flight
    gates.at(1)->pass();
    drain();
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
    EXPECT_EQ(startsAt.size(), 2);
}

TEST(MachineBackoff, DoublesFromOneSecondUpToSixty)
{
    const std::pair<int, Millis> cases[] = {{0, 1s}, {1, 2s}, {2, 4s}, {5, 32s}, {6, 60s}, {10, 60s}};
    for (const auto& [n, wait] : cases)
        EXPECT_EQ(ConnectionStateMachine::backoffFor(n), wait) << n;
}

// ---- the crash watchdog ---------------------------------------------------------

struct CrashCase {
    Millis connectedBeforeFourthCrash;
    bool restarts;
};

class Watchdog : public Machine, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(Watchdog, RestartsThreeTimesInARowThenFails)
{
    becomeConnected();
    for (int crash = 0; crash < 3; ++crash) {
        run(1s);
        m->onCoreExit(false);
        drain();
        ASSERT_EQ(m->state(), VpnConnectionState::connecting);
        m->onCoreReady();
    }
    EXPECT_EQ(watchdogRestarts, 3);
    EXPECT_EQ(startsAt.size(), 4);

    run(GetParam().connectedBeforeFourthCrash);
    m->onCoreExit(false);
    drain();
    if (GetParam().restarts) {
        EXPECT_EQ(watchdogRestarts, 4);   // counted as the first crash again
        EXPECT_EQ(m->state(), VpnConnectionState::connecting);
    } else {
        EXPECT_EQ(watchdogRestarts, 3);
        EXPECT_EQ(m->state(), VpnConnectionState::error);
        EXPECT_EQ(m->lastError(), "core crashed 3 times in a row");
    }
}

INSTANTIATE_TEST_SUITE_P(ConnectedTimes, Watchdog,
                         ::testing::Values(CrashCase{599'999ms, false}, CrashCase{600'000ms, true}));

TEST_F(Machine, PlannedExitsAndExitsWhileDisconnectingDoNotRestart)
{
    becomeConnected();
    m->onCoreExit(true);
    EXPECT_EQ(m->state(), VpnConnectionState::connected);

    stopMode = Mode::hold;
    launch(m->disconnect());
    m->onCoreExit(false);
    EXPECT_EQ(m->state(), VpnConnectionState::disconnected);
    EXPECT_EQ(watchdogRestarts, 0);
}

// ---- stops inside a connect ----------------------------------------------------

TEST_F(Machine, BothStopRetriesFailingEndInStopFailedEightSecondsLater)
{
    launch(m->connect());
    stopMode = Mode::fail;
    launch(m->retryConnectNextNode());
    EXPECT_EQ(stopRetries, (QList<std::pair<int, Millis>>{{1, 4s}}));

    run(4s);
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(stopRetries, (QList<std::pair<int, Millis>>{{1, 4s}, {2, 4s}}));
    run(3'999ms);
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
    run(1ms);
    EXPECT_EQ(stops, 3);
    EXPECT_EQ(m->state(), VpnConnectionState::error);
    EXPECT_EQ(m->lastError(), "core stop failed");
    EXPECT_EQ(startsAt.size(), 1);
}

TEST_F(Machine, AStopRetryThatSucceedsStartsTheNextNode)
{
    launch(m->connect());
    stopMode = Mode::fail;
    launch(m->retryConnectNextNode());
    stopMode = Mode::pass;
    run(4s);
    EXPECT_EQ(startsAt, (QList<Millis>{0s, 4s}));
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
}

TEST_F(Machine, DisconnectEndsAStopRetryWaitAtOnce)
{
    launch(m->connect());
    stopMode = Mode::fail;
    launch(m->restartForNetworkChange());
    run(2s);

    stopMode = Mode::pass;
    launch(m->disconnect());
    EXPECT_EQ(m->state(), VpnConnectionState::disconnected);
    EXPECT_EQ(stopRetries.size(), 1);
    EXPECT_EQ(startsAt.size(), 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_FALSE(m->lastError());
}

TEST_F(Machine, DisconnectReleasesAStartPauseWithoutStartingTheCore)
{
    pause = 5s;
    launch(m->connect());
    run(2s);
    launch(m->disconnect());
    EXPECT_EQ(pausesWaited, QList<Millis>{2s});
    EXPECT_TRUE(startsAt.isEmpty());
    EXPECT_EQ(m->state(), VpnConnectionState::disconnected);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(Machine, AStartWaitsForAStopInFlightAndFailsWhenItFails)
{
    launch(m->connect());
    stopMode = Mode::hold;
    m->failConnect("verify: node_unreachable");
    EXPECT_EQ(m->lastError(), "verify: node_unreachable");

    launch(m->connect());
    EXPECT_EQ(startsAt.size(), 1);   // waits for the background stop
    gates.at(0)->failWith("HelperUnresponsive: stop: no reply in 10s");
    drain();
    EXPECT_EQ(m->state(), VpnConnectionState::error);
    EXPECT_EQ(m->lastError(), "core stop failed");
    EXPECT_EQ(startsAt.size(), 1);
}

TEST_F(Machine, RestartActsWhenConnectedAndTheNetworkRestartAlsoWhenConnecting)
{
    launch(m->connect());
    launch(m->restart());
    EXPECT_EQ(stops, 0);
    launch(m->restartForNetworkChange());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(startsAt.size(), 2);

    m->onCoreReady();
    launch(m->restart());
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(startsAt.size(), 3);
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
}

// ---- the orphaned-start guard -----------------------------------------------

struct OrphanCase {
    bool coreBusy;
    bool verifying;
    int orphanStarts;
};

class OrphanGuard : public Machine, public ::testing::WithParamInterface<OrphanCase> {};

TEST_P(OrphanGuard, StartsAgainOnlyWhenNothingElseRuns)
{
    startMode = Mode::hold;
    launch(m->connect());
    // The restart's start joins the one in flight.
    launch(m->restartForNetworkChange());
    ASSERT_EQ(startsAt.size(), 1);

    busy = GetParam().coreBusy;
    if (GetParam().verifying)
        m->enterVerification();
    gates.at(0)->pass();
    drain();
    EXPECT_EQ(orphanStarts, GetParam().orphanStarts);
    EXPECT_EQ(startsAt.size(), 1 + GetParam().orphanStarts);
}

INSTANTIATE_TEST_SUITE_P(Conditions, OrphanGuard,
                         ::testing::Values(OrphanCase{false, false, 1}, OrphanCase{true, false, 0},
                                           OrphanCase{false, true, 0}));

// ---- retiring cores --------------------------------------------------------------

class Retirement : public Machine, public ::testing::WithParamInterface<bool> {};

TEST_P(Retirement, TheNextStartWaitsForTheCleanUp)
{
    const bool cleanupFails = GetParam();
    becomeConnected();
    auto cleanup = std::make_shared<Gate>();
    gates.push_back(cleanup);
    m->registerCoreRetirement(awaitGate(cleanup));
    m->onCoreExit(false);   // the watchdog restart waits
    drain();
    EXPECT_EQ(startsAt.size(), 1);

    if (cleanupFails)
        cleanup->failWith("CoreProcessException: cleanup_failed");
    else
        cleanup->pass();
    drain();
    EXPECT_EQ(startsAt.size(), cleanupFails ? 1 : 2);
    EXPECT_EQ(m->state(), cleanupFails ? VpnConnectionState::error : VpnConnectionState::connecting);
    if (cleanupFails) {
        EXPECT_EQ(m->lastError(), "core stop failed");
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Retirement, ::testing::Bool());

TEST_F(Machine, ARetirementTimeoutFailsOnlyWhileACleanUpIsPending)
{
    becomeConnected();
    m->reportRetirementTimeout();
    EXPECT_EQ(m->state(), VpnConnectionState::connected);

    auto cleanup = std::make_shared<Gate>();
    gates.push_back(cleanup);
    m->registerCoreRetirement(awaitGate(cleanup));
    m->reportRetirementTimeout();
    EXPECT_EQ(m->state(), VpnConnectionState::error);
    EXPECT_EQ(m->lastError(), "core stop failed: cleanup_timeout");
}

// ---- state stream and callbacks ----------------------------------------------

TEST_F(Machine, StateChangesArriveAfterTheStepOncePerChange)
{
    auto connecting = m->connect();
    EXPECT_TRUE(published.isEmpty());   // queued, not delivered inside the operation
    drain();
    m->onCoreReady();
    m->onCoreReady();
    launch(m->disconnect());
    launch(m->disconnect());
    EXPECT_EQ(published, (QList<VpnConnectionState>{VpnConnectionState::connecting, VpnConnectionState::connected,
                                                    VpnConnectionState::disconnecting,
                                                    VpnConnectionState::disconnected}));
    EXPECT_EQ(stops, 1);   // a disconnect while disconnected stops nothing
}

TEST_F(Machine, ThrowingCallbacksCountAsTheirNeutralAnswers)
{
    throwing = true;
    longBudget = true;   // throws: the short budget
    pause = 5s;          // throws: no pause
    launch(m->connect());
    EXPECT_EQ(startsAt, QList<Millis>{0s});
    run(19'999ms);
    EXPECT_EQ(m->state(), VpnConnectionState::connecting);
    run(1ms);   // progress throws: abort
    EXPECT_EQ(m->lastError(), "connect timeout after 20s");

    startMode = Mode::fail;
    plan = StartRetryPlan{"never used", 1s};   // the plan callback throws: no plan
    launch(m->connect());
    EXPECT_EQ(m->lastError(), "core start failed: CoreProcessException: spawn_failed");
}

}  // namespace core_connection_state_test
