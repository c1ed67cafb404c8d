// Reconnect persistence after an automatic series ends in an error: its
// growing rounds, the attempt a failed probe no longer stops, the rounds
// without a link, the errors that need the user, the nudge after a network
// change; the no-internet retry; the uplink wait before a health restart.
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/test_links.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_reconnect_test {

// Every backend call fails, so the direct probe proves nothing.
ControllerHarness::Options offline()
{
    ControllerHarness::Options options;
    options.apiHttp = [](QString, QUrl, HttpHeaders, std::optional<QString>) -> QCoro::Task<HttpResult> {
        throw std::runtime_error("network unreachable");
        co_return HttpResult{};
    };
    return options;
}

// A connect of an automatic series that ends in the error `text`.
void failSeries(ControllerHarness& h, const QString& text, bool automatic = true)
{
    h.subscribe({kLinkA});
    h.clash->alive = false;
    h.beginConnect();
    ASSERT_EQ(h->machine().state(), VpnConnectionState::connecting);
    if (automatic)
        h.session().beginAutoSeries();
    else
        h.session().endAutoSeries();
    h->machine().failConnect(text);
    h.drain();
    ASSERT_EQ(h->machine().state(), VpnConnectionState::error);
}

QStringList matching(const ControllerHarness& h, const QString& pattern)
{
    return h.logTexts().filter(QRegularExpression(pattern));
}

// The uplink wait as the core start runs it: outside the connect budget.
QCoro::Task<bool> outside(ControllerHarness& h)
{
    const int generation = h.session().connectGeneration();
    return h->machine().outsideConnectBudget(
        std::function([&h, generation] { return h.awaitUplinkBeforeReconnect(generation); }));
}

QCoro::Task<> keep(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> out)
{
    *out = co_await std::move(task);
}

}  // namespace controller_reconnect_test

