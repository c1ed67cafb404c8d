// The subscription side of the controller: the single-flight refresh, the
// wait for the issued subscription, applying links, blocks and failures, the
// activation window, the access check and the gate getters.
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/session_seed.h"
#include "support/test_links.h"

#include "core/trial_api.h"
#include "ui/state/app_controller/access_gate.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kUrl = QStringLiteral("https://panel.test/sub/abc");
const QString kLinkC = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@c.example.com:443?security=tls#C");
// A usable device id, as the storage cache hands it to the controller.
const QString kHwid = QStringLiteral("a1").repeated(32);

FetchResult body(const QStringList& links, QMap<QString, QString> headers = {})
{
    return FetchResult{links.join(QLatin1Char('\n')), std::move(headers)};
}

// An answer that comes only when `hold` fires (when the harness goes).
QCoro::Task<HttpResult> answerAfter(std::shared_ptr<OneShotSignal> hold)
{
    co_await hold->wait();
    co_return HttpResult{200, {}, {}};
}

int countLogged(const ControllerHarness& h, const QString& prefix)
{
    int n = 0;
    for (const QString& text : h.logTexts())
        n += text.startsWith(prefix) ? 1 : 0;
    return n;
}

// Planned core restarts start an attempt of source "auto".
int plannedRestarts(const ControllerHarness& h)
{
    return static_cast<int>(h.logTexts().filter(QRegularExpression("^connect_trace .* event=start source=auto ")).size());
}

// A controller with a subscription URL whose revision is already issued.
struct Subscribed {
    Subscribed()
    {
        restoreSessionWithoutAccount(h, QStringLiteral("token-1"), kUrl);
        h.heartbeat().subRev = 7;
    }
    void refresh()
    {
        try {
            h.run(h->refreshSubscription());
        } catch (const SubscriptionException&) {
        }
    }
    ControllerHarness h;
};

}  // namespace

TEST(ControllerSubscription, OneRefreshPerUrlAndLocationAtATime)
{
    Subscribed s;
    ControllerHarness& h = s.h;
    h.heartbeat().subRev.reset();   // every refresh waits for the revision, so they overlap
    QStringList asked;
    h.panel = [&](const QUrl&) {
        asked << h.panelHeaders.last().items().last().second;
        return body({kLinkA});
    };
    QCoro::Task<> first = h->refreshSubscription();
    QCoro::Task<> joined = h->refreshSubscription();
    // Another location is another key: its refresh runs beside the first.
    h.restoreChosenLocation(QStringLiteral("nl"));
    QCoro::Task<> other = h->refreshSubscription();
    h.run(std::move(first));
    h.run(std::move(joined));
    h.run(std::move(other));
    // Three calls, two fetches; each fetch asks for the location chosen now.
    EXPECT_EQ(asked, (QStringList{"nl", "nl"}));
    // Each fetch is followed by one look at the locations catalogue.
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("^locations (ok|fail) .* src=подписка$")).size(), 2);
}

