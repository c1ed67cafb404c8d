// The policies that turn health-check verdicts, network changes and
// self-heals into decisions, at their exact boundaries.
#include "core/connect_verify.h"
#include "core/connection_health.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using V = HealthTickVerdict;

QDateTime at(qint64 s)
{
    return QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC).addSecs(s);
}

TEST(HealthPolicy, ReconnectsOnceFailuresInARowReachTheVerdictsThreshold)
{
    const struct {
        const char* what;
        QList<V> ticks;
        QList<bool> answers;
    } cases[] = {
        {"node", {V::nodeFail, V::nodeFail}, {false, true}},
        {"tunnel", {V::tunnelFail, V::tunnelFail, V::tunnelFail}, {false, false, true}},
        {"ok in between", {V::tunnelFail, V::tunnelFail, V::ok, V::tunnelFail, V::tunnelFail, V::tunnelFail},
         {false, false, false, false, false, true}},
        // Failures of either kind count together; the latest verdict's threshold decides.
        {"mixed", {V::tunnelFail, V::nodeFail}, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HealthPolicy policy;
        QList<bool> answers;
        for (const V tick : c.ticks)
            answers << policy.onTick(tick);
        EXPECT_EQ(answers, c.answers);
    }
    EXPECT_EQ(HealthPolicy::thresholdFor(V::nodeFail), 2);
    EXPECT_EQ(HealthPolicy::thresholdFor(V::tunnelFail), 3);
}

TEST(HealthPolicy, ReconnectDelaysClimbToThirtySecondsAndStartOverOnAGoodCheck)
{
    HealthPolicy policy;
    QList<std::chrono::seconds> delays;
    for (int i = 0; i < 6; ++i)
        delays << policy.nextReconnectDelay();
    EXPECT_EQ(delays, QList<std::chrono::seconds>({2s, 4s, 8s, 15s, 30s, 30s}));

    // A reconnect clears the failures: the next one needs the full count again.
    policy.onTick(V::tunnelFail);
    policy.onTick(V::tunnelFail);
    policy.nextReconnectDelay();
    EXPECT_FALSE(policy.onTick(V::tunnelFail));
    EXPECT_EQ(policy.failures(), 1);

    policy.onTick(V::ok);
    EXPECT_EQ(policy.nextReconnectDelay(), 2s);
    EXPECT_EQ(policy.nextReconnectDelay(), 4s);
    policy.reset();   // a verified connect starts the ladder over too
    EXPECT_EQ(policy.nextReconnectDelay(), 2s);
}

TEST(NetworkChangeBackoff, ClimbsUntilAConnectHeldForAMinute)
{
    NetworkChangeBackoff backoff;
    QList<std::chrono::seconds> delays;
    for (int i = 0; i < 5; ++i)
        delays << backoff.next(at(i));
    EXPECT_EQ(delays, QList<std::chrono::seconds>({2s, 5s, 15s, 60s, 60s}));

    backoff.lastVerifiedAt = at(100);
    EXPECT_EQ(backoff.next(at(159)), 60s);   // 59 s: the ladder goes on
    EXPECT_EQ(backoff.lastVerifiedAt, std::nullopt);
    backoff.lastVerifiedAt = at(200);
    EXPECT_EQ(backoff.next(at(260)), 2s);    // 60 s: it starts over
    EXPECT_EQ(backoff.next(at(261)), 5s);    // the verified connect was used up

    backoff.lastVerifiedAt = at(300);
    backoff.reset();
    EXPECT_EQ(backoff.lastVerifiedAt, std::nullopt);
    EXPECT_EQ(backoff.next(at(301)), 2s);
}

TEST(SelfHealBudget, TwelveAnHourAndTheOldestLeavesAtExactlyAnHour)
{
    SelfHealBudget budget;
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(budget.allow(at(i * 5))) << i;
    EXPECT_FALSE(budget.allow(at(60)));
    EXPECT_FALSE(budget.allow(at(3'599)));
    // Refusals are not recorded: at exactly an hour the oldest leaves and
    // one place opens; then the next admitted one's hour decides.
    EXPECT_TRUE(budget.allow(at(3'600)));
    EXPECT_FALSE(budget.allow(at(3'604)));
    EXPECT_TRUE(budget.allow(at(3'605)));
    EXPECT_FALSE(budget.allow(at(3'609)));
    EXPECT_TRUE(budget.allow(at(3'610)));
}

}  // namespace
