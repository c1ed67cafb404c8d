#include "core/subscription_activation.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QDateTime kNow(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);

QDateTime after(Millis d)
{
    return kNow.addMSecs(d.count());
}

TEST(ActivationWindow, OpenLeftAndClose)
{
    SubscriptionActivationWindow w;
    EXPECT_FALSE(w.isOpen(kNow));
    EXPECT_EQ(w.left(kNow), 0ms);
    w.open(kNow, "payment");
    EXPECT_EQ(w.left(kNow.addSecs(60)), 300s);
    EXPECT_TRUE(w.isOpen(kNow.addMSecs(359'999)));
    EXPECT_FALSE(w.isOpen(kNow.addSecs(360)));
    EXPECT_EQ(w.left(kNow.addSecs(400)), 0ms);
    w.open(kNow.addSecs(300), "again");   // a second open restarts the window
    EXPECT_TRUE(w.isOpen(kNow.addSecs(400)));
    w.close();
    EXPECT_FALSE(w.isOpen(kNow.addSecs(400)));
    EXPECT_EQ(w.reason(), "again");
}

TEST(ActivationSchedule, PauseFor)
{
    using S = SubscriptionActivationSchedule;
    EXPECT_EQ(S::pauseFor(0, std::nullopt), 2s);
    EXPECT_EQ(S::pauseFor(-3, std::nullopt), 2s);
    EXPECT_EQ(S::pauseFor(1, std::nullopt), 4s);
    EXPECT_EQ(S::pauseFor(2, std::nullopt), 8s);
    EXPECT_EQ(S::pauseFor(7, std::nullopt), 15s);
    EXPECT_EQ(S::pauseFor(0, 0s), 2s);
    EXPECT_EQ(S::pauseFor(0, 7s), 7s);
    EXPECT_EQ(S::pauseFor(0, 90s), 30s);
}

TEST(ActivationSchedule, WhichFailuresWait)
{
    for (const char* message : {"activating: HTTP 202", "fetch timeout after 12s", "fetch transport failed",
                                "HTTP 502", "HTTP 503 busy"})
        EXPECT_TRUE(subscriptionFailureWaitsActivation(subscriptionFailureCode(message), message)) << message;
    for (const char* message : {"HTTP 404", "HTTP 5000", "bad link in subscription: vless",
                                "subscription is empty or expired", "subscription stub"})
        EXPECT_FALSE(subscriptionFailureWaitsActivation(subscriptionFailureCode(message), message)) << message;
}

TEST(StubBackoff, GrowingPausesAndSlack)
{
    SubscriptionStubBackoff b;
    const Millis pauses[] = {3h, 6h, 12h, 24h, 24h, 24h};
    for (const Millis pause : pauses) {
        b.noteStub(3h, true, SubscriptionBlockKind::expired, kNow);
        EXPECT_EQ(*b.plannedFetchAt(), after(pause - 18min)) << b.streak();
    }
    SubscriptionStubBackoff longStreak;   // doubling a thousand times stays at the cap
    for (int i = 0; i < 1000; ++i)
        longStreak.noteStub(3h, true, SubscriptionBlockKind::expired, kNow);
    EXPECT_EQ(*longStreak.plannedFetchAt(), after(24h - 18min));

    b.noteStub(3h, true, SubscriptionBlockKind::suspended, kNow);   // another kind restarts the streak
    EXPECT_EQ(b.streak(), 1);
    EXPECT_EQ(*b.plannedFetchAt(), after(3h - 18min));

    SubscriptionStubBackoff flat;
    for (int i = 0; i < 4; ++i) {
        flat.noteStub(3h, false, SubscriptionBlockKind::deviceLimit, kNow);
        EXPECT_EQ(*flat.plannedFetchAt(), after(2h + 42min));
    }
    SubscriptionStubBackoff daily;
    daily.noteStub(24h, true, SubscriptionBlockKind::expired, kNow);
    EXPECT_EQ(*daily.plannedFetchAt(), after(21h + 36min));
    // A short interval: half the pause is the smaller slack.
    SubscriptionStubBackoff tiny;
    tiny.noteStub(1s, false, SubscriptionBlockKind::expired, kNow);
    EXPECT_EQ(*tiny.plannedFetchAt(), kNow.addMSecs(900));
}

TEST(StubBackoff, PlannedFetchDue)
{
    SubscriptionStubBackoff b;
    EXPECT_TRUE(b.plannedFetchDue(kNow));
    b.noteStub(3h, false, SubscriptionBlockKind::expired, kNow);
    EXPECT_FALSE(b.plannedFetchDue(kNow.addSecs(60)));
    EXPECT_FALSE(b.plannedFetchDue(after(2h + 42min - 1ms)));
    EXPECT_TRUE(b.plannedFetchDue(after(2h + 42min)));
    EXPECT_TRUE(b.plannedFetchDue(kNow.addSecs(-1)));   // clock set back before the stub
    b.reset();
    EXPECT_TRUE(b.plannedFetchDue(kNow.addSecs(60)));
    EXPECT_EQ(b.streak(), 0);
}

TEST(ReportGates, OncePerKindOrCodeAndPeriod)
{
    SubscriptionStubBackoff b;
    using K = SubscriptionBlockKind;
    EXPECT_TRUE(b.shouldReportStub(K::expired, kNow));
    EXPECT_FALSE(b.shouldReportStub(K::expired, kNow.addSecs(21'599)));
    EXPECT_TRUE(b.shouldReportStub(K::expired, kNow.addSecs(21'600)));
    EXPECT_TRUE(b.shouldReportStub(K::deviceLimit, kNow.addSecs(21'601)));
    EXPECT_TRUE(b.shouldReportStub(K::expired, kNow.addSecs(21'602)));
    EXPECT_TRUE(b.shouldReportStub(K::expired, kNow.addSecs(-5)));   // clock set back

    SubscriptionFailureReportGate g;
    EXPECT_TRUE(g.shouldReport("fetch_http", kNow));
    EXPECT_FALSE(g.shouldReport("fetch_http", kNow.addSecs(599)));
    EXPECT_TRUE(g.shouldReport("fetch_timeout", kNow.addSecs(599)));
    EXPECT_TRUE(g.shouldReport("fetch_http", kNow.addSecs(600)));
    EXPECT_FALSE(g.shouldReport("fetch_http", kNow.addSecs(1000)));
    EXPECT_TRUE(g.shouldReport("fetch_http", kNow.addSecs(-1)));
    g.reset();
    EXPECT_TRUE(g.shouldReport("fetch_http", kNow.addSecs(-1)));
}

}  // namespace