TEST(ControllerSubscription, RevisionZeroWaitsTenSecondsOrUntilARevisionArrives)
{
    {
        Subscribed s;
        ControllerHarness& h = s.h;
        h.heartbeat().subRev.reset();
        int fetches = 0;
        h.panel = [&](const QUrl&) {
            ++fetches;
            return body({kLinkA});
        };
        QCoro::Task<> task = h->refreshSubscription();
        h.drain();
        h.advance(9'999ms);
        h.drain();
        EXPECT_EQ(fetches, 0);
        h.advance(1ms);
        h.run(std::move(task));
        EXPECT_EQ(fetches, 1);
        EXPECT_TRUE(h.logged("subscription: номер не дождались за 10000 мс — пробую как есть"));
    }
    {
        Subscribed s;
        ControllerHarness& h = s.h;
        h.heartbeat().subRev.reset();
        int fetches = 0;
        h.panel = [&](const QUrl&) {
            ++fetches;
            return body({kLinkA});
        };
        QCoro::Task<> task = h->refreshSubscription();
        h.drain();
        h.advance(3'000ms);
        h.heartbeat().noteSubRev(4, QStringLiteral("пульс"));
        h.drain();
        EXPECT_EQ(fetches, 1);
        h.run(std::move(task), 1ms);
        EXPECT_FALSE(h.logged("subscription: номер не дождались за 10000 мс — пробую как есть"));
    }
}

TEST(ControllerSubscription, FetchSendsTheControllerHeadersInOrder)
{
    Subscribed s;
    ControllerHarness& h = s.h;
    h.useDeviceId(kHwid);
    h.panel = [](const QUrl&) { return body({kLinkA}); };
    s.refresh();
    ASSERT_EQ(h.panelHeaders.size(), 1);
    QStringList names;
    for (const auto& [name, value] : h.panelHeaders[0].items())
        names << name + QLatin1Char('=') + value;
    EXPECT_EQ(names, (QStringList{"x-hwid=" + kHwid, "X-Tw-App=macos-legacy/0.1.10",
                                  "X-Tw-Caps=tcp,grpc,ws,h2,httpupgrade,reality,tls,vision,vmess,trojan,ss,hy2,tuic,"
                                  "anytls,sub202",
                                  "X-Tw-Location=auto"}));
}

TEST(ControllerSubscription, AResultIsCachedAndOnlyANewIntervalReArmsTheTimers)
{
    Subscribed s;
    ControllerHarness& h = s.h;
    h.panel = [](const QUrl&) { return body({kLinkA}, {{"profile-update-interval", "3"}}); };
    s.refresh();
    EXPECT_TRUE(h.storage->items.contains("subscription"));
    EXPECT_EQ(countLogged(h, "subscription refresh interval:"), 0);
    EXPECT_TRUE(h.subscription().keySeenAt().has_value());

    h.panel = [](const QUrl&) { return body({kLinkA}, {{"profile-update-interval", "6"}}); };
    s.refresh();
    EXPECT_TRUE(h.logged("subscription refresh interval: 6h"));
    // The planned refresh now comes every six hours, not every three.
    int fetches = 0;
    h.panel = [&fetches](const QUrl&) {
        ++fetches;
        return body({kLinkA}, {{"profile-update-interval", "6"}});
    };
    h.clock.advance(Millis(3 * 3'600'000 + 60'000));
    EXPECT_EQ(fetches, 0);
    h.clock.advance(Millis(3 * 3'600'000));
    EXPECT_EQ(fetches, 1);
}

TEST(ControllerSubscription, ReorderedLinksAreNoChange)
{
    Subscribed s;
    ControllerHarness& h = s.h;
    h.panel = [](const QUrl&) { return body({kLinkA, kLinkB}); };
    s.refresh();
    h.subscription().setActiveProfileIndex(1);
    h.markConnected();
    h.panel = [](const QUrl&) { return body({kLinkB, kLinkA}); };
    s.refresh();
    EXPECT_EQ(countLogged(h, "profiles updated"), 0);
    EXPECT_EQ(h->subscriptionTopic().activeProfileIndex(), 1);
    EXPECT_EQ(h->profiles().at(0).host, "a.example.com");
}

TEST(ControllerSubscription, NewLinksWhileConnectedKeepTheCoreUnlessTheNodeInUseVanished)
{
    Subscribed s;
    ControllerHarness& h = s.h;
    h.panel = [](const QUrl&) { return body({kLinkA, kLinkB}); };
    s.refresh();
    h.subscription().setActiveProfileIndex(1);   // B
    h.markConnected();

    h.panel = [](const QUrl&) { return body({kLinkC, kLinkA, kLinkB}); };
    s.refresh();
    EXPECT_EQ(h->subscriptionTopic().activeProfileIndex(), 2);
    EXPECT_EQ(countLogged(h, "profiles updated — active node kept, no restart ("), 1);
    EXPECT_EQ(plannedRestarts(h), 0);

    // The panel names the location it served this time.
    h.panel = [](const QUrl&) { return body({kLinkC, kLinkA}, {{QStringLiteral("X-Tw-Location"), QStringLiteral("nl")}}); };
    s.refresh();
    EXPECT_EQ(h->subscriptionTopic().activeProfileIndex(), 0);
    EXPECT_EQ(countLogged(h, "profiles updated — active node gone — restarting core ("), 1);
    EXPECT_EQ(plannedRestarts(h), 1);
    // The node now in use is looked up again, and the served location is noted.
    EXPECT_TRUE(h.nodeLookupHosts.contains(QStringLiteral("c.example.com")));
    EXPECT_EQ(h.locations().servedLocation().locServed, QStringLiteral("nl"));
}

TEST(ControllerSubscription, RefusalsLockTheCacheAndPaceThePlannedFetch)
{
    struct Case {
        const char* state;
        SubscriptionBlockKind kind;
        // Pause of the third refusal in a row, in hours.
        qint64 thirdPauseH;
    };
    for (const Case& c : {Case{"expired", SubscriptionBlockKind::expired, 12},
                          Case{"device_limit", SubscriptionBlockKind::deviceLimit, 3}}) {
        Subscribed s;
        ControllerHarness& h = s.h;
        h.panel = [](const QUrl&) { return body({kLinkA}); };
        s.refresh();
        ASSERT_TRUE(h.storage->items.contains("subscription"));
        h.panel = [&](const QUrl&) { return body({}, {{"x-sub-state", c.state}}); };
        for (int i = 0; i < 3; ++i)
            s.refresh();
        ASSERT_TRUE(h->subscriptionBlock());
        EXPECT_EQ(h->subscriptionBlock()->kind(), c.kind);
        EXPECT_FALSE(h.storage->items.contains("subscription")) << "the block erases the cached body";
        // The stub's log line names the planned fetch it holds back to.
        QDateTime planned;
        for (const QString& text : h.logTexts())
            if (text.startsWith("subscription blocked ("))
                planned = QDateTime::fromString(text.section("следующий плановый поход не раньше ", 1), Qt::ISODateWithMs);
        ASSERT_TRUE(planned.isValid());
        const qint64 pauseS = h.clock.wall()().secsTo(planned) + 10'800 / 10;   // plus the slack
        EXPECT_EQ(pauseS, c.thirdPauseH * 3600) << c.state;
        // One report per kind per 21,600 s.
        EXPECT_EQ(h.events(TelemetryEventType::subFetchFail).size(), 1) << c.state;
        h.advance(21'600s);
        s.refresh();
        EXPECT_EQ(h.events(TelemetryEventType::subFetchFail).size(), 2) << c.state;
    }
}

TEST(ControllerSubscription, UnsupportedBodiesAndOtherFailures)
{
    {
        Subscribed s;
        ControllerHarness& h = s.h;
        h.panel = [](const QUrl&) {
            return body({QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?type=xhttp#X")});
        };
        s.refresh();
        EXPECT_TRUE(h->profiles().isEmpty());
        EXPECT_EQ(h->subscriptionNotice(), Strings().get("sub_unsupported_transport"));
    }
    {
        Subscribed s;
        ControllerHarness& h = s.h;
        h.panel = [](const QUrl&) -> FetchResult { throw SubscriptionException(QStringLiteral("fetch timeout")); };
        s.refresh();
        s.refresh();
        const auto reports = h.events(TelemetryEventType::subFetchFail);
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].message, subscriptionFailureCode(QStringLiteral("fetch timeout")));
        EXPECT_TRUE(h->subscriptionRefreshFailed());
        h.advance(600s);
        s.refresh();
        EXPECT_EQ(h.events(TelemetryEventType::subFetchFail).size(), 2);
    }
}

TEST(ControllerActivation, PaymentRetriesOnTheScheduleAndClosesOnLinks)
{
    Subscribed s;
    ControllerHarness& h = s.h;
    int fetches = 0;
    h.panel = [&](const QUrl&) -> FetchResult {
        if (++fetches <= 5)
            throw SubscriptionActivating(503, std::nullopt);
        return body({kLinkA});
    };
    h.run(h.refreshSubscriptionAfterPayment());
    // The activation loop took over; the fake clock carries it through.
    h.clock.advanceStepwise(60s);
    QStringList pauses;
    for (const QString& text : h.logTexts())
        if (text.startsWith("subscription_activation retry="))
            pauses << text.section(' ', 2, 3);
    EXPECT_EQ(pauses, (QStringList{"in_ms=2000 after=http_503", "in_ms=4000 after=http_503",
                                   "in_ms=8000 after=http_503", "in_ms=15000 after=http_503",
                                   "in_ms=15000 after=http_503"}));
    EXPECT_TRUE(h.logged("subscription_activation ready reason=payment waited_ms=44000"));
    EXPECT_EQ(h->profiles().size(), 1);
    // The window closed with it: a later good answer finds nothing waiting.
    h.run(h->refreshSubscription());
    EXPECT_EQ(h.logTexts().filter("subscription_activation ready").size(), 1);
}

// After a payment a body the panel served from a copy older than an hour is
// read again, three reads in all; a copy of exactly an hour is taken.
TEST(ControllerActivation, AfterAPaymentACopyOlderThanAnHourIsReadAgainThreeTimesAtMost)
{
    const struct {
        const char* age;
        int reads;
    } cases[] = {{"3600", 1}, {"3601", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        Subscribed s;
        ControllerHarness& h = s.h;
        int reads = 0;
        h.panel = [&](const QUrl&) {
            ++reads;
            return body({kLinkA}, {{"x-tw-stale", "1"}, {"x-tw-stale-reason", "upstream"}, {"x-tw-stale-age", c.age}});
        };
        h.run(h.refreshSubscriptionAfterPayment());
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(countLogged(h, QStringLiteral("subscription: после оплаты тело из копии возрастом ") + c.age),
                  c.reads > 1 ? c.reads : 0);
    }
}

TEST(ControllerActivation, AWindowNearItsEndSleepsTheRestThenExpires)
{
    Subscribed s;
    ControllerHarness& h = s.h;
    h.panel = [](const QUrl&) -> FetchResult { throw SubscriptionActivating(503, Millis(15'000)); };
    h.openSubscriptionActivation(QStringLiteral("trial"));
    h.advance(350s);
    s.refresh();
    EXPECT_EQ(h.logTexts().filter("subscription_activation retry=1 in_ms=10000 after=http_503 left_s=10").size(), 1);
    h.clock.advanceStepwise(9'999ms);
    EXPECT_EQ(h.logTexts().filter("subscription_activation expired").size(), 0);
    h.clock.advanceStepwise(1ms);
    EXPECT_TRUE(h.logged("subscription_activation expired reason=trial attempts=1 — окно 360 с кончилось, подписки нет"));
}

TEST(ControllerActivation, ARefusalEndsTheLoop)
{
    Subscribed s;
    ControllerHarness& h = s.h;
    int fetches = 0;
    h.panel = [&](const QUrl&) -> FetchResult {
        if (++fetches == 1)
            throw SubscriptionActivating(503, std::nullopt);
        return body({}, {{"x-sub-state", "device_limit"}});
    };
    h.openSubscriptionActivation(QStringLiteral("payment"));
    s.refresh();
    h.clock.advanceStepwise(2s);
    EXPECT_TRUE(h.logged("subscription_activation stop attempts=1 — ответ по существу: stub_deviceLimit"));
}

TEST(ControllerAccess, CheckWordsAndTheDenialItLeaves)
{
    {
        Subscribed s;
        ControllerHarness& h = s.h;
        h.api["/app/v1/subscription"] = [hold = h.apiHold] { return answerAfter(hold); };
        const AccessCheckResult result = h.run(h.checkSubscriptionAccess(AccessStage::preconnect));
        EXPECT_EQ(result.wire, "timeout");
        EXPECT_FALSE(result.denied);
        EXPECT_EQ(h.logTexts().filter("sub_access_fail stage=preconnect timeout: ").size(), 1);
    }
    {
        Subscribed s;
        ControllerHarness& h = s.h;
        h.panel = [](const QUrl&) { return body({kLinkA}); };
        s.refresh();
        ASSERT_TRUE(h.storage->items.contains("subscription"));
        h.api["/app/v1/subscription"] = [] {
            return AppControllerPorts::answer(HttpResult{
                200, QStringLiteral(R"({"access":"denied","reason":"trial_ended","isTrial":true,"panelPath":"/p/secret-path"})"),
                {}});
        };
        const AccessCheckResult result = h.run(h.checkSubscriptionAccess(AccessStage::preconnect));
        ASSERT_EQ(result.wire, "denied");
        ASSERT_TRUE(result.denied);
        h.applyAccessDenied(*result.denied);
        h.drain();
        ASSERT_TRUE(h->subscriptionBlock());
        EXPECT_EQ(h->subscriptionBlock()->kind(), SubscriptionBlockKind::trialEnded);
        EXPECT_EQ(h.session().attempt().errorKey, "error_sub_trial_ended");
        EXPECT_TRUE(h->profiles().isEmpty());
        EXPECT_FALSE(h.storage->items.contains("subscription"));
        // The panel path never leaves in clear.
        for (const QString& text : h.logTexts())
            EXPECT_FALSE(text.contains("secret-path")) << text.toStdString();
        for (const TelemetryEvent& e : h.events())
            EXPECT_FALSE(e.message.contains("secret-path")) << e.message.toStdString();
        EXPECT_EQ(h.events(TelemetryEventType::subEmpty).size(), 1);
    }
}

TEST(ControllerAccess, RepeatedPushFramesAndFocusReReadOnce)
{
    Subscribed s;
    ControllerHarness& h = s.h;
    const PushAccessFrame frame{QStringLiteral("revoked"), std::nullopt, QStringLiteral("2026-01-01T00:00:00Z")};
    h.onPushAccess(frame);
    h.onPushAccess(frame);
    h.drain();
    EXPECT_EQ(h.logTexts().filter("access (сокет): state=revoked revokedAt=").size(), 1);

    blockSubscription(h, SubscriptionBlockKind::expired);
    h.refreshBlockedSubscriptionOnFocus();
    h.advance(59s);
    h.refreshBlockedSubscriptionOnFocus();
    EXPECT_EQ(h.logTexts().filter("окно в фокусе, на руках заглушка (expired) — перечитываю /me").size(), 1);
    h.advance(1s);
    h.refreshBlockedSubscriptionOnFocus();
    EXPECT_EQ(h.logTexts().filter("окно в фокусе, на руках заглушка (expired) — перечитываю /me").size(), 2);
}

// A settled payment (told by the screen or shown on the account) and a healed
// block that is lifted each mean the next connect asks the server again, even
// within the minute that spares repeats.
TEST(ControllerAccess, APaymentOrALiftedBlockForgetsTheLastPreconnectCheck)
{
    struct Case {
        const char* name;
        std::function<void(ControllerHarness&)> forget;
    };
    const Case cases[] = {
        {"payment settled", [](ControllerHarness& h) { h->markPaymentSettled(); }},
        {"payment shown on the account",
         [](ControllerHarness& h) {
             AccountInfo info;
             info.accountId = QStringLiteral("1001");
             info.status = AccountStatus::active;
             answerMe(h, info, kUrl);
             h.run(h->refreshAfterPaymentSignal(true));
             ASSERT_TRUE(h.logged("funnel step=paid"));
         }},
        {"healed block lifted",
         [](ControllerHarness& h) {
             blockSubscription(h, SubscriptionBlockKind::expired);
             h.session().setErrorKey(QStringLiteral("error_sub_ended"));
             // The server's /me shows the account paid again.
             AccountInfo info;
             info.accountId = QStringLiteral("1001");
             info.status = AccountStatus::active;
             rereadAccount(h, info);
             ASSERT_FALSE(h->subscriptionBlock());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Subscribed s;
        ControllerHarness& h = s.h;
        int checks = 0;
        h.api["/app/v1/subscription"] = [&checks] {
            ++checks;
            return AppControllerPorts::answer(HttpResult{200, QStringLiteral(R"({"access":"allowed"})"), {}});
        };
        const auto connect = [&h] { h.run(h->connect(QStringLiteral("auto"))); };
        connect();
        connect();
        ASSERT_EQ(checks, 1);
        ASSERT_TRUE(h.logged("sub_access skip stage=preconnect throttled source=auto"));
        c.forget(h);
        connect();
        EXPECT_EQ(checks, 2);
    }
}

TEST(ControllerAccess, GateGettersOverBlockKindsAndAccountStates)
{
    struct Case {
        std::optional<SubscriptionBlockKind> block;
        std::optional<AccountStatus> account;
        bool renewal;
        bool denied;
    };
    using K = SubscriptionBlockKind;
    using A = AccountStatus;
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, false}, {std::nullopt, A::expired, true, false},
        {std::nullopt, A::disabled, true, false},   {std::nullopt, A::active, false, false},
        {K::expired, A::active, true, false},       {K::denied, std::nullopt, true, false},
        {K::trialDisabled, A::expired, false, true}, {K::trialEnded, A::active, false, true},
        {K::suspended, std::nullopt, false, true},  {K::deviceLimit, A::trial, false, true},
        {K::unsupportedClient, std::nullopt, false, true}, {K::unknown, std::nullopt, false, true},
        {K::deviceLimit, A::expired, true, false},
    };
    for (const Case& c : cases) {
        Subscribed s;
        ControllerHarness& h = s.h;
        // What the gate last told of each fact, and when it told nothing, what held from the start.
        const AccessGate& gate = h.session().access();
        bool renewal = gate.connectNeedsRenewal();
        bool denied = gate.connectAccessDenied();
        bool closed = gate.accessClosed();
        QObject::connect(&gate, &AccessGate::connectNeedsRenewalChanged, [&renewal](bool v) { renewal = v; });
        QObject::connect(&gate, &AccessGate::connectAccessDeniedChanged, [&denied](bool v) { denied = v; });
        QObject::connect(&gate, &AccessGate::accessClosedChanged, [&closed](bool v) { closed = v; });
        if (c.account) {
            // The account as the server's /me names it; an expired one had a plan that ran out.
            AccountInfo info;
            info.accountId = QStringLiteral("1001");
            info.status = *c.account;
            info.planCode = QStringLiteral("m1");
            rereadAccount(h, info);
        }
        if (c.block) {
            // The panel answers with a stub of the block's kind.
            h.panel = [kind = *c.block](const QUrl&) -> FetchResult { throw SubscriptionBlocked(kind, "x", std::nullopt); };
            s.refresh();
        }
        const QString label = c.block ? blockKindName(*c.block) : QStringLiteral("none");
        EXPECT_EQ(h->connectNeedsRenewal(), c.renewal) << label.toStdString();
        EXPECT_EQ(h->connectAccessDenied(), c.denied) << label.toStdString();
        EXPECT_EQ(renewal, c.renewal) << label.toStdString();
        EXPECT_EQ(denied, c.denied) << label.toStdString();
        EXPECT_EQ(closed, c.renewal || c.denied) << label.toStdString();
        // A good answer clears the block: what the account alone closes stays closed.
        h.panel = [](const QUrl&) { return body({kLinkA}); };
        s.refresh();
        EXPECT_EQ(renewal, gate.connectNeedsRenewal()) << label.toStdString();
        EXPECT_FALSE(denied) << label.toStdString();
    }
}
