// Direct reach probes of nodes during a failover: the probe itself, skipping
// next nodes whose TCP port does not answer (at most four probes per
// attempt), UDP nodes, fresh fast-check marks, and the stale-address guard.
// Each runs a real connect whose verification the test plays to its verdict.
#include "support/controller_harness.h"
#include "support/scripted_verification.h"

#include "core/client_caps.h"
#include "core/time_limit.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_reach_test {

QString vless(const QString& host, const QString& extra = QStringLiteral("security=tls"))
{
    return QStringLiteral("vless://11111111-2222-3333-4444-555555555555@%1:443?%2#%1").arg(host, extra);
}

// Per probed host: the TCP step and its ms (DNS ok, TLS skipped unless TCP is ok).
struct ReachScript {
    QMap<QString, std::pair<ReachStep, int>> tcp;
    QStringList preCalls;     // "<target> <port> <sni>"
    QStringList afterCalls;
};

QCoro::Task<NodeReachResult> scriptedReach(std::shared_ptr<ReachScript> script, bool after, QString target,
                                           quint16 port, QString sni)
{
    (after ? script->afterCalls : script->preCalls) << target + QLatin1Char(' ') + QString::number(port) +
                                                           QLatin1Char(' ') + sni;
    const auto [tcp, ms] = script->tcp.value(target, {ReachStep::ok, 10});
    co_return NodeReachResult(ReachStep::ok, 5, tcp, ms, tcp == ReachStep::ok ? ReachStep::ok : ReachStep::skipped,
                              tcp == ReachStep::ok ? 20 : 0);
}

QCoro::Task<NodeReachResult> fastReach(bool ok)
{
    co_return NodeReachResult(ReachStep::ok, 0, ok ? ReachStep::ok : ReachStep::timeout, 30,
                              ok ? ReachStep::ok : ReachStep::skipped, 30);
}

// A connect over `links` that waits in its first verification; the test
// plays verdicts and the failover probes nodes as it does after a real one.
class ReachProbes : public ::testing::Test {
protected:
    ControllerHarness& make(const QStringList& links, const std::function<void(AppControllerPorts&)>& ports = {})
    {
        ControllerHarness::Options options;
        auto script = script_;
        verification_ = ScriptedVerification();
        options.ports = [script, verification = &verification_, ports](AppControllerPorts& p) {
            p.nodeReachProbePort = [script](QString host, quint16 port, QString sni) {
                return scriptedReach(script, true, std::move(host), port, std::move(sni));
            };
            p.nodeReachProbePrePort = [script](QString host, quint16 port, QString sni) {
                return scriptedReach(script, false, std::move(host), port, std::move(sni));
            };
            verification->bind(p);
            if (ports)
                ports(p);
        };
        h_ = std::make_unique<ControllerHarness>(options);
        h_->subscribe(links);
        return *h_;
    }
    // Connects and waits until the first node is being verified.
    void connect()
    {
        h_->beginConnect();
        ASSERT_TRUE(verification_.waitForVerification(*h_)) << h_->logTexts().join('\n').toStdString();
    }
    // The active node's verification fails: its exit is dead behind a node
    // that answers. Another word each time keeps two failures from being alike.
    void exitDead(const QString& word = QStringLiteral("tls"))
    {
        verification_.play(*h_, VerificationPlay::exitDead(word));
    }
    VlessLink link(int index) const { return (*h_)->profiles()[index]; }
    QString active() const { return (*h_)->activeProfile().value_or(VlessLink{}).host; }
    QStringList skipLines() const
    {
        return h_->logTexts().filter(QRegularExpression("^failover: node .* skipped — no direct tcp"));
    }

    void TearDown() override { verification_.failEvery(VerificationPlay{}); }

    std::shared_ptr<ReachScript> script_ = std::make_shared<ReachScript>();
    ScriptedVerification verification_;
    std::unique_ptr<ControllerHarness> h_;
};

}  // namespace controller_reach_test

