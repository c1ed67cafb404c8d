// The hedge of the tunnel probes on a fake clock, with two scripted probes
// that end when the test says so.
#include "core/one_shot_signal.h"
#include "platform/net_probes_io.h"
#include "core/transport_error.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A probe the test ends by hand with the outcome it chooses.
struct ScriptedProbe {
    int started = 0;
    Millis startedAt{-1};
    std::optional<ProbeOutcome> outcome;
    bool throwRefused = false;
    OneShotSignal done;

    static QCoro::Task<ProbeOutcome> run(ScriptedProbe* self)
    {
        co_await self->done.wait();
        if (self->throwRefused)
            throw TransportError(TransportFailure::connectionRefused, QStringLiteral("refused"));
        co_return self->outcome.value_or(ProbeOutcome::failure(QStringLiteral("other"), 0));
    }
    ProbeAction action(FakeClock& clock)
    {
        return [this, &clock] {
            ++started;
            startedAt = clock.now();
            return run(this);
        };
    }
    void end(ProbeOutcome o)
    {
        outcome = o;
        done.fire();
    }
};

ProbeOutcome fail(const char* code, qint64 ms = 1, std::optional<int> status = std::nullopt)
{
    ProbeFailureDetails details;
    details.statusCode = status;
    return ProbeOutcome::failure(QString::fromLatin1(code), ms, details);
}

std::string codeOf(const ProbeOutcome& o)
{
    return o.ok() ? "ok" : o.outcome().value_or("?").toStdString();
}

class Hedge : public ::testing::Test {
protected:
    ~Hedge() override
    {
        // Probes still running end now, so nothing outlives the test.
        primary->done.fire();
        fallback->done.fire();
        drainPostedEvents();
    }

    void start(qint64 budgetMs)
    {
        auto out = result;
        driver_ = [](QCoro::Task<ProbeOutcome> task,
                     std::shared_ptr<std::optional<ProbeOutcome>> out) -> QCoro::Task<> {
            *out = co_await std::move(task);
        }(runHedgedTunnelProbe([this] { ++aborts; }, fallback->action(clock), primary->action(clock), budgetMs,
                               clock.timerFactory(), clock.uptime()),
          out);
        settle();
    }
    // Moves the clock to `ms` after the start and lets queued work run.
    void at(qint64 ms)
    {
        clock.advance(Millis(ms) - clock.now());
        settle();
    }
    void settle() { drainPostedEvents(); }
    const ProbeOutcome& outcome()
    {
        processEventsUntil([this] { return result->has_value(); });
        if (!result->has_value())
            throw std::runtime_error("the hedge did not finish");
        return **result;
    }

    FakeClock clock;
    std::unique_ptr<ScriptedProbe> primaryProbe = std::make_unique<ScriptedProbe>();
    std::unique_ptr<ScriptedProbe> fallbackProbe = std::make_unique<ScriptedProbe>();
    ScriptedProbe* primary = primaryProbe.get();
    ScriptedProbe* fallback = fallbackProbe.get();
    int aborts = 0;
    std::shared_ptr<std::optional<ProbeOutcome>> result = std::make_shared<std::optional<ProbeOutcome>>();

private:
    std::optional<QCoro::Task<>> driver_;
};

TEST_F(Hedge, NoBudgetStartsNothing)
{
    start(0);
    const ProbeOutcome& o = outcome();
    EXPECT_EQ(codeOf(o), "connect_timeout");
    EXPECT_EQ(o.durationMs(), 0);
    EXPECT_EQ(o.p2Primary(), QString("idle"));
    EXPECT_EQ(o.p2Fallback(), QString("idle"));
    EXPECT_EQ(primary->started + fallback->started, 0);
    EXPECT_EQ(aborts, 1);
}

