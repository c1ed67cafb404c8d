// Payment signals on the controller: the payment telemetry's filters, the
// account re-read after a payment signal and what lets it settle a payment,
// the funnel lines of a run, the outstanding payment's end, the e-mail owed
// after paying and the plans anchor.
#include "support/controller_harness.h"
#include "support/raise_count.h"
#include "support/session_seed.h"

#include "ui/state/plans.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kMe = QStringLiteral("/app/v1/me");

int callsTo(const ControllerHarness& h, const QString& path)
{
    int n = 0;
    for (const auto& call : h.apiCalls)
        n += call.url.path() == path;
    return n;
}

QString meBody(const char* status, const QDateTime& expiry)
{
    return QString::fromStdString(Json{{"accountId", 1001},
                                       {"status", status},
                                       {"daysLeft", 30},
                                       {"planCode", "basic_1m"},
                                       {"expireAt", expiry.toUTC().toString(Qt::ISODate).toStdString()}}
                                      .dump());
}

AccountInfo accountOf(AccountStatus status, const QDateTime& expiry)
{
    AccountInfo a;
    a.accountId = QStringLiteral("1001");
    a.status = status;
    a.expiry = expiry;
    a.planCode = QStringLiteral("basic_1m");
    return a;
}

QCoro::Task<HttpResult> hostDown()
{
    throw ApiUnreachable(QStringLiteral("host down"), nullptr);
    co_return HttpResult{};
}

}  // namespace

TEST(PaymentTelemetry, OnlyWellFormedStepsAndIdsLeaveTheMachine)
{
    struct Case {
        const char* step;
        const char* id;
        const char* message;
        bool data;
    };
    const Case cases[] = {
        {"page_open/inapp_ready", "0a1b2c3d", "page_open/inapp_ready", true},
        {"Page", "0A1B2C3D", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        ControllerHarness h;
        h.activateTelemetry();
        h->trackPay(TelemetryEventType::payStep, c.step, QString(c.id));
        const QList<TelemetryEvent> events = h.events(TelemetryEventType::payStep);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].message, c.message);
        EXPECT_EQ(events[0].data.has_value(), c.data);
        if (c.data) {
            EXPECT_EQ(*events[0].data, (Json{{"pid8", c.id}}));
        }
    }
}

