// Direct reach probes of nodes during a failover: the probe itself, skipping
// next nodes whose TCP port does not answer (at most four probes per
// attempt), UDP nodes, fresh fast-check marks, and the stale-address guard.
#include "support/controller_harness.h"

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

class ReachProbes : public ::testing::Test {
protected:
    ControllerHarness& make(const QStringList& links, const std::function<void(ControllerHarness&)>& beforeConnect = {})
    {
        ControllerHarness::Options options;
        auto script = script_;
        options.ports = [script](AppControllerPorts& ports) {
            ports.nodeReachProbePort = [script](QString host, quint16 port, QString sni) {
                return scriptedReach(script, true, std::move(host), port, std::move(sni));
            };
            ports.nodeReachProbePrePort = [script](QString host, quint16 port, QString sni) {
                return scriptedReach(script, false, std::move(host), port, std::move(sni));
            };
        };
        h_ = std::make_unique<ControllerHarness>(options);
        h_->subscribe(links);
        if (beforeConnect)
            beforeConnect(*h_);
        // A connect whose core never answers: the machine stays connecting with a core to stop.
        h_->clash->alive = false;
        h_->beginConnect();
        return *h_;
    }
    VlessLink link(int index) const { return (*h_)->profiles()[index]; }
    QStringList skipLines() const
    {
        return h_->logTexts().filter(QRegularExpression("^failover: node .* skipped — no direct tcp"));
    }

    std::shared_ptr<ReachScript> script_ = std::make_shared<ReachScript>();
    std::unique_ptr<ControllerHarness> h_;
};

}  // namespace controller_reach_test

TEST_F(ReachProbes, AProbeUsesTheTrustedAddressAndLogsItsSteps)
{
    ControllerHarness& h = make({vless(QStringLiteral("a.example.com"), QStringLiteral("security=tls"))});
    h.nodeAddresses().put(QStringLiteral("a.example.com"), QStringLiteral("203.0.113.10"));
    const NodeReachResult result = h.run(h.probeNodeReach(link(0), 1, QStringLiteral("after")));
    EXPECT_EQ(script_->afterCalls, QStringList{"203.0.113.10 443 a.example.com"});
    EXPECT_EQ(result.dns(), ReachStep::cached);
    EXPECT_EQ(h.session().attempt().reachProbesAfter, 1);
    EXPECT_EQ(h.session().attempt().reachSummary, QStringList{"a=tcp_ok/tls_ok"});
    EXPECT_TRUE(h.logged(QStringLiteral("node_reach node=a.example.com port=443 variant=%1 sni=a.example.com "
                                        "stage=after tried=1 dns=cached dns_ms=5 tcp=ok tcp_ms=10 tls=ok tls_ms=20 "
                                        "total_ms=0")
                             .arg(linkVariant(link(0)))))
        << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("event=node_reach stage=after tried=1 dns=cached tcp=ok tcp_ms=10 "
                                                     "tls=ok tls_ms=20 total_ms="))
                  .size(),
              1);
    // Without a known address the host name goes out and the pre stage asks TCP only.
    h.run(h.probeNodeReach(link(0), 2, QStringLiteral("pre")));
    EXPECT_EQ(script_->preCalls.size(), 1);
    EXPECT_EQ(h.session().attempt().reachProbesAfter, 1);
}

