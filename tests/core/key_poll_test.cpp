#include "core/key_poll.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(KeyPoll, FailurePauseDoublesUpToThirtySeconds)
{
    const std::pair<int, Millis> cases[] = {{-1, 3s}, {0, 3s}, {1, 6s}, {2, 12s}, {3, 24s}, {4, 30s}, {50, 30s}};
    for (const auto& [failures, pause] : cases)
        EXPECT_EQ(KeyPoll::failurePause(failures), pause) << failures;
}

TEST(KeyPoll, PauseAfterFailureHonoursTheServersWait)
{
    struct Case {
        int status;
        std::optional<Millis> retryAfter;
        int failures;
        Millis pause;
    };
    const Case cases[] = {
        {429, std::nullopt, 1, 30s}, {429, 2s, 1, 3s},   {429, 0s, 1, 3s},  {429, -5s, 1, 3s},
        {429, 40s, 1, 40s},          {503, 10s, 1, 10s}, {503, 10s, 3, 24s}, {0, std::nullopt, 2, 12s},
        {408, -1s, 4, 30s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyPoll::pauseAfterFailure(c.status, c.retryAfter, c.failures), c.pause) << c.status;
}

class KeyPollSeries : public ::testing::Test {
protected:
    FakeClock clock;
    KeyPollSession session{QStringLiteral("trial"), clock.wall()()};
    QDateTime now() { return clock.wall()(); }
};

TEST_F(KeyPollSeries, LogLinesCarryReasonResultAttemptsAndWaitedTime)
{
    EXPECT_EQ(session.startLine(), "key_poll start reason=trial step_ms=3000 max_s=360");
    EXPECT_EQ(session.noteSent(), 0);
    EXPECT_EQ(session.noteSent(), 1);
    clock.advance(7250ms);
    EXPECT_EQ(session.stopLine("ready", now()), "key_poll stop reason=trial result=ready attempts=2 waited_ms=7250");
    EXPECT_EQ(KeyPollSession(QString(), now()).startLine(), "key_poll start reason=- step_ms=3000 max_s=360");
    // A wall clock set back never makes the wait negative.
    EXPECT_EQ(session.stopLine("ready", now().addSecs(-3600)),
              "key_poll stop reason=trial result=ready attempts=2 waited_ms=0");
}

TEST_F(KeyPollSeries, NetworkAnd5xxFailuresBackOffThenAnAnswerResetsThem)
{
    for (Millis expected : {6s, 12s, 24s, 30s, 30s}) {
        EXPECT_EQ(session.afterFailed(now(), 503, std::nullopt), std::nullopt);
        EXPECT_EQ(session.nextPause, expected);
    }
    EXPECT_EQ(session.afterDelivered(now(), 0, false), std::nullopt);   // revision 0: not ready, not no_rev
    EXPECT_EQ(session.nextPause, 3s);
    EXPECT_EQ(session.afterFailed(now(), 0, std::nullopt), std::nullopt);
    EXPECT_EQ(session.nextPause, 6s);
    EXPECT_EQ(session.afterFailed(now(), 408, std::nullopt), std::nullopt);
    EXPECT_EQ(session.nextPause, 12s);
}

TEST_F(KeyPollSeries, FinalClientErrorsEndTheSeriesAtOnce)
{
    EXPECT_EQ(session.afterFailed(now(), 403, std::nullopt), "http_403");
    EXPECT_EQ(session.afterFailed(now(), 400, 5s), "http_400");
    // They do not count as failures: the next one waits as the first does.
    EXPECT_EQ(session.afterFailed(now(), 503, std::nullopt), std::nullopt);
    EXPECT_EQ(session.nextPause, 6s);
}

TEST_F(KeyPollSeries, RateLimitEndsOnlyWhenTheAskedWaitDoesNotFit)
{
    clock.advance(319s);
    EXPECT_EQ(session.afterFailed(now(), 429, 40s), std::nullopt);
    EXPECT_EQ(session.nextPause, 40s);
    clock.advance(2s);   // 39 s left
    EXPECT_EQ(session.afterFailed(now(), 429, 40s), "rate_limited");
    // A non-429 failure that runs out of time ends as a ceiling.
    EXPECT_EQ(session.afterFailed(now(), 503, 40s), "ceiling");
}

TEST_F(KeyPollSeries, AnswersDecideReadyNoRevisionOrTheNextBeat)
{
    EXPECT_EQ(session.beforeBeat(now(), std::nullopt), std::nullopt);
    EXPECT_EQ(session.beforeBeat(now(), 0), std::nullopt);
    EXPECT_EQ(session.beforeBeat(now(), 7), "ready");
    EXPECT_EQ(session.afterDelivered(now(), 7, true), "ready");
    EXPECT_EQ(session.afterDelivered(now(), std::nullopt, true), "no_rev");
    EXPECT_EQ(session.afterDelivered(now(), std::nullopt, false), std::nullopt);
}

TEST_F(KeyPollSeries, TheCeilingIs120RequestsOr360Seconds)
{
    for (int i = 0; i < 119; ++i)
        session.noteSent();
    EXPECT_EQ(session.afterDelivered(now(), 0, true), std::nullopt);
    EXPECT_EQ(session.beforeBeat(now(), std::nullopt), std::nullopt);
    session.noteSent();   // the 120th request
    EXPECT_EQ(session.afterDelivered(now(), 0, true), "ceiling");
    EXPECT_EQ(session.afterDelivered(now(), 3, true), "ready");
    EXPECT_EQ(session.afterDelivered(now(), std::nullopt, true), "no_rev");
    EXPECT_EQ(session.beforeBeat(now(), std::nullopt), "ceiling");

    KeyPollSession timed(QStringLiteral("login"), now());
    clock.advance(356'999ms);
    EXPECT_EQ(timed.afterDelivered(now(), 0, true), std::nullopt);
    clock.advance(1ms);   // 357 s + 3 s step reaches 360 s
    EXPECT_EQ(timed.afterDelivered(now(), 0, true), "ceiling");
    EXPECT_EQ(timed.beforeBeat(now(), std::nullopt), std::nullopt);
    clock.advance(3s);
    EXPECT_EQ(timed.beforeBeat(now(), std::nullopt), "ceiling");
}
