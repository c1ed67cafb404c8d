#include "core/invalid_argument.h"
#include "core/shared_task.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/trace_line.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(FakeClock, TimersFireInDueOrderAndCancelledOnesNever)
{
    FakeClock clock;
    auto factory = clock.timerFactory();
    QStringList fired;
    auto late = factory(300ms, [&] { fired << "late"; });
    auto early = factory(100ms, [&] { fired << "early"; });
    auto tieA = factory(200ms, [&] { fired << "tieA"; });
    auto tieB = factory(200ms, [&] { fired << "tieB"; });
    auto cancelled = factory(150ms, [&] { fired << "cancelled"; });
    cancelled->cancel();
    EXPECT_FALSE(cancelled->isActive());

    clock.advance(199ms);
    EXPECT_EQ(fired, QStringList({"early"}));
    EXPECT_TRUE(tieA->isActive());
    clock.advance(1ms);
    EXPECT_EQ(fired, QStringList({"early", "tieA", "tieB"}));
    clock.advance(1000ms);
    EXPECT_EQ(fired, QStringList({"early", "tieA", "tieB", "late"}));
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(FakeClock, ATimerStartedWhileFiringFiresInTheSameAdvanceAtItsOwnTime)
{
    FakeClock clock;
    auto factory = clock.timerFactory();
    auto uptime = clock.uptime();
    std::unique_ptr<OneShotTimer> second;
    std::vector<Millis> firedAt;
    auto first = factory(100ms, [&] {
        firedAt.push_back(uptime());
        second = factory(50ms, [&] { firedAt.push_back(uptime()); });
    });
    clock.advance(1s);
    EXPECT_EQ(firedAt, (std::vector<Millis>{100ms, 150ms}));
    EXPECT_EQ(uptime(), 1000ms);
}

TEST(FakeClock, DestroyingATimerCancelsIt)
{
    FakeClock clock;
    bool fired = false;
    {
        auto t = clock.timerFactory()(10ms, [&] { fired = true; });
    }
    clock.advance(1s);
    EXPECT_FALSE(fired);
}

TEST(FakeClock, WallClockFollowsUptimeAndCanJumpAlone)
{
    FakeClock clock;
    auto wall = clock.wall();
    const QDateTime start = wall();
    clock.advance(90s);
    EXPECT_EQ(start.msecsTo(wall()), 90'000);
    const QDateTime jumped = start.addDays(-3);
    clock.setWall(jumped);
    EXPECT_EQ(wall(), jumped);
    EXPECT_EQ(clock.uptime()(), 90s);
}

TEST(DefaultTimers, QtTimerFiresOnceAndCancelStopsIt)
{
    auto factory = defaultTimerFactory();
    int fired = 0;
    int cancelledFired = 0;
    auto t = factory(1ms, [&] { ++fired; });
    auto c = factory(1ms, [&] { ++cancelledFired; });
    c->cancel();
    EXPECT_TRUE(processEventsUntil([&] { return fired > 0; }));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
    EXPECT_FALSE(t->isActive());
}

namespace {

// A controllable operation: finishes (or throws) when the test says so.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { emit opened(); }
signals:
    void opened();
};

QCoro::Task<int> gatedValue(Gate* gate, int* starts, int value, bool fail)
{
    ++*starts;
    co_await qCoro(gate, &Gate::opened);
    if (fail)
        throw std::runtime_error("operation failed");
    co_return value;
}

QCoro::Task<int> joinAndRecord(SharedTask<int>* shared, std::function<QCoro::Task<int>()> start, std::vector<int>* seen)
{
    const int v = co_await shared->run(std::move(start));
    seen->push_back(v);
    co_return v;
}

}  // namespace

TEST(SharedTask, ASecondCallerJoinsTheRunningOperationAndALaterCallStartsAfresh)
{
    SharedTask<int> shared;
    Gate gate;
    int starts = 0;
    int value = 7;
    std::vector<int> seen;
    auto start = [&]() { return gatedValue(&gate, &starts, value, false); };

    auto first = joinAndRecord(&shared, start, &seen);
    auto second = joinAndRecord(&shared, start, &seen);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(shared.isRunning());
    gate.open();
    EXPECT_EQ(runTask(std::move(first)), 7);
    EXPECT_EQ(runTask(std::move(second)), 7);
    EXPECT_EQ(seen, (std::vector<int>{7, 7}));
    EXPECT_FALSE(shared.isRunning());

    value = 9;
    auto third = joinAndRecord(&shared, start, &seen);
    EXPECT_EQ(starts, 2);
    gate.open();
    EXPECT_EQ(runTask(std::move(third)), 9);
}

TEST(SharedTask, EveryJoinerGetsTheWholeValueOfAMovableResult)
{
    SharedTask<QString> shared;
    Gate gate;
    auto start = [&]() -> QCoro::Task<QString> {
        co_await qCoro(&gate, &Gate::opened);
        co_return QStringLiteral("a value long enough to live on the heap");
    };
    auto a = shared.run(start);
    auto b = shared.run(start);
    auto c = shared.run(start);
    gate.open();
    EXPECT_EQ(runTask(std::move(a)), QStringLiteral("a value long enough to live on the heap"));
    EXPECT_EQ(runTask(std::move(b)), QStringLiteral("a value long enough to live on the heap"));
    EXPECT_EQ(runTask(std::move(c)), QStringLiteral("a value long enough to live on the heap"));
}

TEST(SharedTask, EveryJoinedCallerSeesTheFailureAndTheNextCallRetries)
{
    SharedTask<int> shared;
    Gate gate;
    int starts = 0;
    bool fail = true;
    auto start = [&]() { return gatedValue(&gate, &starts, 1, fail); };
    auto a = shared.run(start);
    auto b = shared.run(start);
    gate.open();
    EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(b)), std::runtime_error);

    fail = false;
    auto c = shared.run(start);
    gate.open();
    EXPECT_EQ(runTask(std::move(c)), 1);
    EXPECT_EQ(starts, 2);
}

