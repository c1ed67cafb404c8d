// The post-connect verifier and the health tick on a fake clock, with
// scripted probes: every time, limit and verdict is checked at its boundary.
#include "core/connect_verify.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/time_limit.h"

#include "support/fake_clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace std::chrono_literals;

inline namespace core_connect_verify_test {

ProbeOutcome ok(qint64 ms)
{
    return ProbeOutcome::success(ms);
}

ProbeOutcome failed(const char* word, qint64 ms)
{
    return ProbeOutcome::failure(QString::fromLatin1(word), ms);
}

// One scripted probe answer: after `after`, the outcome (or nothing, for a
// direct probe without a target), a throw, or no answer until the test ends.
struct Step {
    enum class Kind { answer, throws, never };
    Kind kind = Kind::answer;
    Millis after{0};
    std::optional<ProbeOutcome> outcome;

    static Step answer(Millis after, std::optional<ProbeOutcome> outcome) { return {Kind::answer, after, std::move(outcome)}; }
    static Step throwing(Millis after = 0ms) { return {Kind::throws, after, std::nullopt}; }
    static Step silent() { return {Kind::never, 0ms, std::nullopt}; }
};

template <typename T>
QCoro::Task<T> play(Step step, TimerFactory timers, std::shared_ptr<OneShotSignal> release, T ifReleased)
{
    if (step.kind == Step::Kind::never) {
        co_await release->wait();
        co_return ifReleased;
    }
    if (step.after > 0ms)
        co_await waitFor(timers, step.after);
    if (step.kind == Step::Kind::throws)
        throw std::runtime_error("probe broke");
    co_return T(step.outcome);
}

QCoro::Task<ProbeOutcome> playTunnel(Step step, TimerFactory timers, std::shared_ptr<OneShotSignal> release)
{
    const std::optional<ProbeOutcome> answer =
        co_await play<std::optional<ProbeOutcome>>(std::move(step), std::move(timers), std::move(release), std::nullopt);
    co_return answer.value_or(failed("other", 0));
}

QCoro::Task<bool> answerAfter(Millis after, std::optional<bool> answer, TimerFactory timers)
{
    if (after > 0ms)
        co_await waitFor(timers, after);
    if (!answer)
        throw std::runtime_error("check broke");
    co_return *answer;
}

QCoro::Task<> brokenPause()
{
    throw std::runtime_error("pause broke");
    co_return;
}

struct Call {
    qint64 at;
    qint64 limit;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << "(" << c.at << " ms, limit " << c.limit << ")";
}

// The clock, the scripted probes and what they were asked.
struct Rig {
    FakeClock clock;
    std::deque<Step> tunnelSteps;   // used up in order; past the end a probe times out at its limit
    Step directStep = Step::answer(0ms, failed("connect_timeout", 0));
    bool hasDirectProbe = true;
    std::optional<bool> coreSays = false;   // nothing: the check throws
    Millis coreCheckTakes{0};
    bool stale = false;
    bool hurried = false;
    PauseFunction pause;

    QList<Call> tunnelCalls;
    QList<qint64> directCalls;
    QList<qint64> coreChecks;
    std::shared_ptr<OneShotSignal> release = std::make_shared<OneShotSignal>();

    ~Rig()
    {
        // Silent probes end now, so no coroutine is left waiting.
        release->fire();
        drain();
    }

    std::unique_ptr<ConnectVerifier> verifier()
    {
        DirectProbeFunction direct;
        if (hasDirectProbe) {
            direct = [this] {
                directCalls << clock.now().count();
                return play<std::optional<ProbeOutcome>>(directStep, clock.timerFactory(), release, std::nullopt);
            };
        }
        return std::make_unique<ConnectVerifier>(
            [this](qint64 limit) {
                tunnelCalls << Call{clock.now().count(), limit};
                Step step = Step::answer(Millis(limit), failed("connect_timeout", limit));
                if (!tunnelSteps.empty()) {
                    step = tunnelSteps.front();
                    tunnelSteps.pop_front();
                }
                return playTunnel(step, clock.timerFactory(), release);
            },
            direct, [this] { return stale; }, clock.timerFactory(), pause,
            [this] {
                coreChecks << clock.now().count();
                return answerAfter(coreCheckTakes, coreSays, clock.timerFactory());
            },
            hurried, clock.uptime());
    }

    // Queued resumptions of coroutines run here.
    static void drain()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // Moves time forward timer by timer, letting coroutines react after each.
    void run(Millis total) { clock.advanceStepwise(total); }
    void runTo(qint64 ms) { run(Millis(ms) - clock.now()); }
};

struct Outcome {
    std::optional<VerifyResult> result;
    std::optional<std::string> error;
    bool done() const { return result || error; }
};

QCoro::Task<> collect(QCoro::Task<VerifyResult> task, std::shared_ptr<Outcome> out)
{
    try {
        out->result = co_await std::move(task);
    } catch (const std::exception& e) {
        out->error = e.what();
    }
}

std::shared_ptr<Outcome> start(QCoro::Task<VerifyResult> task)
{
    auto out = std::make_shared<Outcome>();
    startDetached(collect(std::move(task), out), {}, QStringLiteral("test"));
    Rig::drain();
    return out;
}

void expectAborted(const VerifyResult& r, qint64 elapsedMs, bool timedOut = false)
{
    EXPECT_EQ(r.verdict, VerifyVerdict::nodeUnreachable);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.timedOut, timedOut);
    EXPECT_EQ(r.elapsedMs, elapsedMs);
    EXPECT_EQ(r.directOk, "skip");
    EXPECT_EQ(r.probeTunnelMs, -1);
    EXPECT_FALSE(r.fallbackUsed);
    EXPECT_FALSE(r.via5xx);
    EXPECT_EQ(r.stage, std::nullopt);
    EXPECT_EQ(r.err, std::nullopt);
    EXPECT_EQ(r.statusCode, std::nullopt);
}

