// Connected-state health: the periodic probe and its 5 s re-check, the
// thresholds of the two failure kinds, the health reconnect with its delays
// and its one-at-a-time rule, the DNS-failure heal and its gate, self-heal
// episodes with their hourly ceiling, renewal instead of a reconnect, and the
// reconnect-loop and storm guards.
#include "platform/mac/mac_power.h"
#include "support/controller_harness.h"
#include "support/probe_slots.h"
#include "support/session_seed.h"
#include "support/test_links.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_health_test {

constexpr Millis kTick{30'000};
// A failing tick: a tunnel probe, the 2 s pause, the second probe.
constexpr Millis kFailedTunnelTick{2'000};

struct Tunnel {
    bool ok = true;
    int calls = 0;
    // While set, a probe's answer waits until it fires.
    std::shared_ptr<OneShotSignal> hold;
};

QCoro::Task<ProbeOutcome> heldAnswer(std::shared_ptr<OneShotSignal> hold, bool ok)
{
    co_await hold->wait();
    co_return ok ? ProbeOutcome::success(5) : ProbeOutcome::failure(QStringLiteral("connect_timeout"), 0);
}

class Health : public ::testing::Test {
protected:
    // A controller connected (and verified) on one link.
    ControllerHarness& connected(std::function<void(AppControllerPorts&)> more = {})
    {
        ControllerHarness::Options options;
        auto tunnel = tunnel_;
        options.ports = [tunnel, more](AppControllerPorts& ports) {
            if (more)
                more(ports);
            ports.tunnelProbePort = [tunnel](int) {
                ++tunnel->calls;
                if (tunnel->hold)
                    return heldAnswer(tunnel->hold, tunnel->ok);
                return AppControllerPorts::answer(tunnel->ok
                                                      ? ProbeOutcome::success(5)
                                                      : ProbeOutcome::failure(QStringLiteral("connect_timeout"), 0));
            };
        };
        h_ = std::make_unique<ControllerHarness>(options);
        h_->subscribe({link_});
        h_->beginConnect();
        for (int i = 0; i < 200 && state() != VpnConnectionState::connected; ++i)
            h_->clock.advanceStepwise(Millis(100));
        EXPECT_EQ(state(), VpnConnectionState::connected) << h_->logTexts().join('\n').toStdString();
        tunnel_->calls = 0;
        return *h_;
    }
    VpnConnectionState state() const { return h_->controller().connectionState(); }
    QStringList matching(const QString& pattern) const { return h_->logTexts().filter(QRegularExpression(pattern)); }
    // The checks end and start again: a scheduled health reconnect ends with
    // them, so the next one can be scheduled.
    void dropPendingReconnect()
    {
        h_->tunnelWatch().stopHealthChecks();
        h_->tunnelWatch().startHealthChecks();
    }

    std::shared_ptr<Tunnel> tunnel_ = std::make_shared<Tunnel>();
    QString link_ = kLinkA;
    std::unique_ptr<ControllerHarness> h_;
};

CoreStatWindow dnsWindow(std::optional<qint64> ok, qint64 fail, qint64 pipe)
{
    CoreStatWindow w;
    w.windowSeconds = 60;
    w.dnsOk = ok;
    w.dnsFail = fail;
    w.dnsPipe = pipe;
    return w;
}

}  // namespace controller_health_test

TEST_F(Health, OneTunnelFailureThenAnAnswerDropsTheEpisodeWithoutAnEvent)
{
    ControllerHarness& h = connected();
    tunnel_->ok = false;
    h.clock.advanceStepwise(kTick + kFailedTunnelTick);
    EXPECT_TRUE(h.logged("health check failed (1/3, tunnelFail) — will re-check in 5s"))
        << h.logTexts().join('\n').toStdString();
    ASSERT_TRUE(h.tunnelWatch().health().selfHeal.has_value());
    EXPECT_EQ(h.tunnelWatch().health().selfHeal->stage, "tunnel");
    EXPECT_EQ(tunnel_->calls, 2);

    tunnel_->ok = true;
    h.clock.advanceStepwise(Millis(4'999));
    EXPECT_EQ(tunnel_->calls, 2);
    h.clock.advanceStepwise(Millis(1));
    EXPECT_EQ(tunnel_->calls, 3);
    EXPECT_TRUE(h.logged("self_heal dropped — path answered again after 1 failed check(s)"));
    EXPECT_FALSE(h.tunnelWatch().health().selfHeal.has_value());
    EXPECT_TRUE(h.events(TelemetryEventType::selfHeal).isEmpty());
    EXPECT_EQ(h.tunnelWatch().health().healthPolicy.failures(), 0);
    EXPECT_EQ(state(), VpnConnectionState::connected);
}

TEST_F(Health, TwoNodeFailuresReconnectAfterTwoSecondsAndLogTheCoreTail)
{
    ControllerHarness& h = connected();
    h.clash->alive = false;
    h.clock.advanceStepwise(kTick);
    EXPECT_TRUE(h.logged("health check failed (1/2, nodeFail) — will re-check in 5s"));
    EXPECT_EQ(tunnel_->calls, 0);   // a dead control API needs no tunnel probe
    h.clock.advanceStepwise(Millis(5'000));
    EXPECT_TRUE(h.logged("connection unhealthy (health check failed 2 times (nodeFail)) — reconnecting in 2s"))
        << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(h.logged("health_core_state alive=1 tail_lines=0"));
    EXPECT_TRUE(h->healthReconnectPending());
    ASSERT_TRUE(h.tunnelWatch().health().selfHeal.has_value());
    EXPECT_TRUE(h.tunnelWatch().health().selfHeal->decided);
    EXPECT_EQ(h.tunnelWatch().health().selfHeal->checks, 2);

    h.clock.advanceStepwise(Millis(1'999));
    EXPECT_FALSE(h.logged("health reconnect"));
    h.clock.advanceStepwise(Millis(1));
    EXPECT_TRUE(h.logged("health reconnect"));
    EXPECT_FALSE(h->healthReconnectPending());
    EXPECT_EQ(state(), VpnConnectionState::connecting);
    EXPECT_EQ(h.tunnelWatch().health().stormGuard.failedCycles, 1);
}

TEST_F(Health, ThreeTunnelFailuresReachTheThresholdAndLaterReconnectsWaitLonger)
{
    ControllerHarness& h = connected();
    tunnel_->ok = false;
    h.clock.advanceStepwise(kTick + kFailedTunnelTick);
    h.clock.advanceStepwise(Millis(5'000) + kFailedTunnelTick);
    EXPECT_TRUE(h.logged("health check failed (2/3, tunnelFail) — will re-check in 5s"));
    EXPECT_TRUE(matching("^connection unhealthy").isEmpty());
    h.clock.advanceStepwise(Millis(5'000) + kFailedTunnelTick);
    EXPECT_EQ(matching("^connection unhealthy \\(health check failed 3 times \\(tunnelFail\\)\\) — reconnecting in 2s$")
                  .size(),
              1)
        << h.logTexts().join('\n').toStdString();
    // Reconnects without a verified connect in between wait longer each time.
    for (const int seconds : {4, 8, 15, 30, 30}) {
        dropPendingReconnect();
        h.scheduleHealthReconnect(QStringLiteral("again"));
        EXPECT_TRUE(h.logged(QStringLiteral("connection unhealthy (again) — reconnecting in %1s").arg(seconds)))
            << seconds;
    }
}

// A tick whose first probe answers after the controller went runs its second
// probe on the port alone: nothing of the controller or its watch is reached,
// and no reconnect follows.
TEST_F(Health, AControllerGoneWhileAProbeWaitsForItsAnswerReachesNothing)
{
    ControllerHarness& h = connected();
    tunnel_->ok = false;
    tunnel_->hold = std::make_shared<OneShotSignal>();
    h.clock.advanceStepwise(kTick);
    ASSERT_EQ(tunnel_->calls, 1);
    ASSERT_TRUE(h.tunnelWatch().health().healthProbeRunning);

    h.destroyController();
    tunnel_->hold->fire();
    h.drain();
    h.clock.advanceStepwise(kFailedTunnelTick + Millis(60'000));
    EXPECT_LE(tunnel_->calls, 2);
}

TEST_F(Health, APendingReconnectHoldsProbesAndOnlyAnImmediateOneReplacesIt)
{
    ControllerHarness& h = connected();
    h.scheduleHealthReconnect(QStringLiteral("first"));
    ASSERT_TRUE(h.logged("connection unhealthy (first) — reconnecting in 2s"));
    const int probes = h.clash->probes;
    h.run(h.runHealthProbe());
    EXPECT_EQ(h.clash->probes, probes);

    h.scheduleHealthReconnect(QStringLiteral("second"));
    EXPECT_TRUE(matching("^connection unhealthy \\(second\\)").isEmpty());

    h.scheduleHealthReconnect(QStringLiteral("core_fatal"), true);
    EXPECT_TRUE(h.logged("connection unhealthy (core_fatal) — reconnecting in 0s"));
    h.clock.advanceStepwise(Millis(0));
    h.clock.advanceStepwise(Millis(3'000));
    // The replaced timer never fires.
    EXPECT_EQ(matching("^health reconnect$").size(), 1);
}

TEST_F(Health, DnsWindowsHealOnlyWhenFailingAndAtMostEveryTwoMinutes)
{
    ControllerHarness& h = connected();
    h.maybeDnsFail(dnsWindow(std::nullopt, 0, 2));
    EXPECT_TRUE(matching("dnsFail").isEmpty());
    EXPECT_FALSE(h->healthReconnectPending());

    h.maybeDnsFail(dnsWindow(std::nullopt, 0, 3));
    const QString variant = matching("^health check failed \\(dnsFail\\) ").value(0);
    EXPECT_TRUE(variant.startsWith("health check failed (dnsFail) dns_fail=0 dns_pipe=3 dns_ok=na variant="))
        << variant.toStdString();
    EXPECT_TRUE(h.logged("connection unhealthy (health check failed (dnsFail)) — reconnecting in 2s"));
    ASSERT_TRUE(h.tunnelWatch().health().selfHeal.has_value());
    EXPECT_EQ(h.tunnelWatch().health().selfHeal->stage, "dns");
    EXPECT_TRUE(h.tunnelWatch().health().selfHeal->decided);

    // 60 s later, with the first heal's reconnect called off: only a local line.
    dropPendingReconnect();
    h.tunnelWatch().dropSelfHeal(QStringLiteral("called off"));
    h.advance(Millis(60'000));
    const qsizetype sent = h.events(TelemetryEventType::appLog).size();
    h.maybeDnsFail(dnsWindow(4, 5, 3));
    EXPECT_EQ(matching("^health check failed \\(dnsFail\\) dns_fail=5 dns_pipe=3 dns_ok=4 .* — лечили меньше 2 мин "
                       "назад, ждём$")
                  .size(),
              1)
        << h.logTexts().join('\n').toStdString();
    EXPECT_FALSE(h->healthReconnectPending());
    for (const TelemetryEvent& e : h.events(TelemetryEventType::appLog).mid(sent))
        EXPECT_FALSE(e.message.contains("лечили")) << e.message.toStdString();
}

TEST_F(Health, TheThirteenthEpisodeOfAnHourIsOnlyLogged)
{
    ControllerHarness& h = connected();
    for (int i = 0; i < 13; ++i) {
        h.tunnelWatch().adoptSelfHeal(h.newSelfHeal(QStringLiteral("tunnel")));
        h.finishSelfHeal(QStringLiteral("connected"));
    }
    const QList<TelemetryEvent> sent = h.events(TelemetryEventType::selfHeal);
    ASSERT_EQ(sent.size(), 12);
    EXPECT_EQ(sent[0].message, "tunnel/connected");
    const QStringList lines = matching("^self_heal stage=");
    ASSERT_EQ(lines.size(), 13);
    EXPECT_TRUE(lines[0].startsWith("self_heal stage=tunnel checks=0 offline_ms=0 node=a.example.com "))
        << lines[0].toStdString();
    EXPECT_FALSE(lines[11].contains("потолок"));
    EXPECT_TRUE(lines[12].endsWith(" (не отправлено: потолок 12/ч)")) << lines[12].toStdString();
}

TEST_F(Health, AnExpiredSubscriptionDisconnectsInsteadOfReconnecting)
{
    ControllerHarness& h = connected();
    AccountInfo info;
    info.accountId = QStringLiteral("1001");
    info.status = AccountStatus::expired;
    info.planCode = QStringLiteral("m1");
    rereadAccount(h, info);
    h.clash->alive = false;
    h.clock.advanceStepwise(kTick + Millis(5'000));
    EXPECT_TRUE(h.logged("reconnect suppressed — subscription expired (health check failed 2 times (nodeFail))"))
        << h.logTexts().join('\n').toStdString();
    h.drain();
    EXPECT_EQ(state(), VpnConnectionState::disconnected);
    EXPECT_FALSE(h.logged("health reconnect"));
    const QList<TelemetryEvent> sent = h.events(TelemetryEventType::selfHeal);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].message, "core/failed");
}

TEST_F(Health, ThreeAutomaticReconnectsInTenMinutesAreReportedOnce)
{
    ControllerHarness& h = connected();
    // The core's watchdog restarts it four times, 100 s apart.
    for (int i = 0; i < 4; ++i) {
        h.tunnelWatch().onWatchdogRestart();
        h.advance(Millis(100'000));
    }
    const QList<TelemetryEvent> sent = h.events(TelemetryEventType::reconnectLoop);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].message, "count=3");
    EXPECT_EQ(matching("^reconnect_loop count=3 avg_uptime=\\d+s last=core_exit$").size(), 1)
        << h.logTexts().join('\n').toStdString();
}

TEST_F(Health, EightFailedCyclesStopAStormOfNetworkReconnects)
{
    for (const int cycles : {7, 8}) {
        SCOPED_TRACE(cycles);
        ControllerHarness h;
        h.subscribe({kLinkA});
        h.clash->alive = false;
        // Each network change on the no-internet screen hurries its retry: one
        // failed automatic cycle each. The retry's own connect keeps the count.
        h.showNoInternet();
        for (int cycle = 0; cycle < cycles; ++cycle)
            h.onNetworkChange();
        startDetached(h.session().connect(QStringLiteral("auto")), {}, QStringLiteral("retry connect"));
        h.drain();
        ASSERT_EQ(h->machine().state(), VpnConnectionState::connecting) << h.logTexts().join('\n').toStdString();
        ASSERT_EQ(h.tunnelWatch().health().stormGuard.failedCycles, cycles);
        h.scheduleHealthReconnect(QStringLiteral("network change"), false, true);
        if (cycles < 8) {
            EXPECT_TRUE(h->healthReconnectPending());
            EXPECT_TRUE(h.logTexts().filter("reconnect storm").isEmpty());
            continue;
        }
        EXPECT_TRUE(h.logged("reconnect storm stopped after 8 failed cycles (network change)"));
        EXPECT_EQ(h->machine().lastError(), "verify: reconnect_loop");
        EXPECT_EQ(h.session().attempt().errorKey, "error_reconnect_loop");
        EXPECT_EQ(h.tunnelWatch().health().stormGuard.failedCycles, 0);
        const QList<TelemetryEvent> sent = h.events(TelemetryEventType::reconnectLoop);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].message, "stopped");
    }
}

// ---- sleep, wake, stalls and network changes ------------------------------------------

TEST_F(Health, AWakeWithTheTunnelAliveKeepsTheSession)
{
    ControllerHarness& h = connected();
    h.onSystemResume(Millis(600'000));
    EXPECT_TRUE(h.logged("system resumed after 600s of sleep"));
    EXPECT_TRUE(h.tunnelWatch().health().wakeCheckActive);
    h.clock.advanceStepwise(Millis(2'100));
    EXPECT_TRUE(h.logged("wake: probing the tunnel")) << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(h.logged("wake: tunnel answered — session kept"));
    EXPECT_FALSE(h.tunnelWatch().health().wakeCheckActive);
    EXPECT_TRUE(matching("^connection unhealthy").isEmpty());
    EXPECT_EQ(state(), VpnConnectionState::connected);
}

TEST_F(Health, AWakeWithoutALinkForTwentySecondsReconnectsAfterTwo)
{
    ControllerHarness& h = connected();
    h.uplink = false;
    h.onSystemResume(Millis(60'000));
    h.clock.advanceStepwise(Millis(2'000));
    EXPECT_TRUE(h.logged("wake: no network yet — waiting up to 20s"));
    h.clock.advanceStepwise(Millis(19'999));
    EXPECT_FALSE(h.logged("wake: no network for 20s — reconnecting"));
    h.clock.advanceStepwise(Millis(1));
    EXPECT_TRUE(h.logged("wake: no network for 20s — reconnecting")) << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(h.logged("connection unhealthy (resume after sleep: no network) — reconnecting in 2s"));
    h.clock.advanceStepwise(Millis(2'000));
    EXPECT_TRUE(h.logged("health reconnect"));
    EXPECT_EQ(state(), VpnConnectionState::connecting);
}

TEST_F(Health, ADarkWakeLeavesTheTunnelAndResumesWhenTheDisplayComesOn)
{
    ControllerHarness& h = connected();
    h.wakeKind = WakeKind::dark;
    h.onSystemResume(Millis(60'000));
    h.clock.advanceStepwise(Millis(2'000));
    EXPECT_TRUE(h.logged("wake: dark (no display) — tunnel left as is"));
    EXPECT_FALSE(h.tunnelWatch().health().wakeCheckActive);
    // Ordinary probes run meanwhile.
    const int probes = h.clash->probes;
    h.clock.advanceStepwise(kTick);
    EXPECT_EQ(h.clash->probes, probes + 1);
    EXPECT_FALSE(h.logged("wake: probing the tunnel"));

    h.wakeKind = WakeKind::full;
    h.clock.advanceStepwise(Millis(3'000));
    EXPECT_TRUE(h.logged("wake: display on — checking the tunnel")) << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(h.logged("wake: probing the tunnel"));
    EXPECT_TRUE(h.logged("wake: tunnel answered — session kept"));
    EXPECT_EQ(state(), VpnConnectionState::connected);
}

TEST_F(Health, ANetworkChangeWhileConnectedProbesOnce)
{
    ControllerHarness& h = connected();
    const int probes = h.clash->probes;
    h.onNetworkChange();
    h.drain();
    EXPECT_TRUE(h.logged("network interface changed while connected — probing the tunnel"));
    EXPECT_EQ(h.clash->probes, probes + 1);
    // The node's address is looked up again on the new network.
    EXPECT_TRUE(h.nodeLookupHosts.contains(h->activeProfile()->host));
    // The uplink as the platform describes it ("en0" here) is logged as it stands.
    EXPECT_TRUE(h.logged("en0"));
    EXPECT_TRUE(matching("^connection unhealthy").isEmpty());
    EXPECT_EQ(state(), VpnConnectionState::connected);
}

TEST_F(Health, ANetworkChangeMarksPingsStaleOnlyWhenLocationsHaveNodes)
{
    for (const bool nodes : {false, true}) {
        SCOPED_TRACE(nodes);
        ControllerHarness h;
        ServerLocation de;
        de.code = QStringLiteral("de");
        de.nameRu = QStringLiteral("de");
        if (nodes)
            de.nodes << LocationNode{QStringLiteral("a.example.com"), 443};
        h.restoreLocations(LocationsCatalog({de}, false));
        // A round measured before the change: a connect would not measure again.
        h.measurePings(PingRound{});
        ASSERT_FALSE(h.locations().pingRoundWanted());
        const qsizetype before = h.pingRounds.size();
        h.onNetworkChange();
        EXPECT_EQ(h.locations().pingRoundWanted(), nodes);
        // The pings are measured again, forced, once the network has settled.
        h.clock.advanceStepwise(Millis(4'999));
        EXPECT_EQ(h.pingRounds.size(), before);
        h.clock.advanceStepwise(Millis(1));
        EXPECT_EQ(h.pingRounds.size(), before + (nodes ? 1 : 0));
    }
}

TEST_F(Health, NetworkChangesDuringAConnectRestartItAfterGrowingPauses)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.clash->alive = false;
    h.beginConnect();
    ASSERT_EQ(h->machine().state(), VpnConnectionState::connecting);
    for (const int seconds : {2, 5, 15, 60}) {
        h.onNetworkChange();
        EXPECT_TRUE(h.logged(
            QStringLiteral("connection unhealthy (network interface changed during connect) — reconnecting in %1s")
                .arg(seconds)))
            << seconds << "\n"
            << h.logTexts().join('\n').toStdString();
        h.clock.advanceStepwise(Millis(seconds * 1'000));
        EXPECT_FALSE(h->healthReconnectPending());
    }
    EXPECT_EQ(h.logTexts().filter("health reconnect").size(), 4);
    EXPECT_EQ(h.tunnelWatch().health().stormGuard.failedCycles, 4);
}

TEST_F(Health, TimerStallsAreLoggedAtMostOnceAnHour)
{
    ControllerHarness h;
    h.onTimerStall(Millis(15'000));
    EXPECT_TRUE(h.logged("timer stall (app nap, not sleep): count=1 max_s=15"));
    h.advance(Millis(600'000));
    h.onTimerStall(Millis(20'000));
    EXPECT_EQ(h.logTexts().filter("timer stall").size(), 1);
    h.advance(Millis(3'000'000));
    h.onTimerStall(Millis(12'000));
    EXPECT_TRUE(h.logged("timer stall (app nap, not sleep): count=2 max_s=20"));
}

// ---- node address drift while connected ------------------------------------------------

inline namespace controller_health_test {

const QString kPinned = QStringLiteral("203.0.113.5");
const QString kMovedTo = QStringLiteral("203.0.113.9");

// What the resolvers and the card probe answer during a drift check.
struct DriftScript {
    QStringList resolved;
    std::optional<QString> doh;   // nothing: no second resolver
    ReachStep tcp = ReachStep::ok;
    int resolves = 0;
    int probes = 0;
};

QCoro::Task<NodeReachResult> cardProbe(std::shared_ptr<DriftScript> script)
{
    co_return NodeReachResult(ReachStep::ok, 5, script->tcp, 10, script->tcp, 20);
}

std::function<void(AppControllerPorts&)> driftPorts(std::shared_ptr<DriftScript> script)
{
    return [script](AppControllerPorts& ports) {
        ports.resolveNodeAddressSetPort = [script](QString) {
            ++script->resolves;
            return AppControllerPorts::answer(script->resolved);
        };
        ports.dohResolvePort = [script](QString, QStringList) { return AppControllerPorts::answer(script->doh); };
        ports.readCardIpv4SourcesPort = [](Millis) {
            return AppControllerPorts::answer(QList<QHostAddress>{QHostAddress(QStringLiteral("192.168.1.10"))});
        };
        ports.fastCheckProbePort = [script](QHostAddress, int, QString, QHostAddress) {
            ++script->probes;
            return cardProbe(script);
        };
    };
}

}  // namespace controller_health_test

class Drift : public Health {
protected:
    ControllerHarness& pinned()
    {
        ControllerHarness& h = connected(driftPorts(script_));
        h.pinDialAddress(QStringLiteral("a.example.com"), kPinned);
        // The connect's own node check probed through the cards; only the drift check's probes count.
        script_->probes = 0;
        return h;
    }
    QStringList checks() const { return matching("^node_addr_check "); }

    std::shared_ptr<DriftScript> script_ = std::make_shared<DriftScript>();
};

TEST_F(Drift, VerdictsOfARecheck)
{
    struct Case {
        const char* name;
        QString link;
        QStringList resolved;
        std::optional<QString> doh;
        QString result;   // "" for no check line
    };
    const QString literal =
        QStringLiteral("vless://11111111-2222-3333-4444-555555555555@198.51.100.7:443?security=tls#L");
    // A UDP node's host is resolved again but never judged: its dial address is not pinned by the core.
    const QString udp = QStringLiteral("hysteria2://pw@a.example.com:443#U");
    const std::vector<Case> cases{
        {"literal host", literal, {kMovedTo}, std::nullopt, ""},
        {"UDP link", udp, {kMovedTo}, std::nullopt, ""},
        {"same", kLinkA, {kMovedTo, kPinned}, std::nullopt, "same"},
        {"silent", kLinkA, {}, std::nullopt, "silent"},
        {"second opinion disagrees", kLinkA, {kMovedTo}, kPinned, "disagree"},
        {"suspect", kLinkA, {kMovedTo}, std::nullopt, "suspect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = std::make_shared<DriftScript>();
        script_->resolved = c.resolved;
        script_->doh = c.doh;
        link_ = c.link;
        ControllerHarness& h = pinned();
        script_->resolves = 0;
        h.run(h.recheckNodeAddresses(QStringLiteral("timer")));
        if (c.result.isEmpty()) {
            EXPECT_TRUE(checks().isEmpty()) << checks().join('\n').toStdString();
        } else {
            EXPECT_EQ(checks(),
                      QStringList{"node_addr_check node=a.example.com result=" + c.result + " reason=timer"});
        }
        // Only a literal address skips the lookup itself; a UDP host's answer is still cached.
        EXPECT_EQ(script_->resolves > 0, c.link != literal);
        if (c.link == udp) {
            EXPECT_EQ(h.nodeAddresses().fresh(QStringLiteral("a.example.com")), kMovedTo);
        }
        // No move waits for a quiet moment: a quiet minute moves nothing.
        h.clash->snapshots(TrafficSnapshot{1'000, 1'000, 0, 0});
        h.advance(Millis(60'000));
        h.clash->snapshots(TrafficSnapshot{1'000, 1'000, 0, 0});
        EXPECT_TRUE(matching("^node_addr_moved node=").isEmpty()) << h.logTexts().join('\n').toStdString();
    }
}

TEST_F(Drift, ASuspectConfirmedSeventySecondsLaterMovesAtAQuietMoment)
{
    script_->resolved = {kMovedTo};
    ControllerHarness& h = pinned();
    h.run(h.recheckNodeAddresses(QStringLiteral("timer")));
    ASSERT_EQ(checks().size(), 1);
    h.clock.advanceStepwise(Millis(69'999));
    EXPECT_EQ(checks().size(), 1);
    h.clock.advanceStepwise(Millis(1));
    ASSERT_TRUE(h.logged("node_addr_check node=a.example.com result=moved reason=timer"))
        << h.logTexts().join('\n').toStdString();

    // Quiet traffic for a full minute moves the node.
    h.clash->snapshots(TrafficSnapshot{1'000, 1'000, 0, 0});
    h.advance(Millis(59'999));
    h.clash->snapshots(TrafficSnapshot{1'000, 1'000, 0, 0});
    EXPECT_TRUE(matching("^node_addr_moved ").isEmpty());
    h.advance(Millis(1));
    h.clash->snapshots(TrafficSnapshot{1'000, 1'000, 0, 0});
    EXPECT_TRUE(h.logged("node_addr_moved node=a.example.com reason=dns waited_s=60 quiet=true"))
        << h.logTexts().join('\n').toStdString();
    // The restart's attempt dials the new address first.
    ASSERT_TRUE(h.session().attempt().moveHint.has_value());
    EXPECT_EQ(h.session().attempt().moveHint->address, kMovedTo);
}

TEST_F(Drift, ABusyNodeMovesAfterTwentyFiveMinutesAndAMoveBackIsHeld)
{
    script_->resolved = {kMovedTo};
    script_->doh = kMovedTo;
    ControllerHarness& h = pinned();
    h.run(h.recheckNodeAddresses(QStringLiteral("timer")));
    ASSERT_TRUE(h.logged("node_addr_check node=a.example.com result=moved reason=timer"));
    const TrafficSnapshot busy{3'000, 3'000, 0, 0};
    h.clash->snapshots(busy);
    h.advance(Millis(1'499'999));
    h.clash->snapshots(busy);
    EXPECT_TRUE(matching("^node_addr_moved ").isEmpty());
    h.advance(Millis(1));
    h.clash->snapshots(busy);
    EXPECT_EQ(matching("^node_addr_moved node=a.example.com reason=dns waited_s=1500 quiet=false$").size(), 1)
        << h.logTexts().join('\n').toStdString();

    // The next connection landed on the old address again: the guard holds further moves.
    h.pinDialAddress(QStringLiteral("a.example.com"), kPinned);
    h.startHealthChecks();
    EXPECT_TRUE(h.logged("node_addr_moved_noop node=a.example.com"));
}

TEST(DnsFailDetail, AnEmptyOrMissingVariantPrintsADash)
{
    CoreStatWindow window;
    window.dnsFail = 5;
    window.dnsPipe = 3;
    window.dnsOk = 0;
    const struct {
        std::optional<QString> variant;
        const char* tail;
    } cases[] = {
        {std::nullopt, "variant=-"},
        {QString(), "variant=-"},
        {QStringLiteral("tcp/reality+vision"), "variant=tcp/reality+vision"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dnsFailDetail(window, c.variant), QStringLiteral("dns_fail=5 dns_pipe=3 dns_ok=0 ") + c.tail);
}

TEST_F(Drift, AControllerGoneWhileTheNewAddressWaitsForItsSlotProbesNothing)
{
    script_->resolved = {kMovedTo};
    script_->doh = kMovedTo;
    ControllerHarness& h = pinned();
    // Two probes of the new address run elsewhere: the check waits for a slot.
    const std::shared_ptr<FastCheckSlots> probeSlots = h.nodePicker().fastCheckSlots();
    ASSERT_TRUE(probeSlots->tryTake(kMovedTo));
    ASSERT_TRUE(probeSlots->tryTake(kMovedTo));
    startDetached(h.recheckNodeAddresses(QStringLiteral("timer")), {}, QStringLiteral("recheck"));
    h.drain();
    ASSERT_TRUE(h.logged("node_addr_check node=a.example.com result=moved reason=timer"));
    ASSERT_EQ(script_->probes, 0);

    h.destroyController();
    probeSlots->release(kMovedTo);
    probeSlots->release(kMovedTo);
    h.drain();
    EXPECT_EQ(script_->probes, 0);
    // The slot it was handed went back.
    EXPECT_EQ(freeProbeSlots(*probeSlots), 8);
}