TEST_F(Hedge, QuickPrimaryLeavesTheFallbackIdle)
{
    start(5000);
    EXPECT_EQ(primary->started, 1);
    at(300);
    primary->end(ProbeOutcome::success(280));
    const ProbeOutcome o = outcome();
    EXPECT_TRUE(o.ok());
    EXPECT_EQ(o.durationMs(), 300);
    EXPECT_FALSE(o.fallbackUsed());
    EXPECT_EQ(o.p2Primary(), QString("ok"));
    EXPECT_EQ(o.p2Fallback(), QString("idle"));
    at(6000);
    EXPECT_EQ(fallback->started, 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(Hedge, FailedPrimaryStartsTheFallbackAtOnce)
{
    start(5000);
    at(100);
    primary->end(fail("refused", 90));
    settle();
    EXPECT_EQ(fallback->started, 1);
    EXPECT_EQ(fallback->startedAt, 100ms);
    at(400);
    fallback->end(fail("no_204", 290));
    const ProbeOutcome o = outcome();
    EXPECT_EQ(codeOf(o), "no_204");
    EXPECT_EQ(o.durationMs(), 400);
    EXPECT_EQ(o.p2Primary(), QString("refused"));
    EXPECT_EQ(o.p2Fallback(), QString("no_204"));
}

TEST_F(Hedge, FallbackJoinsAtOneSecond)
{
    start(5000);
    at(999);
    EXPECT_EQ(fallback->started, 0);
    at(1000);
    EXPECT_EQ(fallback->started, 1);
    at(1200);
    fallback->end(ProbeOutcome::success(200));
    const ProbeOutcome o = outcome();
    EXPECT_TRUE(o.ok());
    EXPECT_TRUE(o.fallbackUsed());
    EXPECT_EQ(o.durationMs(), 1200);
    EXPECT_EQ(o.p2Primary(), QString("pending"));
    EXPECT_EQ(o.p2Fallback(), QString("ok"));
}

TEST_F(Hedge, DeadlineWithBothPending)
{
    start(3000);
    at(2999);
    EXPECT_FALSE(result->has_value());
    at(3000);
    const ProbeOutcome o = outcome();
    EXPECT_EQ(codeOf(o), "connect_timeout");
    EXPECT_EQ(o.durationMs(), 3000);
    EXPECT_EQ(o.p2Primary(), QString("pending"));
    EXPECT_EQ(o.p2Fallback(), QString("pending"));
    EXPECT_EQ(aborts, 1);
    // Late outcomes find the hedge closed.
    primary->end(ProbeOutcome::success(1));
    settle();
    EXPECT_EQ(codeOf(**result), "connect_timeout");
}

TEST_F(Hedge, DeadlineReportsTheFailureAlreadyIn)
{
    start(3000);
    at(50);
    primary->end(fail("dns", 40));
    settle();
    EXPECT_EQ(fallback->startedAt, 50ms);
    at(3000);
    const ProbeOutcome o = outcome();
    EXPECT_EQ(codeOf(o), "dns");
    EXPECT_EQ(o.durationMs(), 3000);
    EXPECT_EQ(o.p2Primary(), QString("dns"));
    EXPECT_EQ(o.p2Fallback(), QString("pending"));
}

TEST_F(Hedge, ThrowingProbeIsAFailureAtTheHedgeTime)
{
    primary->throwRefused = true;
    start(5000);
    at(70);
    primary->done.fire();
    settle();
    EXPECT_EQ(fallback->startedAt, 70ms);
    fallback->end(fail("connect_timeout", 3));
    const ProbeOutcome o = outcome();
    EXPECT_EQ(codeOf(o), "refused");
    EXPECT_EQ(o.durationMs(), 70);
}

struct TieCase {
    const char* primary;
    const char* fallback;
    std::string chosen;
};

TEST_F(Hedge, MostInformativeFailureWinsThePrimaryOnTies)
{
    const TieCase cases[] = {
        {"dns", "no_204", "no_204"},
        {"no_204", "http_5xx", "no_204"},
        {"refused", "reset", "refused"},
        {"other", "dns", "dns"},
        {"connect_timeout", "other", "connect_timeout"},
        {"tls", "probe_5xx", "probe_5xx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.primary) + " / " + c.fallback);
        clock.advance(10ms);
        primaryProbe = std::make_unique<ScriptedProbe>();
        fallbackProbe = std::make_unique<ScriptedProbe>();
        primary = primaryProbe.get();
        fallback = fallbackProbe.get();
        *result = std::nullopt;
        const Millis begin = clock.now();
        start(5000);
        at((begin + 20ms).count());
        primary->end(fail(c.primary, 5, 500));
        settle();
        at((begin + 35ms).count());
        fallback->end(fail(c.fallback, 5, 502));
        const ProbeOutcome o = outcome();
        EXPECT_EQ(codeOf(o), c.chosen);
        EXPECT_EQ(o.statusCode(), c.chosen == c.primary ? 500 : 502);
        EXPECT_EQ(o.durationMs(), 35);
        EXPECT_EQ(o.p2Primary(), QString::fromLatin1(c.primary));
        EXPECT_EQ(o.p2Fallback(), QString::fromLatin1(c.fallback));
    }
}

}  // namespace