TEST_F(ReachProbes, AHangingProbeReadsAsAFailedNameAfterTwelveSeconds)
{
    const auto hold = std::make_shared<OneShotSignal>();
    ControllerHarness::Options options;
    options.ports = [hold](AppControllerPorts& ports) {
        ports.nodeReachProbePort = [hold](QString, quint16, QString) -> QCoro::Task<NodeReachResult> {
            co_await hold->wait();
            co_return NodeReachResult(ReachStep::ok, 0, ReachStep::ok, 0, ReachStep::ok, 0);
        };
    };
    ControllerHarness h(options);
    h.subscribe({vless(QStringLiteral("a.example.com"))});
    const qint64 began = h.clock.uptime()().count();
    const NodeReachResult result = h.run(h.probeNodeReach(h->profiles()[0], 1, QStringLiteral("after")));
    EXPECT_EQ(h.clock.uptime()().count() - began, 12'000);
    EXPECT_EQ(result, NodeReachResult(ReachStep::error, 0, ReachStep::skipped, 0, ReachStep::skipped, 0));
    EXPECT_EQ(h.session().attempt().reachSummary, QStringList{"a=tcp_-/tls_-"});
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
    h.session().markTried(AppController::profileKey(link(0)));
    const std::optional<VlessLink> next = h.run(h.skipUnreachableNodes(link(1), 1));
    EXPECT_EQ(script_->preCalls.size(), 4);
    EXPECT_EQ(h.session().attempt().reachProbesPre, 4);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->host, "f.example.com");
    const QStringList skipped = skipLines();
    ASSERT_EQ(skipped.size(), 4);
    EXPECT_EQ(skipped[0], "failover: node b.example.com skipped — no direct tcp (timeout 3000ms)");
    EXPECT_TRUE(h.session().attempt().failover.isTried(AppController::profileKey(link(4))));
    EXPECT_FALSE(h.session().attempt().failover.isTried(AppController::profileKey(link(5))));
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("event=node_skipped tried=1 tcp=timeout tcp_ms=3000 ")).size(), 4);
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("^entry_backoff node=.* why=pre_closed$")).size(), 4);
    // The attempt's probes are used up: the next call answers its candidate untouched.
    EXPECT_EQ(h.run(h.skipUnreachableNodes(link(6), 1))->host, "g.example.com");
    EXPECT_EQ(script_->preCalls.size(), 4);
}

TEST_F(ReachProbes, AnAnsweringPortOrAUdpNodeIsUsed)
{
    ControllerHarness& h = make({vless(QStringLiteral("a.example.com")), vless(QStringLiteral("b.example.com"))});
    VlessLink udp;
    udp.protocol = QStringLiteral("hy2");
    udp.host = QStringLiteral("q.example.com");
    udp.port = 443;
    udp.password = QStringLiteral("secret");
    EXPECT_EQ(h.run(h.skipUnreachableNodes(udp, 2))->host, "q.example.com");
    EXPECT_TRUE(h.logged(QStringLiteral("node_reach node=q.example.com port=443 variant=%1 stage=pre tried=2 skipped=udp")
                             .arg(linkVariant(udp))));
    EXPECT_EQ(h.session().attempt().reachSummary, QStringList{"q=udp"});
    EXPECT_TRUE(script_->preCalls.isEmpty());
    // An eof after the connect still shows that the port answered.
    script_->tcp[QStringLiteral("b.example.com")] = {ReachStep::eof, 40};
    EXPECT_EQ(h.run(h.skipUnreachableNodes(link(1), 1))->host, "b.example.com");
    EXPECT_EQ(script_->preCalls.size(), 1);
    EXPECT_TRUE(skipLines().isEmpty());
    EXPECT_EQ(h.session().attempt().reachProbesPre, 1);
}