TEST_F(ReachProbes, AProbeUsesTheTrustedAddressAndLogsItsSteps)
{
    ControllerHarness& h = make({vless(QStringLiteral("a.example.com")), vless(QStringLiteral("b.example.com"))});
    connect();
    h.nodeAddresses().put(QStringLiteral("a.example.com"), QStringLiteral("203.0.113.10"));
    exitDead();
    EXPECT_EQ(script_->afterCalls, QStringList{"203.0.113.10 443 a.example.com"});
    EXPECT_EQ(h.session().attempt().reachProbesAfter, 1);
    EXPECT_EQ(h.session().attempt().reachSummary.value(0), "a=tcp_ok/tls_ok");
    EXPECT_TRUE(h.logged(QStringLiteral("node_reach node=a.example.com port=443 variant=%1 sni=a.example.com "
                                        "stage=after tried=1 dns=cached dns_ms=5 tcp=ok tcp_ms=10 tls=ok tls_ms=20 "
                                        "total_ms=0")
                             .arg(linkVariant(link(0)))))
        << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("event=node_reach stage=after tried=1 dns=cached tcp=ok tcp_ms=10 "
                                                     "tls=ok tls_ms=20 total_ms="))
                  .size(),
              1);
    // The next node, without a known address: its host name goes out and the pre stage asks TCP only.
    ASSERT_EQ(script_->preCalls.size(), 1);
    EXPECT_TRUE(script_->preCalls[0].startsWith("b.example.com 443")) << script_->preCalls[0].toStdString();
    EXPECT_EQ(h.session().attempt().reachProbesAfter, 1);
    EXPECT_EQ(active(), "b.example.com");
}

TEST_F(ReachProbes, AHangingProbeReadsAsAFailedNameAfterTwelveSeconds)
{
    const auto hold = std::make_shared<OneShotSignal>();
    const auto asked = std::make_shared<int>(0);
    ControllerHarness& h =
        make({vless(QStringLiteral("a.example.com")), vless(QStringLiteral("b.example.com"))},
             [hold, asked](AppControllerPorts& ports) {
                 ports.nodeReachProbePort = [hold, asked](QString, quint16, QString) -> QCoro::Task<NodeReachResult> {
                     ++*asked;
                     co_await hold->wait();
                     co_return NodeReachResult(ReachStep::ok, 0, ReachStep::ok, 0, ReachStep::ok, 0);
                 };
             });
    connect();
    verification_.begin(VerificationPlay::exitDead());
    for (int i = 0; i < 20'000 && *asked == 0; ++i)
        h.clock.advanceStepwise(Millis(1));
    ASSERT_EQ(*asked, 1);
    h.clock.advanceStepwise(Millis(11'999));
    EXPECT_TRUE(h.session().attempt().reachSummary.isEmpty());
    h.clock.advanceStepwise(Millis(1));
    EXPECT_EQ(h.session().attempt().reachSummary.value(0), "a=tcp_-/tls_-");
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("^node_reach node=a.example.com .* stage=after tried=1 dns=err "
                                                     "dns_ms=0 tcp=- tcp_ms=0 tls=- tls_ms=0 total_ms=12000$"))
                  .size(),
              1)
        << h.logTexts().join('\n').toStdString();
    hold->fire();
}

TEST_F(ReachProbes, NextNodesWithoutTcpAreSkippedAtMostFourProbesPerAttempt)
{
    QStringList links;
    for (const char* host : {"a", "b", "c", "d", "e", "f", "g"})
        links << vless(QStringLiteral("%1.example.com").arg(host));
    ControllerHarness& h = make(links);
    for (const char* host : {"b", "c", "d", "e", "f", "g"})
        script_->tcp[QStringLiteral("%1.example.com").arg(host)] = {ReachStep::timeout, 3'000};
    connect();
    exitDead();
    EXPECT_EQ(script_->preCalls.size(), 4);
    EXPECT_EQ(h.session().attempt().reachProbesPre, 4);
    EXPECT_EQ(active(), "f.example.com");
    const QStringList skipped = skipLines();
    ASSERT_EQ(skipped.size(), 4);
    EXPECT_EQ(skipped[0], "failover: node b.example.com skipped — no direct tcp (timeout 3000ms)");
    EXPECT_TRUE(h.session().attempt().failover.isTried(AppController::profileKey(link(4))));
    EXPECT_FALSE(h.session().attempt().failover.isTried(AppController::profileKey(link(5))));
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("event=node_skipped tried=1 tcp=timeout tcp_ms=3000 ")).size(), 4);
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("^entry_backoff node=.* why=pre_closed$")).size(), 4);
    // The attempt's probes are used up: the next node is taken untouched.
    exitDead(QStringLiteral("eof"));
    EXPECT_EQ(active(), "g.example.com");
    EXPECT_EQ(script_->preCalls.size(), 4);
}