TEST(PaymentSignal, AnActiveAccountSettlesOnlyAPaymentThatShows)
{
    struct Case {
        const char* name;
        bool started;          // a payment was started with a plan code
        int pendingShift;      // the pending snapshot's expiry, days before the answer's
        bool byScreen;         // the payment screen confirmed it
        int reads;
        bool settled;
    };
    const Case cases[] = {
        {"outstanding, nothing changed", true, 0, false, 5, false},
        {"pending snapshot shows a new expiry", true, 30, false, 1, true},
        {"the screen confirmed", false, 0, true, 1, true},
        {"nothing outstanding", false, 0, false, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        const QDateTime until = h.clock.wall()().addDays(30);
        restoreSignedIn(h, accountOf(AccountStatus::active, until));
        // The restore's own /me is not one the payment signal asked.
        h.apiCalls.clear();
        h.api[kMe] = [body = meBody("active", until)] { return AppControllerPorts::answer(HttpResult{200, body, {}}); };
        if (c.started)
            h->markPaymentStarted(AccountSnapshot::of(accountOf(AccountStatus::active, until.addDays(-c.pendingShift))),
                                  QStringLiteral("basic_1m"), QStringLiteral("Basic"));

        h.run(h->refreshAfterPaymentSignal(c.byScreen));
        EXPECT_EQ(callsTo(h, kMe), c.reads);
        EXPECT_EQ(h.logged("funnel step=paid"), c.settled);
        EXPECT_EQ(h.logged("payment signal: /me unchanged after 5 attempts"), !c.settled);
        EXPECT_TRUE(h.logged("payment signal: /me attempt 1 → active"));
        EXPECT_EQ(h->paymentOutstanding(), c.started && !c.settled);
        // Only a payment whose own snapshot shows it is remembered as paid.
        const std::optional<RecentPay> paid = h->lastPay().recentAt(h.clock.wall()());
        EXPECT_EQ(paid && paid->plan == QLatin1String("basic_1m"), c.started && c.settled);
        if (c.started && c.settled) {
            EXPECT_EQ(paid->until, until);
        }
    }
}

TEST(PaymentSignal, ReadsTwoSecondsApartAndStopsWhenTheSessionChanges)
{
    ControllerHarness h;
    const QDateTime until = h.clock.wall()().addDays(3);
    restoreSignedIn(h, accountOf(AccountStatus::expired, until));
    // The restore's own /me is not one the payment signal asked.
    h.apiCalls.clear();
    h.api[kMe] = [body = meBody("expired", until)] { return AppControllerPorts::answer(HttpResult{200, body, {}}); };
    auto running = startTask(h->refreshAfterPaymentSignal());
    h.drain();
    EXPECT_EQ(callsTo(h, kMe), 1);
    h.advance(1999ms);
    EXPECT_EQ(callsTo(h, kMe), 1);
    h.advance(1ms);
    h.drain();
    EXPECT_EQ(callsTo(h, kMe), 2);

    h.seedSession(QStringLiteral("other"), std::nullopt);
    h.advance(2s);
    h.drain();
    EXPECT_TRUE(running->done);
    EXPECT_EQ(callsTo(h, kMe), 2);
    EXPECT_FALSE(h.logged("payment signal: /me unchanged after 5 attempts"));
}

TEST(PaymentMarks, APaymentIsOutstandingForThirtyMinutesAtMost)
{
    ControllerHarness h;
    h->markPaymentStarted(AccountSnapshot{}, QStringLiteral("basic_1m"));
    EXPECT_TRUE(h->paymentOutstanding());
    ASSERT_TRUE(h->pendingPayment());
    h.advance(1799s);
    EXPECT_TRUE(h->paymentOutstanding());
    h.advance(1s);
    EXPECT_FALSE(h->paymentOutstanding());
    h->markPaymentSettled();
    EXPECT_FALSE(h->pendingPayment());
}

TEST(FunnelLines, PriceShownOncePerSourceAfterTheCurrentTask)
{
    ControllerHarness h;
    h->notePlansViewed();
    h->notePlansViewed();
    h->notePlansViewed(QStringLiteral("sheet"));
    EXPECT_FALSE(h.logged("funnel step=price_shown source=plans")) << "queued after the current task";
    h.drain();
    EXPECT_EQ(h.logTexts().count("funnel step=price_shown source=plans"), 1);
    EXPECT_EQ(h.logTexts().count("funnel step=price_shown source=sheet"), 1);
}

TEST(EmailAfterPay, TheMarkIsWrittenOnceAndTheGateRaisedEachTime)
{
    ControllerHarness h;
    restoreSignedIn(h, accountOf(AccountStatus::active, h.clock.wall()().addDays(30)));
    // The restore's own /me is not one the payment signal asked.
    h.apiCalls.clear();
    const RaiseCount gates(h->emailGateSignal());
    h.run(h->noteEmailAfterPayNeeded());
    h.run(h->noteEmailAfterPayNeeded());
    EXPECT_EQ(h.storage->items.value(QStringLiteral("emailAfterPayAccount")), "1001");
    EXPECT_EQ(h.logTexts().count("email_after_pay: нужна почта (success)"), 1);
    EXPECT_EQ(gates.count(), 2);
    EXPECT_EQ(h->emailGateSource(), "success");
}

TEST(PlanAnchor, AFamilyPlanInTheCachedListSetsTheFlag)
{
    struct Case {
        const char* name;
        QStringList codes;   // empty: a broken cache
        bool family;
    };
    const Case cases[] = {
        {"family on sale", {"traffic_10", "personal_1m", "family_12m"}, true},
        {"no family", {"traffic_10", "personal_1m"}, false},
        {"family_traffic counts", {"family_traffic"}, true},
        {"traffic_family does not", {"traffic_family"}, false},
        {"broken cache", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        // The flag starts at the other answer, so that each case shows the re-read moving it.
        h.listPlans(c.family ? QStringList{QStringLiteral("personal_1m")} : QStringList{QStringLiteral("family_12m")});
        ASSERT_EQ(h->familyPlanListed(), !c.family);
        if (c.codes.isEmpty()) {
            h.storage->items[QStringLiteral("plans")] = QStringLiteral("{broken");
        } else {
            Json plans = Json::array();
            for (const QString& code : c.codes)
                plans.push_back(Json{{"code", code.toStdString()}, {"months", 1}, {"priceRub", 100}});
            h.run(h->plansCache().save(QString::fromStdString(Json{{"plans", plans}}.dump()), h.clock.wall()()));
        }
        h.run(h->refreshPlanAnchor());
        EXPECT_EQ(h->familyPlanListed(), c.family);
    }
}

// The billing client's retries after an unreachable host wait on the
// controller's timers, so they end with it instead of firing later into a
// transport that is gone.
TEST(PayAttempts, AnUnreachableReadIsRetriedOnTheControllersTimers)
{
    ControllerHarness h;
    const QString kPlans = QStringLiteral("/app/v1/plans");
    h.api[kPlans] = hostDown;
    const QDateTime start = h.clock.wall()();
    EXPECT_THROW(h.run(h->billingClient()->plans(), 10s), ApiUnreachable);
    EXPECT_EQ(callsTo(h, kPlans), 3);
    EXPECT_EQ(start.msecsTo(h.clock.wall()()), 3'000);
}

TEST(PayAttempts, AnOpenChargeKeepsItsKeyInTheKeychainOverARestart)
{
    ControllerHarness h;
    h.api["/app/v1/pay"] = [] { return AppControllerPorts::answer(HttpResult{502, "<html>bad gateway</html>", {}}); };
    EXPECT_THROW(h.run(h->billingClient()->pay("session-1", false, std::nullopt, "personal_1m", std::nullopt, true)),
                 UpstreamError);
    const QString kept = h.storage->items.value(QStringLiteral("payAttempts"));
    ASSERT_FALSE(kept.isEmpty());

    // The next start, over the same keychain, repeats the attempt: the kept key is the one it sends.
    ControllerHarness::Options next;
    next.stored = h.storage->items;
    ControllerHarness again(next);
    again.api["/app/v1/pay"] = h.api["/app/v1/pay"];
    EXPECT_THROW(again.run(again->billingClient()->pay("session-1", false, std::nullopt, "personal_1m", std::nullopt, true)),
                 UpstreamError);
    EXPECT_EQ(again.storage->items.value(QStringLiteral("payAttempts")), kept);

    again.api["/app/v1/pay"] = [] {
        return AppControllerPorts::answer(
            HttpResult{200, R"({"paymentId":"p-1","status":"pending"})", {{"content-type", "application/json"}}});
    };
    again.run(again->billingClient()->pay("session-1", false, std::nullopt, "personal_1m", std::nullopt, true));
    EXPECT_FALSE(again.storage->items.contains(QStringLiteral("payAttempts")));
}
