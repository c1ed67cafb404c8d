// Tunnel verification after a core start and the connected announcement:
// the probe ladder and its traces, the slow-probe diagnostic, the probe
// host's own 5xx, the 40 s guard, a disconnect mid-verification, the steps
// of the announcement and the TUN memory.
#include "support/controller_harness.h"
#include "support/scripted_verification.h"
#include "support/test_links.h"

#include "core/client_caps.h"
#include "core/time_limit.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_verify_test {

// One try of the scripted tunnel probe: its word ("ok", "ok_fallback", a
// failure word, or "throw"), how long it takes on the fake clock, the
// status of a failure, and whether it never answers.
struct ProbeStep {
    QString word;
    qint64 ms = 0;
    std::optional<int> status;
    bool hang = false;
};

struct TunnelScript {
    QList<ProbeStep> steps;
    QList<int> limits;
    QList<qint64> calledAt;
    TimerFactory timers;
    UptimeClock uptime;
    std::shared_ptr<OneShotSignal> hold = std::make_shared<OneShotSignal>();
};

QCoro::Task<ProbeOutcome> play(std::shared_ptr<TunnelScript> script, int limitMs)
{
    script->limits << limitMs;
    script->calledAt << script->uptime().count();
    const qsizetype index = script->limits.size() - 1;
    const ProbeStep step = index < script->steps.size() ? script->steps[index] : ProbeStep{QStringLiteral("other")};
    if (step.hang) {
        std::shared_ptr<OneShotSignal> hold = script->hold;
        co_await hold->wait();
        co_return ProbeOutcome::failure(QStringLiteral("connect_timeout"), limitMs);
    }
    if (step.ms > 0)
        co_await waitFor(script->timers, Millis(step.ms));
    if (step.word == QLatin1String("throw"))
        throw std::runtime_error("probe crashed");
    if (step.word == QLatin1String("ok"))
        co_return ProbeOutcome::success(step.ms);
    if (step.word == QLatin1String("ok_fallback")) {
        ProbeSuccessDetails details;
        details.fallbackUsed = true;
        co_return ProbeOutcome::success(step.ms, details);
    }
    ProbeFailureDetails details;
    details.statusCode = step.status;
    if (step.status)
        details.respServer = QStringLiteral("nginx");
    co_return ProbeOutcome::failure(step.word, step.ms, details);
}

ProbeStep failing(const QString& word, qint64 ms = 0)
{
    return ProbeStep{word, ms};
}