TEST_F(ReachProbes, AnAnsweringPortOrAUdpNodeIsUsed)
{
    const QString udp = QStringLiteral("hy2://secret@q.example.com:443?sni=q.example.com#Q");
    ControllerHarness& h = make({vless(QStringLiteral("a.example.com")), udp, vless(QStringLiteral("b.example.com"))});
    connect();
    exitDead();
    EXPECT_EQ(active(), "q.example.com");
    EXPECT_TRUE(h.logged(QStringLiteral("node_reach node=q.example.com port=443 variant=%1 stage=pre tried=1 skipped=udp")
                             .arg(linkVariant(link(1)))))
        << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(h.session().attempt().reachSummary.contains("q=udp"));
    EXPECT_TRUE(script_->preCalls.isEmpty());
    // An eof after the connect still shows that the port answered.
    script_->tcp[QStringLiteral("b.example.com")] = {ReachStep::eof, 40};
    exitDead(QStringLiteral("eof"));
    EXPECT_EQ(active(), "b.example.com");
    EXPECT_EQ(script_->preCalls.size(), 1);
    EXPECT_TRUE(skipLines().isEmpty());
    EXPECT_EQ(h.session().attempt().reachProbesPre, 1);
}

TEST_F(ReachProbes, AFreshFastCheckOkIsTrustedAndAnOldOneIsProbed)
{
    for (const int ageS : {20, 31}) {
        SCOPED_TRACE(ageS);
        TearDown();
        script_ = std::make_shared<ReachScript>();
        ControllerHarness& h = make({vless(QStringLiteral("a.example.com")), vless(QStringLiteral("b.example.com"))});
        h.nodeLookups[QStringLiteral("a.example.com")] = {QStringLiteral("203.0.113.1")};
        h.nodeLookups[QStringLiteral("b.example.com")] = {QStringLiteral("203.0.113.2")};
        h.cardSources = {QHostAddress(QStringLiteral("192.168.1.20"))};
        h.fastCheckProbe = [](QHostAddress, int, QString, QHostAddress) { return fastReach(true); };
        connect();
        h.ensureFastCheck(h->profiles());
        h.drain();
        h.clock.advanceStepwise(Millis(ageS * 1'000));
        exitDead();
        EXPECT_EQ(active(), "b.example.com");
        EXPECT_EQ(script_->preCalls.size(), ageS > 30 ? 1 : 0);
    }
}

TEST_F(ReachProbes, TheStaleGuardRetriesAMovedHostOnce)
{
    ControllerHarness& h = make({vless(QStringLiteral("a.example.com")), vless(QStringLiteral("b.example.com"))});
    connect();
    script_->tcp[QStringLiteral("198.51.100.1")] = {ReachStep::refused, 15};
    h.nodeAddresses().put(QStringLiteral("b.example.com"), QStringLiteral("198.51.100.1"));
    h.nodeLookups[QStringLiteral("b.example.com")] = {QStringLiteral("198.51.100.2")};
    const qint64 pausedBefore = h.session().attempt().pausedMs;
    exitDead();
    EXPECT_EQ(active(), "b.example.com");
    EXPECT_TRUE(h.logged("node_addr_stale node=b.example.com stage=pre action=retry_same"));
    EXPECT_TRUE(skipLines().isEmpty());
    EXPECT_EQ(h.nodeAddresses().fresh(QStringLiteral("b.example.com")), "198.51.100.2");
    EXPECT_TRUE(h.session().attempt().staleGuardedHosts.contains("b.example.com"));
    EXPECT_GE(h.session().attempt().pausedMs, pausedBefore);
    // Once per host and attempt: b's own failure under yet another address is no second guard.
    h.nodeLookups[QStringLiteral("b.example.com")] = {QStringLiteral("198.51.100.9")};
    h.nodeLookupHosts.clear();
    exitDead(QStringLiteral("eof"));
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("^node_addr_stale node=b.example.com ")).size(), 1);
    EXPECT_TRUE(h.session().attempt().failover.isTried(AppController::profileKey(link(1))));
}