TEST_F(ReachProbes, AFreshFastCheckOkIsTrustedAndAnOldOneIsProbed)
{
    for (const int ageS : {20, 31}) {
        SCOPED_TRACE(ageS);
        script_ = std::make_shared<ReachScript>();
        ControllerHarness& h = make({vless(QStringLiteral("a.example.com")), vless(QStringLiteral("b.example.com"))},
                                    [](ControllerHarness& h) {
                                        h.nodeLookups[QStringLiteral("a.example.com")] = {QStringLiteral("203.0.113.1")};
                                        h.nodeLookups[QStringLiteral("b.example.com")] = {QStringLiteral("203.0.113.2")};
                                        h.cardSources = {QHostAddress(QStringLiteral("192.168.1.20"))};
                                        h.fastCheckProbe = [](QHostAddress, int, QString, QHostAddress) {
                                            return fastReach(true);
                                        };
                                    });
        h.ensureFastCheck(h->profiles());
        h.drain();
        h.clock.advanceStepwise(Millis(ageS * 1'000));
        const std::optional<VlessLink> next = h.run(h.skipUnreachableNodes(link(1), 1));
        EXPECT_EQ(next->host, "b.example.com");
        EXPECT_EQ(script_->preCalls.size(), ageS > 30 ? 1 : 0);
    }
}

TEST_F(ReachProbes, TheStaleGuardRetriesAMovedHostOnce)
{
    ControllerHarness& h = make({vless(QStringLiteral("a.example.com")), vless(QStringLiteral("b.example.com"))});
    script_->tcp[QStringLiteral("198.51.100.1")] = {ReachStep::refused, 15};
    h.nodeAddresses().put(QStringLiteral("b.example.com"), QStringLiteral("198.51.100.1"));
    h.nodeLookups[QStringLiteral("b.example.com")] = {QStringLiteral("198.51.100.2")};
    const qint64 pausedBefore = h.session().attempt().pausedMs;
    const std::optional<VlessLink> next = h.run(h.skipUnreachableNodes(link(1), 1));
    EXPECT_EQ(next->host, "b.example.com");
    EXPECT_TRUE(h.logged("node_addr_stale node=b.example.com stage=pre action=retry_same"));
    EXPECT_TRUE(skipLines().isEmpty());
    EXPECT_EQ(h.nodeAddresses().fresh(QStringLiteral("b.example.com")), "198.51.100.2");
    EXPECT_TRUE(h.session().attempt().staleGuardedHosts.contains("b.example.com"));
    EXPECT_GE(h.session().attempt().pausedMs, pausedBefore);
    // Once per host and attempt.
    EXPECT_FALSE(h.run(h.staleAddressGuard(link(1), QStringLiteral("198.51.100.9"), QStringLiteral("pre"))));
}

TEST_F(ReachProbes, TheStaleGuardAnswersAtOnceWithoutAMoveOrForAnAddress)
{
    ControllerHarness& h = make({vless(QStringLiteral("203.0.113.50")), vless(QStringLiteral("b.example.com"))});
    h.nodeLookups[QStringLiteral("b.example.com")] = {QStringLiteral("198.51.100.1")};
    // The connect's own lookups are not the guard's.
    h.nodeLookupHosts.clear();
    EXPECT_FALSE(h.run(h.staleAddressGuard(link(0), QStringLiteral("203.0.113.51"), QStringLiteral("pre"))));
    EXPECT_FALSE(h.nodeLookupHosts.contains("203.0.113.50"));
    EXPECT_FALSE(h.run(h.staleAddressGuard(link(1), std::nullopt, QStringLiteral("pre"))));
    EXPECT_FALSE(h.nodeLookupHosts.contains("b.example.com"));
    // The same address as before: no move, and the host may be asked again.
    EXPECT_FALSE(h.run(h.staleAddressGuard(link(1), QStringLiteral("198.51.100.1"), QStringLiteral("pre"))));
    EXPECT_TRUE(h.nodeLookupHosts.contains("b.example.com"));
    EXPECT_FALSE(h.session().attempt().staleGuardedHosts.contains("b.example.com"));
    EXPECT_TRUE(h.logTexts().filter(QRegularExpression("^node_addr_stale")).isEmpty());
}

TEST_F(ReachProbes, TheStaleGuardsLookupTimeCountsAsPaused)
{
    const auto hold = std::make_shared<OneShotSignal>();
    ControllerHarness::Options options;
    options.ports = [hold](AppControllerPorts& ports) {
        ports.resolveNodeAddressSetPort = [hold](QString) -> QCoro::Task<QStringList> {
            co_await hold->wait();
            co_return QStringList();
        };
    };
    ControllerHarness h(options);
    h.subscribe({vless(QStringLiteral("b.example.com"))});
    h.core->hangPrepare = true;
    h.beginConnect();
    const qint64 pausedBefore = h.session().attempt().pausedMs;
    EXPECT_FALSE(h.run(h.staleAddressGuard(h->profiles()[0], QStringLiteral("198.51.100.1"), QStringLiteral("pre"))));
    EXPECT_EQ(h.session().attempt().pausedMs - pausedBefore, 1'500);
    hold->fire();
}