TEST(ReconnectPersistence, RoundsGrowAndFromRoundFiveAFailedProbeStillConnects)
{
    ControllerHarness h(offline());
    failSeries(h, QStringLiteral("verify: all_nodes_failed"));
    EXPECT_TRUE(h.logged("auto_reconnect_persist round=1 in=15s because=all_nodes_failed"))
        << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(h.logged("auto_reconnect: серия не гаснет — пробуем сами, пока не нажато «Отключить»"));
    EXPECT_TRUE(h->reconnectPersistActive());
    for (const int seconds : {15, 30, 60, 120})
        h.clock.advanceStepwise(Millis(seconds * 1'000));
    QList<int> waits;
    for (const QString& line : matching(h, "^auto_reconnect_persist round=\\d+ in=\\d+s "))
        waits << QRegularExpression(" in=(\\d+)s ").match(line).captured(1).toInt();
    EXPECT_EQ(waits, (QList<int>{15, 30, 60, 120, 300}));
    EXPECT_EQ(matching(h, "^auto_reconnect_wait probe=0 round=").size(), 4);
    EXPECT_EQ(h->reconnectPersistHint(), ReconnectPersistHint::noInternet);
    EXPECT_TRUE(matching(h, "^auto_reconnect_attempt").isEmpty());

    h.clock.advanceStepwise(Millis(299'999));
    EXPECT_TRUE(matching(h, "^auto_reconnect_attempt").isEmpty());
    h.clock.advanceStepwise(Millis(1));
    EXPECT_TRUE(h.logged("auto_reconnect_attempt 1 persist round=5 probe=0")) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h->machine().state(), VpnConnectionState::connecting);
}

TEST(ReconnectPersistence, WithoutALinkTheNextRoundWaitsForTheNetwork)
{
    ControllerHarness h(offline());
    failSeries(h, QStringLiteral("verify: all_nodes_failed"));
    h.uplink = false;
    h.clock.advanceStepwise(Millis(15'000));
    EXPECT_TRUE(h.logged("auto_reconnect_wait link=0 round=1"));
    EXPECT_TRUE(h.logged("auto_reconnect_persist round=2 in=30s because=no_network"));
    EXPECT_EQ(h->reconnectPersistHint(), ReconnectPersistHint::noNetwork);
}

TEST(ReconnectPersistence, AnErrorThatNeedsTheUserStopsTheSeriesOnce)
{
    ControllerHarness h(offline());
    h.subscribe({kLinkA});
    // The panel closes the account while its links are held.
    blockSubscription(h, SubscriptionBlockKind::suspended);
    h.clash->alive = false;
    h.beginConnect();
    h.session().beginAutoSeries();
    h->machine().failConnect(QStringLiteral("verify: all_nodes_failed"));
    h.drain();
    h.clock.advanceStepwise(Millis(60'000));
    EXPECT_EQ(matching(h, "^auto_reconnect_stop: ").size(), 1) << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(h.logged("auto_reconnect_stop: error needs the user (access_denied) round=0"));
    EXPECT_FALSE(h->reconnectPersistActive());
    EXPECT_TRUE(matching(h, "^auto_reconnect_persist").isEmpty());
}

TEST(ReconnectPersistence, ANetworkChangeMovesTheTickOnceTowardsThirtySecondsAfterTheAttempt)
{
    ControllerHarness h(offline());
    failSeries(h, QStringLiteral("verify: all_nodes_failed"));
    // Round five connects although the probe failed (525 s in); that attempt fails as well.
    h.clock.advanceStepwise(Millis(525'000));
    ASSERT_TRUE(h.logged("auto_reconnect_attempt 1 persist round=5 probe=0")) << h.logTexts().join('\n').toStdString();
    h->machine().failConnect(QStringLiteral("verify: all_nodes_failed"));
    h.drain();
    ASSERT_EQ(matching(h, "^auto_reconnect_persist round=6 in=300s ").size(), 1) << h.logTexts().join('\n').toStdString();
    h.clock.advanceStepwise(Millis(10'000));
    h.onNetworkChange();
    EXPECT_TRUE(h.logged("auto_reconnect_nudge in_ms=20000 persist=1 (network interface changed)"))
        << h.logTexts().join('\n').toStdString();
    h.clock.advanceStepwise(Millis(2'000));
    h.onNetworkChange();
    EXPECT_TRUE(h.logged("auto_reconnect_nudge_skipped persist=1 (network interface changed)"));
    // The moved tick runs 20 s after the first nudge.
    h.clock.advanceStepwise(Millis(17'999));
    EXPECT_TRUE(matching(h, "^auto_reconnect_attempt 2 ").isEmpty());
    h.clock.advanceStepwise(Millis(1));
    EXPECT_TRUE(h.logged("auto_reconnect_attempt 2 persist round=6 probe=0")) << h.logTexts().join('\n').toStdString();
}

TEST(NoInternetRetry, TheThirdRetryConnectsEvenWhenTheProbeFails)
{
    ControllerHarness h(offline());
    failSeries(h, QStringLiteral("verify: no_internet"), false);
    ASSERT_FALSE(h->reconnectPersistActive());
    h.session().setErrorKey(QStringLiteral("error_no_internet"));
    h.armNoInternetRetry();
    h.clock.advanceStepwise(Millis(30'000));
    h.clock.advanceStepwise(Millis(60'000));
    EXPECT_TRUE(matching(h, "^no-internet retry #").isEmpty()) << h.logTexts().join('\n').toStdString();
    h.clock.advanceStepwise(Millis(299'999));
    EXPECT_TRUE(matching(h, "^no-internet retry #").isEmpty());
    h.clock.advanceStepwise(Millis(1));
    EXPECT_TRUE(h.logged("no-internet retry #3 (probe=false)")) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h->machine().state(), VpnConnectionState::connecting);
}

TEST(UplinkWait, ALinkMustHoldOneSecondAndNoneForThirtySecondsEndsTheSeries)
{
    {
        SCOPED_TRACE("link comes back");
        ControllerHarness h;
        h.subscribe({kLinkA});
        h.clash->alive = false;
        h.beginConnect();
        h.uplink = false;
        auto result = std::make_shared<std::optional<bool>>();
        startDetached(keep(outside(h), result), {}, QStringLiteral("uplink wait"));
        h.clock.advanceStepwise(Millis(3'000));
        h.uplink = true;
        h.clock.advanceStepwise(Millis(1'000));
        EXPECT_FALSE(result->has_value());
        h.clock.advanceStepwise(Millis(1'000));
        ASSERT_TRUE(result->has_value());
        EXPECT_TRUE(**result);
        EXPECT_FALSE(h.tunnelWatch().reconnect().uplinkWaitActive);
    }
    {
        SCOPED_TRACE("no link");
        ControllerHarness h;
        h.subscribe({kLinkA});
        h.clash->alive = false;
        h.beginConnect();
        h.uplink = false;
        auto result = std::make_shared<std::optional<bool>>();
        startDetached(keep(outside(h), result), {}, QStringLiteral("uplink wait"));
        EXPECT_TRUE(h.tunnelWatch().reconnect().uplinkWaitActive);
        h.clock.advanceStepwise(Millis(29'999));
        EXPECT_FALSE(result->has_value());
        h.clock.advanceStepwise(Millis(1));
        ASSERT_TRUE(result->has_value());
        EXPECT_FALSE(**result);
        EXPECT_EQ(h->machine().lastError(), "verify: no_internet");
        EXPECT_EQ(h.session().attempt().errorKey, "error_no_internet");
        EXPECT_TRUE(h.noInternetRetryArmed());
    }
}

TEST(UplinkWait, ANetworkChangeLeavesTheWaitAloneAndAWakeGivesItAFullBudget)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.clash->alive = false;
    h.beginConnect();
    h.uplink = false;
    auto result = std::make_shared<std::optional<bool>>();
    startDetached(keep(outside(h), result), {}, QStringLiteral("uplink wait"));
    ASSERT_TRUE(h.tunnelWatch().reconnect().uplinkWaitActive);
    const int cycles = h.tunnelWatch().health().stormGuard.failedCycles;

    // The link flaps while the wait runs: the wait already follows the network,
    // so no restart of the connect is scheduled on top of it.
    h.clock.advanceStepwise(Millis(2'000));
    h.onNetworkChange();
    h.drain();
    EXPECT_FALSE(h.tunnelWatch().health().healthReconnectPending);
    EXPECT_TRUE(matching(h, "during connect").isEmpty()) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h.tunnelWatch().health().stormGuard.failedCycles, cycles);

    // A sleep 5 s into the wait: the 30 s count again from the wake.
    h.clock.advanceStepwise(Millis(3'000));
    h.onSystemResume(Millis(3'600'000));
    h.drain();
    EXPECT_FALSE(h.tunnelWatch().health().healthReconnectPending);
    h.clock.advanceStepwise(Millis(29'999));
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(h.tunnelWatch().reconnect().uplinkWaitActive);
    h.clock.advanceStepwise(Millis(1));
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE(**result);
    EXPECT_EQ(h->machine().lastError(), "verify: no_internet");
    EXPECT_FALSE(h.tunnelWatch().reconnect().uplinkWaitActive);
}