TEST_F(ReachProbes, TheStaleGuardAnswersAtOnceWithoutAMoveOrForAnAddress)
{
    // The failed node, the address its connect pinned (none when its name did
    // not resolve then), and what its name resolves to when it fails.
    struct Case {
        const char* name;
        QString host;
        std::optional<QString> pinned;
        QString now;
        bool looksUp;
    };
    const Case cases[] = {
        {"an address for a name", QStringLiteral("203.0.113.50"), std::nullopt, QStringLiteral("203.0.113.51"), false},
        {"no pinned address", QStringLiteral("b.example.com"), std::nullopt, QStringLiteral("198.51.100.1"), false},
        {"the same address", QStringLiteral("b.example.com"), QStringLiteral("198.51.100.1"),
         QStringLiteral("198.51.100.1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // One node: the circle ends with it, and no later start looks names up.
        ControllerHarness& h = make({vless(c.host)});
        if (c.pinned)
            h.nodeLookups[c.host] = {*c.pinned};
        connect();
        ASSERT_EQ(h.coreRun().start().dialAddresses.contains(c.host), c.pinned.has_value());
        // The connect's own lookups are not the guard's.
        h.nodeLookups[c.host] = {c.now};
        h.nodeLookupHosts.clear();
        exitDead();
        EXPECT_EQ(h.nodeLookupHosts.contains(c.host), c.looksUp) << h.nodeLookupHosts.join(' ').toStdString();
        EXPECT_FALSE(h.session().attempt().staleGuardedHosts.contains(c.host));
        EXPECT_TRUE(h.logTexts().filter(QRegularExpression("^node_addr_stale")).isEmpty());
        EXPECT_EQ(h->machine().lastError(), "verify: all_nodes_failed");
    }
}

QCoro::Task<QStringList> lookupUnlessHung(std::shared_ptr<bool> hang, std::shared_ptr<OneShotSignal> hold, QStringList answer)
{
    if (*hang) {
        co_await hold->wait();
        co_return QStringList();
    }
    co_return answer;
}

TEST_F(ReachProbes, TheStaleGuardsLookupTimeCountsAsPaused)
{
    // b's name resolves until the guard's own lookup, which never answers.
    const auto hang = std::make_shared<bool>(false);
    const auto hold = std::make_shared<OneShotSignal>();
    ControllerHarness& h = make({vless(QStringLiteral("b.example.com")), vless(QStringLiteral("c.example.com"))},
                                [hang, hold](AppControllerPorts& ports) {
                                    ports.resolveNodeAddressSetPort = [hang, hold](QString host) {
                                        return lookupUnlessHung(hang, hold,
                                                                host == QLatin1String("b.example.com")
                                                                    ? QStringList{QStringLiteral("198.51.100.1")}
                                                                    : QStringList());
                                    };
                                });
    connect();
    ASSERT_TRUE(h.coreRun().start().dialAddresses.contains("b.example.com"));
    *hang = true;
    const qint64 pausedBefore = h.session().attempt().pausedMs;
    // The node is blamed (no direct outcome): the guard asks for its name first.
    verification_.begin(VerificationPlay{});
    for (int i = 0; i < 1'200 && h.session().attempt().pausedMs == pausedBefore; ++i)
        h.clock.advanceStepwise(Millis(50));
    EXPECT_EQ(h.session().attempt().pausedMs - pausedBefore, 1'500);
    EXPECT_TRUE(h.logTexts().filter(QRegularExpression("^node_addr_stale")).isEmpty());
    hold->fire();
    h.drain();
}
