// Failover after a failed verification: the circle's time budget, the second
// TUN pass after the same failure on two nodes, the reach probe of a failed
// node, the subscription refetch of an exhausted circle, the probe-failure
// events, access closed, no internet, a core exit while connecting, and the
// all-nodes-failed report with its gate and the fall-back to the automatic
// location.
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/scripted_verification.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_failover_test {

QString linkOf(const QString& host, int port = 443)
{
    return QStringLiteral("vless://11111111-2222-3333-4444-555555555555@%1:%2?security=tls#%1").arg(host).arg(port);
}

const QString kNodeLinkA = linkOf(QStringLiteral("a.example.com"));
const QString kNodeLinkB = linkOf(QStringLiteral("b.example.com"));
const QString kLinkC = linkOf(QStringLiteral("c.example.com"));

// A panel answering `body`, after `hold` fires when one is set.
QCoro::Task<FetchResult> heldPanel(std::shared_ptr<std::shared_ptr<OneShotSignal>> hold, QString body)
{
    if (const std::shared_ptr<OneShotSignal> gate = *hold)
        co_await gate->wait();
    co_return FetchResult{body, {}};
}

QCoro::Task<NodeReachResult> reachOk(std::shared_ptr<QStringList> calls, QString host)
{
    *calls << host;
    co_return NodeReachResult(ReachStep::ok, 5, ReachStep::ok, 10, ReachStep::ok, 20);
}

VerifyResult failed(VerifyVerdict verdict, const QString& err = QStringLiteral("connect_timeout"),
                    const QString& directOk = QStringLiteral("0"))
{
    VerifyResult r;
    r.verdict = verdict;
    r.err = err;
    r.directOk = directOk;
    r.stage = QStringLiteral("tunnel");
    return r;
}

// A connect through the fake core whose verifications wait for the test:
// each test plays a verification's outcome through the probes, and the
// connect's own verification and failover take it from there.
class Failover : public ::testing::Test {
protected:
    // With `probesFail` every verification fails at once by itself.
    ControllerHarness& make(const QStringList& links, bool probesFail = false)
    {
        ControllerHarness::Options options;
        script_ = std::make_unique<ScriptedVerification>();
        if (probesFail)
            script_->failEvery(VerificationPlay{});
        auto afterCalls = afterCalls_;
        uptimeAhead_ = std::make_shared<Millis>(0);
        options.fetchSubscription = fetch_;
        options.ports = [script = script_.get(), afterCalls, ahead = uptimeAhead_,
                         more = morePorts_](AppControllerPorts& ports) {
            if (more)
                more(ports);
            ports.monotonicNowPort = [uptime = ports.monotonicNowPort, ahead] { return uptime() + *ahead; };
            script->bind(ports);
            ports.nodeReachProbePort = [afterCalls](QString host, quint16, QString) {
                return reachOk(afterCalls, host);
            };
        };
        h_ = std::make_unique<ControllerHarness>(options);
        script_->onDecide([this](const VerificationPlay&) {
            decidedAt_ = h_->clock.wall()();
            // The circle has run for `ringMs_` when the verdict comes: the
            // uptime clock the controller reads moves on by what is missing,
            // as after a long stall, without firing the timers of the fake clock.
            const AttemptState& a = h_->session().attempt();
            const qint64 ring = h_->connectElapsedMs() - a.circleStartMs.value_or(0) - a.pausedMs;
            if (const qint64 missing = ringMs_ - ring; missing > 0)
                *uptimeAhead_ += Millis(missing);
        });
        h_->subscribe(links);
        return *h_;
    }
    // Starts the connect and waits until the core runs and is being verified.
    void connect()
    {
        h_->beginConnect();
        waitForRun();
    }
    void waitForRun() { ASSERT_TRUE(script_->waitForVerification(*h_)) << h_->logTexts().join('\n').toStdString(); }
    // Plays the verification of the active node to `result`'s verdict, the
    // circle having run for `ringMs` by then; returns once the failover has
    // decided: the connect ended, or the next verification waits.
    void fail(const VerifyResult& result, qint64 ringMs = 1'000)
    {
        ASSERT_TRUE(script_->verifying(*h_));
        const int decided = script_->decided();
        ringMs_ = ringMs;
        script_->play(*h_, VerificationPlay::of(result));
        ASSERT_GT(script_->decided(), decided) << h_->logTexts().join('\n').toStdString();
    }
    QStringList matching(const QString& pattern) const { return h_->logTexts().filter(QRegularExpression(pattern)); }
    QString active() const { return h_->controller().activeProfile().value_or(VlessLink{}).host; }

    void TearDown() override
    {
        if (script_)
            script_->failEvery(VerificationPlay{});
    }

    std::unique_ptr<ScriptedVerification> script_;
    // Set before `make`: the panel's fetch and a change of the ports.
    SubscriptionFetchFunction fetch_;
    std::function<void(AppControllerPorts&)> morePorts_;
    // The circle's time the next verdict comes at.
    qint64 ringMs_ = 0;
    // When the last verification came to its verdict, on the wall clock.
    QDateTime decidedAt_;
    std::shared_ptr<QStringList> afterCalls_ = std::make_shared<QStringList>();
    // How far the controller's uptime clock runs ahead of the fake clock.
    std::shared_ptr<Millis> uptimeAhead_;
    std::unique_ptr<ControllerHarness> h_;
};

}  // namespace controller_failover_test

TEST_F(Failover, TheCircleBudgetDecidesBetweenTheNextNodeAndAStop)
{
    struct Case {
        qint64 ring;
        bool hurried;
        bool next;
    };
    for (const Case c : {Case{99'999, false, true}, Case{100'000, false, false}, Case{130'000, true, false}}) {
        SCOPED_TRACE(c.ring);
        TearDown();
        ControllerHarness& h = make({kNodeLinkA, kNodeLinkB, kLinkC});
        connect();
        if (c.hurried) {
            // The same failure on a node before: with this one, a pass-2 retry would be due.
            fail(failed(VerifyVerdict::nodeUnreachable));
            waitForRun();
        }
        fail(failed(VerifyVerdict::nodeUnreachable), c.ring);
        if (c.hurried) {
            ASSERT_TRUE(h.session().attempt().sharedFailure.hurried());
        }
        if (c.next) {
            EXPECT_EQ(matching("^failover: next node b.example.com \\(attempt 2\\)$").size(), 1);
            EXPECT_EQ(h->machine().state(), VpnConnectionState::connecting);
            EXPECT_EQ(active(), "b.example.com");
        } else {
            EXPECT_EQ(h.session().attempt().stopReason, "budget");
            EXPECT_TRUE(h.session().attempt().stoppedOnBudget);
            EXPECT_EQ(matching("^failover: стоп по потолку времени \\(").size(), 1);
            EXPECT_TRUE(matching("одинаковых отказа подряд").isEmpty());
            EXPECT_EQ(h->machine().lastError(), "verify: all_nodes_failed");
            EXPECT_EQ(h.session().attempt().errorKey, "error_connect_budget");
        }
    }
}

TEST_F(Failover, TheSameFailureOnTwoNodesRetriesTheSecondWithTheOtherMtu)
{
    for (const bool safeMtu : {false, true}) {
        SCOPED_TRACE(safeMtu);
        TearDown();
        ControllerHarness& h = make({kNodeLinkA, kNodeLinkB, kLinkC});
        h.coreRun().setTunMtuSafe(safeMtu);
        connect();
        const int passOne = safeMtu ? 1420 : 9000;
        ASSERT_EQ(h.session().attempt().tunMtu, passOne);
        fail(failed(VerifyVerdict::nodeUnreachable));
        waitForRun();
        ASSERT_EQ(active(), "b.example.com");
        fail(failed(VerifyVerdict::nodeUnreachable));
        const AttemptState& a = h.session().attempt();
        EXPECT_TRUE(a.sharedFailure.hurried());
        EXPECT_EQ(a.tunPass, 2);
        EXPECT_EQ(a.tunMtuActive, safeMtu ? 9000 : 1420);
        EXPECT_EQ(active(), "b.example.com");
        EXPECT_EQ(matching(QStringLiteral("^failover: 2 одинаковых отказа подряд \\(.*\\) — второй заход тем же узлом "
                                          "с MTU %1, круг после него продолжится$")
                               .arg(a.tunMtuActive))
                      .size(),
                  1);
        EXPECT_EQ(matching("event=failover_tun_profile ").size(), 1);
        // The restarted core is ranked with "hold" and verified on the short schedule.
        waitForRun();
        EXPECT_EQ(matching(" why=hold$").size(), 1);
        EXPECT_EQ(matching(QStringLiteral("event=verify_p2_targets .* tun_mtu=%1 pass=2 hurried=1")
                               .arg(a.tunMtuActive))
                      .size(),
                  1);
        // The next step returns to pass 1.
        fail(failed(VerifyVerdict::exitDead, QStringLiteral("tls")));
        EXPECT_EQ(h.session().attempt().tunPass, 1);
        EXPECT_EQ(h.session().attempt().tunMtuActive, passOne);
    }
}

TEST_F(Failover, TheSameFailureTwiceOnOneHostDoesNotHurry)
{
    ControllerHarness& h =
        make({linkOf(QStringLiteral("a.example.com"), 443), linkOf(QStringLiteral("a.example.com"), 8443), kLinkC});
    connect();
    fail(failed(VerifyVerdict::nodeUnreachable));
    waitForRun();
    fail(failed(VerifyVerdict::nodeUnreachable));
    EXPECT_FALSE(h.session().attempt().sharedFailure.hurried());
    EXPECT_EQ(h.session().attempt().tunPass, 1);
    EXPECT_EQ(active(), "c.example.com");
}

TEST_F(Failover, AWorkingDirectProbeLooksAtTheFailedNodeAtMostTwice)
{
    ControllerHarness& h = make({kNodeLinkA, kNodeLinkB, kLinkC, linkOf(QStringLiteral("d.example.com"))});
    connect();
    for (int i = 0; i < 3; ++i) {
        fail(failed(VerifyVerdict::exitDead, QStringLiteral("tls"), QStringLiteral("1")));
        waitForRun();
    }
    EXPECT_EQ(*afterCalls_, (QStringList{"a.example.com", "b.example.com"}));
    EXPECT_EQ(h.session().attempt().reachProbesAfter, 2);
    EXPECT_TRUE(h.session().attempt().internetSeen);
    EXPECT_EQ(h.session().attempt().internetBy, "direct");
}

TEST_F(Failover, AUdpNodeIsOnlyLoggedAsSkipped)
{
    const QString udp = QStringLiteral("hy2://secret@u.example.com:443?sni=u.example.com#U");
    ControllerHarness& h = make({udp, kNodeLinkB});
    connect();
    ASSERT_EQ(active(), "u.example.com");
    fail(failed(VerifyVerdict::exitDead, QStringLiteral("tls"), QStringLiteral("1")));
    EXPECT_TRUE(afterCalls_->isEmpty());
    EXPECT_EQ(matching(" skipped=udp$").size(), 1);
    EXPECT_EQ(h.session().attempt().reachSummary.value(0), "u=udp") << h.session().attempt().reachSummary.join(' ').toStdString();
}

TEST_F(Failover, AnExhaustedCircleRefetchesOnceAndNewLinksContinueIt)
{
    ControllerHarness& h = make({kNodeLinkA});
    connect();
    h.panel = [](const QUrl&) { return FetchResult{kNodeLinkA + '\n' + kNodeLinkB, {}}; };
    fail(failed(VerifyVerdict::nodeUnreachable));
    EXPECT_EQ(matching("^failover: circle exhausted — refetching subscription$").size(), 1);
    EXPECT_EQ(active(), "b.example.com");
    EXPECT_EQ(h->machine().state(), VpnConnectionState::connecting);
    waitForRun();
    // Another failure word, so two like failures in a row do not start a second tunnel pass.
    fail(failed(VerifyVerdict::nodeUnreachable, QStringLiteral("tls")));
    // A second exhaustion gives up.
    EXPECT_EQ(matching("^failover: circle exhausted").size(), 1);
    EXPECT_EQ(h->machine().lastError(), "verify: all_nodes_failed") << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h.session().attempt().errorKey, "error_all_nodes_failed");
    EXPECT_EQ(matching("^all_nodes_failed tried=2 internet=0 refreshed=1 verdicts=node_unreachable=2 ").size(), 1);
}

TEST_F(Failover, ARefetchThatFailsEndsAsAllNodesFailed)
{
    // The fetch layer turns any panel failure into a subscription error: a plain failure of the refetch.
    ControllerHarness& h = make({kNodeLinkA}, true);
    h.panel = [](const QUrl&) -> FetchResult { throw std::runtime_error("panel exploded"); };
    h.beginConnect();
    for (int i = 0; i < 1'200 && h->machine().state() == VpnConnectionState::connecting; ++i)
        h.clock.advanceStepwise(Millis(100));
    EXPECT_TRUE(h.logged("failover: circle exhausted — refetching subscription"));
    EXPECT_EQ(matching("^all_nodes_failed tried=1 .* refreshed=1 ").size(), 1) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h->machine().lastError(), "verify: all_nodes_failed");
}

TEST_F(Failover, NodeProbeFailEventsStopAtTenKeys)
{
    QStringList links;
    for (int i = 0; i < 12; ++i)
        links << linkOf(QStringLiteral("n%1.example.com").arg(i));
    ControllerHarness& h = make(links);
    connect();
    for (int i = 0; i < 11; ++i) {
        // Different words keep the attempt from hurrying.
        fail(failed(VerifyVerdict::nodeUnreachable, QStringLiteral("w%1").arg(i)));
        waitForRun();
    }
    const QList<TelemetryEvent> events = h.events(TelemetryEventType::nodeProbeFail);
    ASSERT_EQ(events.size(), 10);
    const Json data = events[0].data.value_or(Json());
    EXPECT_EQ(events[0].level, TelemetryLevel::warning);
    EXPECT_EQ(events[0].message, "node_unreachable");
    EXPECT_EQ(data.value("node", ""), "n0.example.com");
    EXPECT_EQ(data.value("failover", ""), "1");
    EXPECT_EQ(data.value("pass", ""), "1");
    EXPECT_EQ(data.value("err", ""), "w0");
}

TEST_F(Failover, APassTwoFailureIsAKeyOfItsOwn)
{
    ControllerHarness& h = make({kNodeLinkA, kNodeLinkB, kLinkC});
    connect();
    fail(failed(VerifyVerdict::nodeUnreachable));
    waitForRun();
    fail(failed(VerifyVerdict::nodeUnreachable));   // hurried: b again on pass 2
    waitForRun();
    fail(failed(VerifyVerdict::nodeUnreachable));   // b's pass-2 failure
    QStringList nodes;
    for (const TelemetryEvent& e : h.events(TelemetryEventType::nodeProbeFail))
        nodes << QString::fromStdString(e.data.value_or(Json()).value("node", "")) + QLatin1Char('/') +
                     QString::fromStdString(e.data.value_or(Json()).value("pass", ""));
    EXPECT_EQ(nodes, (QStringList{"a.example.com/1", "b.example.com/1", "b.example.com/2"}));
}

TEST_F(Failover, NoInternetMarksNoNodeAndWaitsForTheNetwork)
{
    ControllerHarness& h = make({kNodeLinkA, kNodeLinkB});
    connect();
    fail(failed(VerifyVerdict::noInternet));
    EXPECT_EQ(h.session().attempt().failover.triedCount(), 0);
    EXPECT_EQ(h.session().attempt().errorKey, "error_no_internet");
    EXPECT_EQ(h->machine().lastError(), "verify: no_internet");
    EXPECT_TRUE(h.logged("verify: no internet — waiting for the network"));
    EXPECT_TRUE(h.noInternetRetryArmed());
    EXPECT_EQ(matching("^all_nodes_failed tried=1 internet=0 ").size(), 1);
    EXPECT_EQ(matching(" stop=no_internet ").size(), 1);
}

TEST_F(Failover, ClosedAccessStopsTheCircle)
{
    // A subscription of this account (server-owned) closed by the panel: one
    // block that asks for a renewal, one that is a plain denial.
    struct Case {
        SubscriptionBlockKind kind;
        bool renewal;
    };
    for (const Case c : {Case{SubscriptionBlockKind::expired, true}, Case{SubscriptionBlockKind::deviceLimit, false}}) {
        SCOPED_TRACE(blockKindName(c.kind).toStdString());
        TearDown();
        ControllerHarness& h = make({kNodeLinkA, kNodeLinkB});
        connect();
        blockSubscription(h, c.kind);
        ASSERT_EQ(h->connectNeedsRenewal(), c.renewal);
        ASSERT_EQ(h->connectAccessDenied(), !c.renewal);
        fail(failed(VerifyVerdict::nodeUnreachable));
        EXPECT_EQ(h->machine().lastError(), "verify: subscription closed");
        EXPECT_EQ(h.session().attempt().errorKey, AppController::accessDeniedErrorKey(c.kind));
        EXPECT_EQ(active(), "a.example.com");   // no next node was tried
        EXPECT_EQ(matching("^failover: круг остановлен после verify — доступ закрыт \\(" + blockKindName(c.kind)).size(), 1);
        EXPECT_EQ(matching("event=failover_stop_access after=verify kind=" + blockKindName(c.kind) + " ").size(), 1);
    }
}

// A core exit while connecting, diagnosed from the core's last words: the
// machine retries after the settle ladder (max=4), with its back-off (max=3),
// or gives up. Only the kinds a core's own log can name come from an exit;
// the others (a missing core, a lost adapter state, unreadable settings, an
// app outside Applications) come from a failed start.
TEST_F(Failover, ACoreExitWhileConnectingAnswersByItsKind)
{
    struct Case {
        CoreFailureKind kind;
        std::optional<QString> lastWords;
        // "max=4", "max=3" or none for giving up.
        std::optional<QString> retry;
        bool triedAndMoved;
    };
    const QString adapterDeath =
        QStringLiteral("FATAL[0000] start service: configure tun interface: open interface take too much time to finish!");
    const Case cases[] = {
        {CoreFailureKind::adapterNotReady, adapterDeath, QStringLiteral("max=4 delay_ms=10000"), false},
        {CoreFailureKind::adapterBusy, QStringLiteral("FATAL[0000] create adapter: adapter already exists"),
         QStringLiteral("max=3"), false},
        {CoreFailureKind::crashed, std::nullopt, QStringLiteral("max=3"), true},
        // The local kinds that no retry mends: the node is not to blame.
        {CoreFailureKind::notElevated, QStringLiteral("FATAL[0000] open tun: access is denied"), std::nullopt, false},
        {CoreFailureKind::driverUnsupported, QStringLiteral("FATAL[0000] unsupported driver: wintun"), std::nullopt,
         false},
        {CoreFailureKind::configRejected, QStringLiteral("FATAL[0000] decode config at outbounds[0]: unknown field"),
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(coreFailureKindName(c.kind).toStdString());
        TearDown();
        ControllerHarness& h = make({kNodeLinkA, kNodeLinkB});
        connect();
        const bool local = coreFailureIsLocal(c.kind);
        ASSERT_EQ(local, !c.triedAndMoved);
        if (c.lastWords)
            h.core->tail = h.clock.wall()().toUTC().toString(QStringLiteral("+0000 yyyy-MM-dd HH:mm:ss ")) + *c.lastWords;
        h.emitCoreExit(1, false);
        h.drain();
        h.advance(Millis(2'000));
        EXPECT_EQ(h.session().attempt().failover.triedCount(), c.triedAndMoved ? 1 : 0);
        EXPECT_EQ(active(), c.triedAndMoved ? "b.example.com" : "a.example.com");
        if (c.triedAndMoved) {
            EXPECT_TRUE(h.logged("failover: next node b.example.com after core exit (attempt 2)"));
        }
        EXPECT_EQ(matching(QStringLiteral("event=core_exit kind=%1 local=%2 %3")
                               .arg(coreFailureKindName(c.kind), local ? "1" : "0",
                                    local ? QStringLiteral("retry_helps=%1 settle=1 ").arg(c.retry ? 1 : 0)
                                          : QString()))
                      .size(),
                  1)
            << h.logTexts().join('\n').toStdString();
        if (c.retry) {
            EXPECT_EQ(matching("event=retry_scheduled reason=.* " + *c.retry + " ").size(), 1)
                << h.logTexts().join('\n').toStdString();
        } else {
            EXPECT_EQ(matching("event=retry_exhausted ").size(), 1) << h.logTexts().join('\n').toStdString();
            EXPECT_EQ(h->machine().state(), VpnConnectionState::error);
        }
    }
}

TEST_F(Failover, FailedCirclesOfAutomaticReconnectsAreReportedOncePerTenMinutes)
{
    struct Case {
        qint64 apartMs;
        bool reconnect;
        int events;
    };
    const Case cases[] = {{599'000, true, 1}, {600'000, true, 2}, {1'000, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apartMs);
        // The tunnel probes fail at once and the refetch of the exhausted circle fails: every node failed.
        ControllerHarness h;
        h.subscribe({kNodeLinkA});
        // The second circle's end comes `apartMs` after the first one's, on the wall clock.
        std::optional<QDateTime> secondEnd;
        h.panel = [&h, &secondEnd](const QUrl&) -> FetchResult {
            if (secondEnd)
                h.clock.setWall(*secondEnd);
            throw std::runtime_error("panel down");
        };
        for (int i = 0; i < 2; ++i) {
            h.session().setConnectGeneration(h.session().connectGeneration() + 1);
            h.startAttempt(c.reconnect, c.reconnect ? QStringLiteral("reconnect") : QStringLiteral("manual"));
            startDetached(h->machine().connect(), {}, QStringLiteral("test connect"));
            for (int step = 0; step < 1'200 && h->machine().state() != VpnConnectionState::error; ++step)
                h.clock.advanceStepwise(Millis(100));
            ASSERT_EQ(h.logTexts().filter(QRegularExpression("^all_nodes_failed ")).size(), i + 1)
                << h.logTexts().join(QLatin1Char('\n')).toStdString();
            const QList<TelemetryEvent> sent = h.events(TelemetryEventType::allNodesFailed);
            ASSERT_FALSE(sent.isEmpty());
            const qint64 firstMs = std::chrono::duration_cast<Millis>(sent[0].ts.time_since_epoch()).count();
            secondEnd = QDateTime::fromMSecsSinceEpoch(firstMs + c.apartMs, Qt::UTC);
        }
        const QList<TelemetryEvent> events = h.events(TelemetryEventType::allNodesFailed);
        EXPECT_EQ(events.size(), c.events);
        EXPECT_EQ(events.value(0).level, TelemetryLevel::error);
        // A node whose exit answers nothing through a working link counts as evidence of the internet.
        EXPECT_EQ(events.value(0).message, "internet=1");
        EXPECT_EQ(events.value(0).data.value_or(Json()).value("trigger", ""),
                  c.reconnect ? "reconnect" : "connect");
    }
}

TEST_F(Failover, AFreshKeyGetsItsTextAndNoFallBack)
{
    ControllerHarness& h = make({kNodeLinkA});
    h.restoreChosenLocation(QStringLiteral("de"));
    // The key was first seen working on the subscribe, 100 s ago.
    ASSERT_TRUE(h.subscription().keySeenAt().has_value());
    h.clock.setWall(h.clock.wall()().addSecs(100));
    connect();
    // The tunnel cause of this failure comes from the probe's word.
    fail(failed(VerifyVerdict::nodeUnreachable, QStringLiteral("http_5xx")));
    const qint64 seenS = h.subscription().keySeenAt()->secsTo(decidedAt_);
    ASSERT_GE(seenS, 100);
    ASSERT_EQ(matching(QStringLiteral("^verify failed: node_unreachable node=a.example.com .* cause=tunnel_closed .* "
                                      "key_seen_s=%1 ")
                           .arg(seenS))
                  .size(),
              1)
        << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h.session().attempt().errorKey, "error_all_nodes_failed_fresh_key");
    EXPECT_EQ(h->machine().lastError(), "verify: all_nodes_failed");
    EXPECT_FALSE(h.locations().sessionFallbackLocation().has_value());
    EXPECT_TRUE(matching("^location_fallback").isEmpty());
}

TEST_F(Failover, AChosenLocationFallsBackToAutoOnAnotherMachine)
{
    struct Case {
        QStringList autoLinks;
        bool fallsBack;
    };
    const Case cases[] = {{{kNodeLinkA, kLinkC}, true}, {{kNodeLinkA}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fallsBack);
        TearDown();
        ControllerHarness& h = make({kNodeLinkA});
        h.restoreChosenLocation(QStringLiteral("de"));
        connect();
        const int seq = h.session().connectSeq();
        const QStringList autoLinks = c.autoLinks;
        // The refetch of the exhausted circle brings nothing new under "de";
        // the automatic location's fetch after it brings `autoLinks`.
        auto fetches = std::make_shared<int>(0);
        h.panel = [autoLinks, fetches](const QUrl&) {
            return FetchResult{++*fetches == 1 ? kNodeLinkA : autoLinks.join('\n'), {}};
        };
        fail(failed(VerifyVerdict::nodeUnreachable));
        EXPECT_EQ(*fetches, 2);
        EXPECT_EQ(h.locations().sessionFallbackLocation(), "de");
        if (c.fallsBack) {
            EXPECT_EQ(matching("^location_fallback from=de to=auto served=\\? reason=all_nodes_failed$").size(), 1);
            EXPECT_GT(h.session().connectSeq(), seq);
            EXPECT_EQ(active(), "c.example.com");
            EXPECT_TRUE(h.session().attempt().presetTriedKeys.contains(AppController::profileKey(h->profiles()[0])));
            EXPECT_EQ(h.session().attempt().failover.triedCount(), 1);
            EXPECT_EQ(h->machine().state(), VpnConnectionState::connecting);
        } else {
            EXPECT_EQ(matching("^location_fallback_skipped from=de why=auto_same_nodes reason=all_nodes_failed").size(),
                      1);
            EXPECT_EQ(h.session().attempt().errorKey, "error_all_nodes_failed");
            EXPECT_EQ(h->machine().lastError(), "verify: all_nodes_failed");
        }
    }
}

TEST_F(Failover, ARefetchThatThrowsAPlainErrorFailsTheConnectAsAFailoverError)
{
    // A refresh of the same URL already runs; the circle's refetch joins it,
    // and it ends with an error that is not a subscription error (the app log
    // file refuses the refresh's line).
    const auto hold = std::make_shared<std::shared_ptr<OneShotSignal>>();
    const auto refuse = std::make_shared<bool>(false);
    fetch_ = [hold](QUrl, HttpHeaders, LogSink) { return heldPanel(hold, kNodeLinkA); };
    morePorts_ = [refuse](AppControllerPorts& ports) {
        ports.appendAppLog = [append = ports.appendAppLog, refuse](const QString& line) {
            append(line);
            if (*refuse && line.endsWith(QStringLiteral(" subscription refreshed: 1 profile(s)")))
                throw std::logic_error("cache index out of range");
        };
    };
    ControllerHarness& h = make({kNodeLinkA}, true);
    auto release = std::make_shared<OneShotSignal>();
    *hold = release;
    *refuse = true;
    const qsizetype fetches = h.panelHeaders.size();
    QCoro::Task<> running = h.subscription().refreshSubscription();
    h.beginConnect();
    for (int i = 0; i < 1'200 && !h.logged("failover: circle exhausted — refetching subscription"); ++i)
        h.clock.advanceStepwise(Millis(100));
    ASSERT_TRUE(h.logged("failover: circle exhausted — refetching subscription")) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h->machine().state(), VpnConnectionState::connecting);
    release->fire();
    h.drain();
    // One fetch served both.
    EXPECT_EQ(h.panelHeaders.size(), fetches + 1);
    EXPECT_EQ(matching("^failover error: .*: cache index out of range$").size(), 1) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h->machine().state(), VpnConnectionState::error);
    EXPECT_EQ(h->machine().lastError(), "verify: failover_error");
    EXPECT_EQ(matching("event=finish outcome=error error=failover_error ").size(), 1);
    try {
        h.run(std::move(running));
    } catch (const std::logic_error&) {
    }
}