TEST(SharedTask, VoidOperationThatEndsAtOnce)
{
    SharedTask<void> shared;
    int runs = 0;
    auto start = [&]() -> QCoro::Task<> {
        ++runs;
        return []() -> QCoro::Task<> { co_return; }();
    };
    runTask(shared.run(start));
    runTask(shared.run(start));
    EXPECT_EQ(runs, 2);
}

TEST(SharedTask, AStarterThatThrowsDoesNotBlockLaterCalls)
{
    SharedTask<int> shared;
    bool throwNow = true;
    auto start = [&]() -> QCoro::Task<int> {
        if (throwNow)
            throw std::runtime_error("cannot start");
        return []() -> QCoro::Task<int> { co_return 5; }();
    };
    EXPECT_THROW(runTask(shared.run(start)), std::runtime_error);
    EXPECT_FALSE(shared.isRunning());
    throwNow = false;
    EXPECT_EQ(runTask(shared.run(start)), 5);
}

namespace {
QCoro::Task<int> throwsAfterAWait()
{
    QTimer t;
    t.setSingleShot(true);
    t.start(1ms);
    co_await t;
    throw std::logic_error("boom after wait");
}
QCoro::Task<> neverEnds(Gate* gate) { co_await qCoro(gate, &Gate::opened); }
}  // namespace

TEST(RunTask, RethrowsTheTasksExceptionAndTimesOutInsteadOfHanging)
{
    try {
        runTask(throwsAfterAWait());
        FAIL() << "expected the task's exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "boom after wait");
    }
    Gate gate;
    EXPECT_THROW(runTask(neverEnds(&gate), 20ms), RunTaskTimeout);
}

TEST(StartDetached, LogsWhatTheTaskThrows)
{
    QStringList lines;
    startDetached(throwsAfterAWait(), [&](const QString& l) { lines << l; }, QStringLiteral("refresh"));
    EXPECT_TRUE(processEventsUntil([&] { return !lines.isEmpty(); }));
    EXPECT_EQ(lines, QStringList({"refresh failed: boom after wait"}));
}

TEST(Sinks, AThrowingSinkNeverFailsTheCaller)
{
    LogSink bad = [](const QString&) { throw std::runtime_error("sink"); };
    EXPECT_NO_THROW(emitLog(bad, "x"));
    EXPECT_NO_THROW(emitLog(LogSink{}, "x"));
    EventSink badEvents = [](const QString&, const EventData&) { throw 1; };
    EXPECT_NO_THROW(emitEvent(badEvents, "e"));
}

TEST(TraceLine, WritesEmptyAsQuestionMarkAndAbsentAsDash)
{
    const QString line = TraceLine("endpoint_try")
                             .add("from", QString("api.example"))
                             .add("reason", QString())
                             .add("prev", std::optional<QString>())
                             .add("n", 3)
                             .add("ok", true)
                             .add("ms", qint64(1) << 40);
    EXPECT_EQ(line, "endpoint_try from=api.example reason=? prev=- n=3 ok=true ms=1099511627776");
}

TEST(InvalidArgument, CarriesNameMessageAndValue)
{
    const InvalidArgument e("mtu", "must be between 1280 and 9000", "70000");
    EXPECT_EQ(e.message(), "must be between 1280 and 9000");
    EXPECT_STREQ(e.what(), "InvalidArgument: mtu: must be between 1280 and 9000: 70000");
}

#include "event_loop_base_test.moc"