class Verification : public ::testing::Test {
protected:
    // A controller whose tunnel probe plays `script`, with one link.
    ControllerHarness& make(ControllerHarness::Options options = {})
    {
        auto script = script_;
        auto previous = options.ports;
        options.ports = [script, previous](AppControllerPorts& ports) {
            ports.tunnelProbePort = [script](int limitMs) { return play(script, limitMs); };
            if (previous)
                previous(ports);
        };
        h_ = std::make_unique<ControllerHarness>(options);
        script_->timers = h_->clock.timerFactory();
        script_->uptime = h_->clock.uptime();
        h_->subscribe({kLinkA});
        return *h_;
    }
    // Connects and moves time until the verification has begun.
    void connectUntilVerifying()
    {
        h_->beginConnect();
        while (script_->limits.isEmpty() && h_->clock.now() < Millis(60'000))
            h_->clock.advanceStepwise(Millis(100));
        ASSERT_FALSE(script_->limits.isEmpty()) << h_->logTexts().join('\n').toStdString();
    }
    QStringList traces(const QString& event) const
    {
        return h_->logTexts().filter(QRegularExpression(QStringLiteral("^connect_trace .*event=") + event + ' '));
    }

    void TearDown() override { script_->hold->fire(); }

    std::shared_ptr<TunnelScript> script_ = std::make_shared<TunnelScript>();
    std::unique_ptr<ControllerHarness> h_;
};

}  // namespace controller_verify_test

TEST_F(Verification, ProbeLadderLimitsPausesAndTraces)
{
    struct Case {
        const char* name;
        bool hurried;
        QList<int> limits;
    };
    const Case cases[] = {
        {"normal", false, {3'000, 3'000, 5'000, 15'000}},
        {"hurried", true, {3'000, 8'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = std::make_shared<TunnelScript>();
        ControllerHarness& h = make();
        // The verification looked at: the first one, or the first on pass 1 of a hurried attempt.
        qsizetype verification = 0;
        qsizetype first = 0;   // its first try among all the tries
        if (c.hurried) {
            // Like failures on x and on y (with y's second pass) leave the attempt hurried for z.
            h.subscribe({QStringLiteral("vless://11111111-2222-3333-4444-555555555555@x.example.com:443?security=tls#X"),
                         QStringLiteral("vless://11111111-2222-3333-4444-555555555555@y.example.com:443?security=tls#Y"),
                         QStringLiteral("vless://11111111-2222-3333-4444-555555555555@z.example.com:443?security=tls#Z")});
            h.beginConnect();
            const auto hurriedTargets = [this] {
                return traces("verify_p2_targets").indexOf(QRegularExpression(".* pass=1 hurried=1"));
            };
            while (hurriedTargets() < 0 && h.clock.now() < Millis(300'000))
                h.clock.advanceStepwise(Millis(100));
            ASSERT_GE(hurriedTargets(), 0) << h.logTexts().join('\n').toStdString();
            verification = hurriedTargets();
            // The tries traced before that verification's targets are the earlier verifications'.
            for (const QString& line : h.logTexts()) {
                if (line.contains(QRegularExpression(" event=verify_p2_targets .* pass=1 hurried=1$")))
                    break;
                if (line.contains(QRegularExpression("^connect_trace .*event=verify_p2_start ")))
                    ++first;
            }
        } else {
            h.beginConnect();
        }
        h.clock.advanceStepwise(Millis(60'000));
        // Only the verification looked at counts here: after it fails, the failover may verify again
        // (a hurried one goes on to a second tunnel pass).
        const qsizetype n = c.limits.size();
        EXPECT_EQ(script_->limits.mid(first, n), c.limits);
        for (qsizetype i = first + 1; i < std::min(first + n, script_->calledAt.size()); ++i)
            EXPECT_EQ(script_->calledAt[i] - script_->calledAt[i - 1], 500) << "before try " << i + 1;

        const QStringList targets = traces("verify_p2_targets");
        ASSERT_GT(targets.size(), verification);
        EXPECT_TRUE(targets[verification].contains(
            QStringLiteral(" tun_mtu=9000 pass=1 hurried=%1").arg(c.hurried ? 1 : 0)))
            << targets[verification].toStdString();
        const QStringList starts = traces("verify_p2_start");
        const QStringList finishes = traces("verify_p2_finish");
        ASSERT_GE(starts.size(), first + n);
        ASSERT_GE(finishes.size(), first + n);
        // The tries are numbered over the whole connect attempt.
        for (qsizetype i = first; i < first + n; ++i) {
            EXPECT_TRUE(starts[i].contains(QStringLiteral("attempt=%1 timeout_ms=%2 ").arg(i + 1).arg(c.limits[i - first])))
                << starts[i].toStdString();
            EXPECT_TRUE(finishes[i].contains(QStringLiteral("attempt=%1 outcome=other duration_ms=0 ").arg(i + 1)))
                << finishes[i].toStdString();
        }
    }
}

TEST_F(Verification, AThrowingProbeIsOneFailedTryAndTheNextOneCanVerify)
{
    script_->steps = {failing(QStringLiteral("throw"), 40), ProbeStep{QStringLiteral("ok_fallback"), 120}};
    ControllerHarness& h = make();
    connectUntilVerifying();
    h.clock.advanceStepwise(Millis(5'000));
    EXPECT_EQ(h->machine().state(), VpnConnectionState::connected);
    const QStringList finishes = traces("verify_p2_finish");
    ASSERT_EQ(finishes.size(), 2);
    EXPECT_TRUE(finishes[0].contains("attempt=1 outcome=other duration_ms=40 ")) << finishes[0].toStdString();
    EXPECT_TRUE(finishes[1].contains("attempt=2 outcome=ok_fallback duration_ms=120 ")) << finishes[1].toStdString();
    EXPECT_TRUE(h.logged("verify: owned P2 unavailable — legacy fallback verified tunnel"));
}

TEST_F(Verification, ASlowFirstProbeGetsACoreDiagnosticAHundredMillisecondsLater)
{
    struct Case {
        qint64 ms;
        bool diagnostic;
    };
    for (const Case c : {Case{3'200, true}, Case{2'999, false}}) {
        SCOPED_TRACE(c.ms);
        script_ = std::make_shared<TunnelScript>();
        script_->steps = {ProbeStep{QStringLiteral("ok"), c.ms}};
        ControllerHarness::Options options;
        options.ports = [](AppControllerPorts& ports) {
            ports.readCoreLogTailPort = [](CoreLogTailRead) {
                return AppControllerPorts::answer(std::optional<QString>(QString()));
            };
        };
        ControllerHarness& h = make(options);
        connectUntilVerifying();
        const Millis answered = Millis(script_->calledAt[0] + c.ms);
        h.clock.advanceStepwise(answered - h.clock.uptime()());
        EXPECT_EQ(h->machine().state(), VpnConnectionState::connected);
        EXPECT_TRUE(h.logged(QStringLiteral("connected via a.example.com variant=%1 (verified p2=%2ms, tried=1)")
                                 .arg(linkVariant(h->profiles()[0]))
                                 .arg(c.ms)));
        h.clock.advanceStepwise(Millis(99));
        EXPECT_TRUE(traces("verify_p2_core").isEmpty());
        h.clock.advanceStepwise(Millis(1));
        const QStringList core = traces("verify_p2_core");
        ASSERT_EQ(core.size(), c.diagnostic ? 1 : 0);
        if (c.diagnostic) {
            EXPECT_TRUE(core[0].contains(" attempt=1 available=1 fresh_lines=0 dns_fail=0 ")) << core[0].toStdString();
        }
        h.clock.advanceStepwise(Millis(10'000));
        EXPECT_EQ(traces("verify_p2_core").size(), c.diagnostic ? 1 : 0);
    }
}

TEST_F(Verification, TheDirectProbeAsksTheServiceOutsideTheTunnelOverTheApiClient)
{
    // The program's own direct probe: every tunnel try fails while the
    // service's sites answer 204 outside the tunnel, so the exit is to blame.
    const QString generate204 = QStringLiteral("/app/v1/generate_204");
    script_->steps = {failing(QStringLiteral("tls")), failing(QStringLiteral("tls")), failing(QStringLiteral("tls")),
                      failing(QStringLiteral("tls"))};
    ControllerHarness::Options options;
    options.apiHttp = [generate204](QString, QUrl url, HttpHeaders, std::optional<QString>) {
        return AppControllerPorts::answer(HttpResult{url.path() == generate204 ? 204 : 503, {}, {}});
    };
    ControllerHarness& h = make(options);
    connectUntilVerifying();
    const qsizetype callsBefore = h.apiCalls.size();
    h.clock.advanceStepwise(Millis(5'000));
    QStringList asked;
    for (qsizetype i = callsBefore; i < h.apiCalls.size(); ++i)
        if (h.apiCalls[i].url.path() == generate204)
            asked << h.apiCalls[i].method + QLatin1Char(' ') + h.apiCalls[i].url.host();
    // The main site and the subscription's host, each once.
    EXPECT_EQ(asked.size(), 2) << asked.join(", ").toStdString();
    EXPECT_TRUE(asked.contains("GET panel.example.com")) << asked.join(", ").toStdString();
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("^verify failed: exit_dead node=a.example.com .* direct_ok=1 err=tls "))
                  .size(),
              1)
        << h.logTexts().join('\n').toStdString();
}

TEST_F(Verification, TheProbeHostsOwnServerErrorVerifiesWithoutFailover)
{
    const ProbeStep answer5xx{QStringLiteral("probe_5xx"), 0, 503};
    script_->steps = {answer5xx, answer5xx, answer5xx, answer5xx};
    ControllerHarness& h = make();
    connectUntilVerifying();
    h.clock.advanceStepwise(Millis(30'000));
    EXPECT_EQ(script_->limits.size(), 4);
    EXPECT_EQ(h->machine().state(), VpnConnectionState::connected);
    EXPECT_TRUE(h.logged("verify: probe answered 503 through the tunnel (server=nginx) — our probe host is unwell, "
                         "not the node: verified by its answer, circle not spun"));
    const QList<TelemetryEvent> unavailable = h.events(TelemetryEventType::probeUnavailable);
    ASSERT_EQ(unavailable.size(), 1);
    EXPECT_EQ(unavailable[0].level, TelemetryLevel::warning);
    EXPECT_EQ(unavailable[0].message, "probe_5xx");
    const Json& data = *unavailable[0].data;
    EXPECT_EQ(data["err"], "probe_5xx");
    EXPECT_EQ(data["status"], "503");
    EXPECT_EQ(data["node"], "a.example.com");
    EXPECT_EQ(data["attempt"], "1");
    EXPECT_EQ(h.events(TelemetryEventType::connectVerified).size(), 1);
}

TEST_F(Verification, TheGuardFailsTheConnectAfterFortySecondsWithoutAVerdict)
{
    script_->steps = {failing(QStringLiteral("connect_timeout"), 3'000), failing(QStringLiteral("connect_timeout"), 3'000),
                      failing(QStringLiteral("connect_timeout"), 5'000), ProbeStep{QString(), 0, {}, true}};
    ControllerHarness& h = make();
    connectUntilVerifying();
    const qint64 began = script_->calledAt[0];
    h.clock.advanceStepwise(Millis(began + 39'999) - h.clock.uptime()());
    ASSERT_EQ(script_->limits.size(), 4);
    EXPECT_EQ(h->machine().state(), VpnConnectionState::connecting);
    h.clock.advanceStepwise(Millis(1));
    EXPECT_EQ(h->machine().state(), VpnConnectionState::error);
    EXPECT_EQ(h->machine().lastError(), "connect timeout after verification budget");
    EXPECT_TRUE(h.logTexts().filter(QRegularExpression("^verify failed")).isEmpty());
}

TEST_F(Verification, ADisconnectDuringTheThirdProbeEndsItSilently)
{
    script_->steps = {failing(QStringLiteral("reset"), 100), failing(QStringLiteral("reset"), 100),
                      ProbeStep{QString(), 0, {}, true}};
    ControllerHarness& h = make();
    connectUntilVerifying();
    while (script_->limits.size() < 3 && h.clock.now() < Millis(60'000))
        h.clock.advanceStepwise(Millis(100));
    ASSERT_EQ(script_->limits.size(), 3);
    ASSERT_EQ(traces("verify_p2_start").size(), 3);
    ASSERT_EQ(traces("verify_p2_finish").size(), 2);
    h.run(h->disconnect());
    EXPECT_EQ(h->machine().state(), VpnConnectionState::disconnected);
    // The third probe answers only now, long after the disconnect: it is no
    // step of that connect any more, so it is neither traced nor followed by
    // a fourth probe, a failure verdict or the 40 s guard.
    script_->hold->fire();
    h.clock.advanceStepwise(Millis(60'000));
    EXPECT_EQ(script_->limits.size(), 3);
    EXPECT_EQ(traces("verify_p2_start").size(), 3);
    EXPECT_EQ(traces("verify_p2_finish").size(), 2);
    EXPECT_TRUE(h.logTexts().filter(QRegularExpression("^verify failed")).isEmpty());
    EXPECT_EQ(h->machine().state(), VpnConnectionState::disconnected);
    EXPECT_TRUE(h.events(TelemetryEventType::connectSuccess).isEmpty());
    EXPECT_TRUE(h.logTexts().filter(QRegularExpression("^connected via ")).isEmpty());
    EXPECT_FALSE(h->machine().lastError().has_value());
}

TEST_F(Verification, TheAnnouncementRunsItsStepsInOrder)
{
    script_->steps = {ProbeStep{QStringLiteral("ok"), 120}};
    ControllerHarness& h = make();
    SelfHealTrack track;
    track.node = QStringLiteral("b.example.com");
    h.tunnelWatch().adoptSelfHeal(track);
    // Five network changes on the no-internet screen, two retries of its own,
    // then persistence; the retry's connect keeps all of it.
    h.showNoInternet();
    for (int cycle = 0; cycle < 5; ++cycle)
        h.onNetworkChange();
    h.armNoInternetRetry();
    h.armNoInternetRetry();
    h.persistAfter(QStringLiteral("verify: no_internet"), QStringLiteral("no_internet"));
    startDetached(h.session().connect(QStringLiteral("auto")), {}, QStringLiteral("retry connect"));
    while (script_->limits.isEmpty() && h.clock.now() < Millis(60'000))
        h.clock.advanceStepwise(Millis(100));
    ASSERT_FALSE(script_->limits.isEmpty()) << h.logTexts().join('\n').toStdString();
    ASSERT_EQ(h.tunnelWatch().reconnect().noInternetRetry, 2);
    ASSERT_EQ(h.tunnelWatch().health().stormGuard.failedCycles, 5);
    ASSERT_TRUE(h.session().autoSeriesActive());
    h.scheduleHealthReconnect(QStringLiteral("network change"), false, true);
    TunnelWatch& watch = h.tunnelWatch();
    for (int attempt = 0; attempt < 4; ++attempt)
        watch.noteAttemptStart(true);
    // The reconnect streak keeps this attempt's trace on the machine.
    ASSERT_FALSE(watch.health().traceThrottle.tracesOffMachine());
    const qsizetype eventsBefore = h.events().size();
    const int flushesBefore = h.core->dnsFlushes;
    h.clock.advanceStepwise(Millis(120));

    EXPECT_EQ(h->machine().state(), VpnConnectionState::connected);
    EXPECT_TRUE(h.logged("network-change reconnect cancelled — попытка подключилась, проверяю туннель"));
    EXPECT_FALSE(h.tunnelWatch().health().healthReconnectTimer);
    EXPECT_FALSE(h.tunnelWatch().health().healthReconnectPending);
    EXPECT_EQ(h.clash->trafficStarts, 1);
    EXPECT_TRUE(h->firstConnectDone());
    EXPECT_FALSE(h->splitTunnelReconnectRequired());
    ASSERT_TRUE(h->connectedAt().has_value());
    EXPECT_EQ(h->sessionBytesUp(), 0);
    EXPECT_EQ(h->sessionBytesDown(), 0);
    EXPECT_EQ(h.core->dnsFlushes, flushesBefore + 1);
    EXPECT_EQ(h.session().lastVerdict(), "verified");
    EXPECT_EQ(h.tunnelWatch().reconnect().noInternetRetry, 0);
    EXPECT_FALSE(h.session().autoSeriesActive());
    EXPECT_EQ(h.tunnelWatch().health().stormGuard.failedCycles, 0);
    EXPECT_TRUE(h.tunnelWatch().health().traceThrottle.tracesOffMachine());   // the streak ended
    EXPECT_TRUE(h.tunnelWatch().health().loopDetector.connectedAt.has_value());
    EXPECT_TRUE(h.tunnelWatch().health().verifiedAtUtc.has_value());

    const QList<TelemetryEvent> all = h.events();
    QList<TelemetryEventType> types;
    for (qsizetype i = eventsBefore; i < all.size(); ++i)
        if (all[i].type == TelemetryEventType::connectSuccess || all[i].type == TelemetryEventType::connectVerified)
            types << all[i].type;
    EXPECT_EQ(types, (QList<TelemetryEventType>{TelemetryEventType::connectSuccess, TelemetryEventType::connectVerified}));
    const TelemetryEvent success = h.events(TelemetryEventType::connectSuccess).value(0);
    ASSERT_TRUE(success.data);
    EXPECT_EQ((*success.data)["host"], "a.example.com");
    EXPECT_TRUE((*success.data).contains("ms"));
    const TelemetryEvent verified = h.events(TelemetryEventType::connectVerified).value(0);
    EXPECT_EQ(verified.message, "connect_verified");
    const Json& data = *verified.data;
    const Json expected = {{"node", "a.example.com"},  {"tried", "1"},     {"probe_tunnel_ms", "120"},
                           {"reconnect", "0"},         {"source", "auto"}, {"cycle", "0"},
                           {"tun_mtu", "9000"},        {"pass", "1"},      {"fc", "0/0"},
                           {"fc_wait_ms", "0"},        {"fc_mark", "none"}, {"srv_pos", "1"},
                           {"attempt", "1"},           {"mode", "full"}};
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(data.value(key, Json()), value) << key;
    EXPECT_EQ(data["variant"], linkVariant(h->profiles()[0]).toStdString());

    // Persistence ends (its round is kept), then the self-heal that began on another node ends as a switch.
    EXPECT_FALSE(h.tunnelWatch().reconnect().reconnectPersistActive);
    EXPECT_EQ(h.tunnelWatch().reconnect().reconnectPersistAttempts, 0);
    EXPECT_EQ(h.tunnelWatch().reconnect().persistRound, 1);
    EXPECT_FALSE(h.tunnelWatch().health().selfHeal);
    const QStringList texts = h.logTexts();
    const qsizetype persisted = texts.indexOf("auto_reconnect_success attempt=0 persist_round=1");
    const qsizetype healed = texts.indexOf(QRegularExpression("^self_heal .* outcome=switched_node .*"));
    const qsizetype connected = texts.indexOf(QRegularExpression("^connected via a\\.example\\.com .*"));
    const qsizetype finished = texts.indexOf(QRegularExpression("^connect_trace .*event=finish outcome=connected .*"));
    ASSERT_GE(persisted, 0);
    ASSERT_GT(healed, persisted);
    ASSERT_GT(connected, healed);
    EXPECT_GT(finished, connected);
}

TEST(VerificationSecondPass, RemembersTheSafeMtuOnce)
{
    ScriptedVerification script;
    ControllerHarness::Options options;
    options.ports = [&script](AppControllerPorts& ports) { script.bind(ports); };
    ControllerHarness h(std::move(options));
    h.subscribe({kLinkA, QStringLiteral("vless://11111111-2222-3333-4444-555555555555@b.example.com:443?security=tls#B")});
    h.ensureSettingsRestored();
    const QString line = QStringLiteral("tun profile: запомнили MTU 1420 для этой машины");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int writesBefore = h.storage->operations.filter(QRegularExpression("^write settings=")).size();
        h.beginConnect();
        // Each round's first pass runs on the full MTU; the same failure on
        // both nodes brings the second pass on the safe one.
        h.session().setTunMtu(9000);
        for (int node = 0; node < 2; ++node) {
            ASSERT_TRUE(script.waitForVerification(h)) << h.logTexts().join('\n').toStdString();
            script.play(h, VerificationPlay{});
        }
        ASSERT_EQ(h.session().attempt().tunPass, 2);
        ASSERT_EQ(h.session().attempt().tunMtuActive, 1420);
        ASSERT_TRUE(script.waitForVerification(h));
        script.play(h, VerificationPlay::verified());
        ASSERT_EQ(h->machine().state(), VpnConnectionState::connected) << h.logTexts().join('\n').toStdString();
        EXPECT_EQ(h.logTexts().filter(line).size(), 1);
        EXPECT_TRUE(h.coreRun().start().tunMtuSafe);
        // Other connect steps save settings too; only the first round must have saved at all.
        const int writes = h.storage->operations.filter(QRegularExpression("^write settings=")).size() - writesBefore;
        if (round == 0) {
            EXPECT_GE(writes, 1);
        }
        h.run(h->disconnect());
        h.drain();
    }
    script.failEvery(VerificationPlay{});
    ASSERT_TRUE(h.storedSettings().has_value());
    EXPECT_EQ((*h.storedSettings())["tunMtuSafe"], true);
}

TEST_F(Verification, LocationPingsFollowFiveSecondsAfterAConnectWithoutAFreshRound)
{
    struct Case {
        bool haveRound;
        bool stale;
        bool pings;
    };
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "round=" << c.haveRound << " stale=" << c.stale);
        script_ = std::make_shared<TunnelScript>();
        script_->steps = {ProbeStep{QStringLiteral("ok"), 10}};
        ControllerHarness& h = make();
        ServerLocation de;
        de.code = QStringLiteral("de");
        de.nameRu = QStringLiteral("Германия");
        de.nodes = {LocationNode{QStringLiteral("a.example.com"), 443}};
        h.restoreLocations(LocationsCatalog({de}, false));
        if (c.haveRound)
            h.measurePings(PingRound{});
        if (c.stale) {
            // The network changes; the round that follows it gets no answer,
            // so the numbers at hand stay those of the old network.
            h.network->onChange();
            h.clock.advanceStepwise(Millis(5'000));
        }
        connectUntilVerifying();
        h.clock.advanceStepwise(Millis(10));
        ASSERT_EQ(h->machine().state(), VpnConnectionState::connected);
        const qsizetype rounds = h.pingRounds.size();
        h.clock.advanceStepwise(Millis(4'999));
        EXPECT_EQ(h.pingRounds.size(), rounds);
        h.clock.advanceStepwise(Millis(1));
        EXPECT_EQ(h.pingRounds.size(), rounds + (c.pings ? 1 : 0));
        if (c.pings) {
            EXPECT_TRUE(h.pingRounds.last().vpnOn);
        }
    }
}