// ---- the ladder -----------------------------------------------------------------

TEST(ConnectVerifier, FirstTryOkAt800MsIsVerifiedWithoutADirectProbe)
{
    Rig rig;
    rig.tunnelSteps = {Step::answer(800ms, ProbeOutcome::success(800, {true, "timeout", "ok"}))};
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(799);
    EXPECT_FALSE(out->done());
    rig.runTo(800);
    ASSERT_TRUE(out->result);
    const VerifyResult& r = *out->result;
    EXPECT_EQ(r.verdict, VerifyVerdict::verified);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.probeTunnelMs, 800);
    EXPECT_EQ(r.elapsedMs, 800);
    EXPECT_EQ(r.directOk, "skip");
    EXPECT_TRUE(r.fallbackUsed);
    EXPECT_EQ(r.p2Primary, QString("timeout"));
    EXPECT_EQ(r.p2Fallback, QString("ok"));
    EXPECT_EQ(rig.tunnelCalls, QList<Call>({{0, 3'000}}));
    EXPECT_TRUE(rig.directCalls.isEmpty());
    EXPECT_EQ(rig.clock.pendingTimers(), 0);   // the guard went with the result
}

struct LadderCase {
    bool hurried;
    QList<Call> tries;
    qint64 directAt;
    qint64 endsAt;
};

class Ladder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(Ladder, TriesEachLimitAfterAHalfSecondPauseWithTheDirectProbeBesideTheLast)
{
    const LadderCase& c = GetParam();
    Rig rig;
    rig.hurried = c.hurried;
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(c.endsAt - 1);
    EXPECT_FALSE(out->done());
    rig.runTo(c.endsAt);
    EXPECT_EQ(rig.tunnelCalls, c.tries);
    EXPECT_EQ(rig.directCalls, QList<qint64>({c.directAt}));
    ASSERT_TRUE(out->result);
    const VerifyResult& r = *out->result;
    EXPECT_EQ(r.verdict, VerifyVerdict::noInternet);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.elapsedMs, c.endsAt);
    EXPECT_EQ(r.probeTunnelMs, c.tries.last().limit);
    EXPECT_EQ(r.err, QString("connect_timeout"));
    EXPECT_EQ(r.stage, QString("tunnel"));
    EXPECT_EQ(r.directOk, "0");
    EXPECT_EQ(rig.coreChecks, QList<qint64>({c.endsAt}));
}

INSTANTIATE_TEST_SUITE_P(Schedules, Ladder,
                         ::testing::Values(LadderCase{false, {{0, 3'000}, {3'500, 3'000}, {7'000, 5'000}, {12'500, 15'000}},
                                                      12'500, 27'500},
                                           LadderCase{true, {{0, 3'000}, {3'500, 8'000}}, 3'500, 11'500}));

TEST(ConnectVerifier, ProbeHostFiveHundredOnTheLastTryVerifiesWithoutTheDirectProbe)
{
    ProbeOutcome::FailureDetails nginx;
    nginx.statusCode = 502;
    nginx.respServer = QStringLiteral("nginx");
    nginx.respHead = QStringLiteral("<html>");
    Rig rig;
    // Only the last word counts: an earlier probe_5xx leads to the next try.
    rig.tunnelSteps = {Step::answer(100ms, ProbeOutcome::failure(QStringLiteral("probe_5xx"), 100, nginx)),
                       Step::answer(3'000ms, failed("connect_timeout", 3'000)),
                       Step::answer(5'000ms, failed("connect_timeout", 5'000)),
                       Step::answer(200ms, ProbeOutcome::failure(QStringLiteral("probe_5xx"), 200, nginx))};
    rig.directStep = Step::silent();
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(9'600 + 200);
    EXPECT_EQ(rig.tunnelCalls.size(), 4);
    ASSERT_TRUE(out->result);
    const VerifyResult& r = *out->result;
    EXPECT_EQ(r.verdict, VerifyVerdict::verified);
    EXPECT_TRUE(r.via5xx);
    EXPECT_EQ(r.statusCode, 502);
    EXPECT_EQ(r.respServer, QString("nginx"));
    EXPECT_EQ(r.respHead, QString("<html>"));
    EXPECT_EQ(r.probeTunnelMs, 200);
    EXPECT_EQ(r.elapsedMs, 9'800);
    EXPECT_EQ(r.directOk, "skip");
    EXPECT_EQ(rig.directCalls.size(), 1);
    EXPECT_TRUE(rig.coreChecks.isEmpty());
}

// ---- verdicts ---------------------------------------------------------------------

TEST(VerifyVerdicts, DecidedByTheDirectOutcomeAndTheCoreLog)
{
    using V = VerifyVerdict;
    const std::optional<QString> none;
    const struct {
        bool coreSaysUnreachable;
        std::optional<QString> tunnel;
        std::optional<QString> direct;
        std::optional<bool> directOk;
        V verdict;
    } cases[] = {
        {false, "connect_timeout", "connect_timeout", false, V::noInternet},
        {true, "connect_timeout", "dns", false, V::noInternet},          // offline beats the core's word
        {false, "connect_timeout", "refused", false, V::exitDead},      // a refusal needs a working network
        {true, "connect_timeout", "refused", false, V::nodeUnreachable},
        {false, "tls", "connect_timeout", false, V::exitDead},          // so does a TLS answer in the tunnel
        {false, "connect_timeout", none, true, V::exitDead},
        {true, "connect_timeout", none, true, V::nodeUnreachable},
        {false, "connect_timeout", none, std::nullopt, V::nodeUnreachable},
        {false, none, none, false, V::noInternet},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideAppVerdict(c.coreSaysUnreachable, c.tunnel, c.direct, c.directOk), c.verdict)
            << c.tunnel.value_or("-").toStdString() << " " << c.direct.value_or("-").toStdString() << " "
            << c.coreSaysUnreachable;
    EXPECT_EQ(verifyVerdictWord(V::verified), "verified");
    EXPECT_EQ(verifyVerdictWord(V::nodeUnreachable), "node_unreachable");
    EXPECT_EQ(verifyVerdictWord(V::exitDead), "exit_dead");
    EXPECT_EQ(verifyVerdictWord(V::noInternet), "no_internet");
}

TEST(ConnectVerifier, VerdictAfterFailedTriesComesFromTheDirectProbeAndTheCoreCheck)
{
    using V = VerifyVerdict;
    const struct {
        const char* what;
        Step direct;
        bool hasDirectProbe;
        std::optional<bool> coreSays;
        V verdict;
        const char* directOk;
    } cases[] = {
        {"direct time-out", Step::answer(10'000ms, failed("connect_timeout", 10'000)), true, true, V::noInternet, "0"},
        {"direct refused, core silent", Step::answer(5ms, failed("refused", 5)), true, false, V::exitDead, "0"},
        {"direct refused, core: unreachable", Step::answer(5ms, failed("refused", 5)), true, true, V::nodeUnreachable,
         "0"},
        {"direct ok, core silent", Step::answer(40ms, ok(40)), true, false, V::exitDead, "1"},
        {"direct ok, core: unreachable", Step::answer(40ms, ok(40)), true, true, V::nodeUnreachable, "1"},
        {"direct ok, core check throws", Step::answer(40ms, ok(40)), true, std::nullopt, V::exitDead, "1"},
        {"no direct target", Step::answer(0ms, std::nullopt), true, false, V::nodeUnreachable, "skip"},
        {"no direct probe", Step::answer(0ms, std::nullopt), false, false, V::nodeUnreachable, "skip"},
        {"direct probe throws", Step::throwing(5ms), true, false, V::nodeUnreachable, "skip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.directStep = c.direct;
        rig.hasDirectProbe = c.hasDirectProbe;
        rig.coreSays = c.coreSays;
        auto verifier = rig.verifier();
        auto out = start(verifier->run());
        rig.runTo(27'500);
        ASSERT_TRUE(out->result);
        EXPECT_EQ(out->result->verdict, c.verdict);
        EXPECT_EQ(out->result->directOk, c.directOk);
        EXPECT_EQ(out->result->err, QString("connect_timeout"));
        EXPECT_FALSE(out->result->cancelled);
    }
}

TEST(ConnectVerifier, SilentDirectProbeIsWaitedExactlyTwelveSeconds)
{
    Rig rig;
    rig.directStep = Step::silent();
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(27'500 + 11'999);
    EXPECT_FALSE(out->done());
    EXPECT_TRUE(rig.coreChecks.isEmpty());
    rig.runTo(39'500);
    ASSERT_TRUE(out->result);
    EXPECT_EQ(out->result->verdict, VerifyVerdict::nodeUnreachable);
    EXPECT_EQ(out->result->directOk, "skip");
    EXPECT_EQ(out->result->elapsedMs, 39'500);
    EXPECT_FALSE(out->result->cancelled);
    EXPECT_EQ(rig.coreChecks, QList<qint64>({39'500}));
}

TEST(ConnectVerifier, ThrowingProbeIsAFailedTryWithTheWordOther)
{
    Rig rig;
    rig.tunnelSteps = {Step::throwing(), Step::throwing(), Step::throwing(), Step::throwing(200ms)};
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(1'700);
    EXPECT_EQ(rig.tunnelCalls.size(), 4);
    ASSERT_TRUE(out->result);
    EXPECT_EQ(out->result->err, QString("other"));
    EXPECT_EQ(out->result->probeTunnelMs, 0);
    EXPECT_EQ(out->result->verdict, VerifyVerdict::noInternet);
    EXPECT_EQ(out->result->elapsedMs, 1'700);
}

// ---- the end of a run: guard, cancel, staleness ---------------------------------

TEST(ConnectVerifier, SilentProbesEndAtTheGuardAtExactly40Seconds)
{
    Rig rig;
    rig.tunnelSteps = {Step::silent()};
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(39'999);
    EXPECT_FALSE(out->done());
    rig.runTo(40'000);
    ASSERT_TRUE(out->result);
    expectAborted(*out->result, 40'000, true);
    EXPECT_EQ(rig.tunnelCalls.size(), 1);
}

TEST(ConnectVerifier, GuardAlsoBoundsASlowCoreCheck)
{
    Rig rig;
    rig.coreCheckTakes = 20s;
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(40'000);
    ASSERT_TRUE(out->result);
    expectAborted(*out->result, 40'000, true);
    EXPECT_EQ(rig.coreChecks, QList<qint64>({27'500}));
    rig.runTo(47'500);   // the check's late answer changes nothing
    EXPECT_TRUE(out->result->timedOut);
}

TEST(ConnectVerifier, StalenessDuringAPauseEndsTheRunWithTheElapsedTime)
{
    Rig rig;
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(3'200);   // in the pause after the first try
    rig.stale = true;
    rig.runTo(3'499);
    EXPECT_FALSE(out->done());
    rig.runTo(3'500);
    ASSERT_TRUE(out->result);
    expectAborted(*out->result, 3'500);
    EXPECT_EQ(rig.tunnelCalls.size(), 1);
    EXPECT_EQ(rig.clock.pendingTimers(), 0);
}

TEST(ConnectVerifier, CancelInAPauseEndsTheRunAtOnceAndNoFurtherTryStarts)
{
    Rig rig;
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(3'200);
    verifier->cancel();
    Rig::drain();
    ASSERT_TRUE(out->result);
    expectAborted(*out->result, 0);
    rig.runTo(60'000);
    EXPECT_EQ(rig.tunnelCalls.size(), 1);
    EXPECT_TRUE(rig.directCalls.isEmpty());
}

TEST(ConnectVerifier, DroppedWhileRunningEndsItsCallersAsCancelled)
{
    Rig rig;
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(1'000);
    verifier.reset();
    Rig::drain();
    ASSERT_TRUE(out->result);
    expectAborted(*out->result, 0);
    rig.runTo(60'000);
    EXPECT_EQ(rig.tunnelCalls.size(), 1);
}

TEST(ConnectVerifier, StaleOrCancelledBeforeTheRunAnswersAtOnceWithoutProbing)
{
    for (const bool cancelFirst : {false, true}) {
        SCOPED_TRACE(cancelFirst ? "cancelled" : "stale");
        Rig rig;
        rig.stale = !cancelFirst;
        auto verifier = rig.verifier();
        if (cancelFirst)
            verifier->cancel();
        auto out = start(verifier->run());
        ASSERT_TRUE(out->result);
        expectAborted(*out->result, 0);
        EXPECT_TRUE(rig.tunnelCalls.isEmpty());
        EXPECT_EQ(rig.clock.pendingTimers(), 0);   // no guard either
    }
}

TEST(ConnectVerifier, OneRunForEveryCallerAndALateCancelChangesNothing)
{
    Rig rig;
    rig.tunnelSteps = {Step::answer(3'000ms, failed("tls", 3'000)), Step::answer(900ms, ok(900))};
    auto verifier = rig.verifier();
    auto first = start(verifier->run());
    auto second = start(verifier->run());
    rig.runTo(4'400);
    ASSERT_TRUE(first->result && second->result);
    EXPECT_EQ(first->result->verdict, VerifyVerdict::verified);
    EXPECT_EQ(second->result->elapsedMs, 4'400);
    EXPECT_EQ(rig.tunnelCalls.size(), 2);

    verifier->cancel();
    auto late = start(verifier->run());
    ASSERT_TRUE(late->result);
    EXPECT_EQ(late->result->verdict, VerifyVerdict::verified);
    EXPECT_FALSE(late->result->cancelled);
    EXPECT_EQ(late->result->elapsedMs, 4'400);
    EXPECT_FALSE(first->result->cancelled);
    EXPECT_EQ(rig.tunnelCalls.size(), 2);
}

TEST(ConnectVerifier, ABrokenPauseFailsTheRunAndDropsTheGuard)
{
    Rig rig;
    rig.pause = [](qint64) { return brokenPause(); };
    auto verifier = rig.verifier();
    auto out = start(verifier->run());
    rig.runTo(3'000);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(*out->error, "pause broke");
    EXPECT_EQ(rig.clock.pendingTimers(), 0);
}

// ---- the health tick --------------------------------------------------------------

struct Tick {
    Rig rig;
    Millis nodeCheckTakes{0};
    std::optional<bool> alive = true;   // nothing: the check throws
    QList<ProbeOutcome> fiveHundreds;
    std::shared_ptr<std::optional<HealthTickVerdict>> verdict = std::make_shared<std::optional<HealthTickVerdict>>();

    static QCoro::Task<> keep(QCoro::Task<HealthTickVerdict> task, std::shared_ptr<std::optional<HealthTickVerdict>> out)
    {
        *out = co_await std::move(task);
    }

    void start()
    {
        auto task = runHealthTick([this] { return answerAfter(nodeCheckTakes, alive, rig.clock.timerFactory()); },
                                  [this](const ProbeOutcome& o) { fiveHundreds << o; },
                                  [this](qint64 limit) {
                                      rig.tunnelCalls << Call{rig.clock.now().count(), limit};
                                      Step step = Step::answer(Millis(limit), failed("connect_timeout", limit));
                                      if (!rig.tunnelSteps.empty()) {
                                          step = rig.tunnelSteps.front();
                                          rig.tunnelSteps.pop_front();
                                      }
                                      return playTunnel(step, rig.clock.timerFactory(), rig.release);
                                  },
                                  rig.clock.timerFactory(), rig.clock.uptime());
        startDetached(keep(std::move(task), verdict), {}, QStringLiteral("tick"));
        Rig::drain();
    }
};

TEST(HealthTick, NodeCheckThatFailsEndsTheTickWithoutAProbe)
{
    for (const std::optional<bool> alive : {std::optional<bool>(false), std::optional<bool>()}) {
        Tick tick;
        tick.alive = alive;
        tick.start();
        ASSERT_TRUE(tick.verdict->has_value());
        EXPECT_EQ(**tick.verdict, HealthTickVerdict::nodeFail);
        EXPECT_TRUE(tick.rig.tunnelCalls.isEmpty());
    }
}

TEST(HealthTick, ProbesWithTwelveThenAfterTwoSecondsFifteenSeconds)
{
    for (const bool secondPasses : {true, false}) {
        SCOPED_TRACE(secondPasses);
        Tick tick;
        tick.rig.tunnelSteps = {Step::answer(12s, failed("connect_timeout", 12'000)),
                                Step::answer(secondPasses ? 700ms : 15s, secondPasses ? ok(700) : failed("reset", 15'000))};
        tick.start();
        tick.rig.runTo(secondPasses ? 14'700 : 29'000);
        EXPECT_EQ(tick.rig.tunnelCalls, QList<Call>({{0, 12'000}, {14'000, 15'000}}));
        ASSERT_TRUE(tick.verdict->has_value());
        EXPECT_EQ(**tick.verdict, secondPasses ? HealthTickVerdict::ok : HealthTickVerdict::tunnelFail);
    }
}

TEST(HealthTick, ASlowNodeCheckLeavesTheProbeWhatRemains)
{
    Tick tick;
    tick.nodeCheckTakes = 29s;
    tick.start();
    tick.rig.runTo(30'000);
    EXPECT_EQ(tick.rig.tunnelCalls, QList<Call>({{29'000, 1'000}}));
    ASSERT_TRUE(tick.verdict->has_value());
    EXPECT_EQ(**tick.verdict, HealthTickVerdict::tunnelFail);
}

TEST(HealthTick, EndsAsTunnelFailAtThirtySeconds)
{
    Tick tick;
    tick.nodeCheckTakes = 45s;
    tick.start();
    tick.rig.runTo(29'999);
    EXPECT_FALSE(tick.verdict->has_value());
    tick.rig.runTo(30'000);
    ASSERT_TRUE(tick.verdict->has_value());
    EXPECT_EQ(**tick.verdict, HealthTickVerdict::tunnelFail);
    tick.rig.runTo(45'000);   // the abandoned check ends on its own
    EXPECT_TRUE(tick.rig.tunnelCalls.isEmpty());
}

TEST(HealthTick, ProbeHostFiveHundredPassesAndIsReported)
{
    ProbeOutcome::FailureDetails details;
    details.statusCode = 503;
    Tick tick;
    tick.rig.tunnelSteps = {Step::answer(300ms, ProbeOutcome::failure(QStringLiteral("probe_5xx"), 300, details))};
    tick.start();
    tick.rig.runTo(300);
    ASSERT_TRUE(tick.verdict->has_value());
    EXPECT_EQ(**tick.verdict, HealthTickVerdict::ok);
    ASSERT_EQ(tick.fiveHundreds.size(), 1);
    EXPECT_EQ(tick.fiveHundreds[0].statusCode(), 503);
    EXPECT_EQ(tick.rig.tunnelCalls.size(), 1);
    EXPECT_EQ(healthTickVerdictName(HealthTickVerdict::nodeFail), "nodeFail");
}

}  // namespace core_connect_verify_test
