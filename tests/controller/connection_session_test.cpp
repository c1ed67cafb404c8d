// A disconnect while the chain after the core's spawn runs (the readiness
// wait, the node ranking, the verification) ends that chain: once the
// disconnect is through, nothing of the old connect runs any more, however
// long the clock moves on and whatever its abandoned waits answer later.
#include "support/controller_harness.h"
#include "support/test_links.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_connection_session_test {

QCoro::Task<NodeDelay> delayAnswer(TimerFactory timers, bool hang, std::shared_ptr<OneShotSignal> hold)
{
    if (hang) {
        co_await hold->wait();
        co_return NodeDelay{NodeDelayOutcome::ok, 50};
    }
    co_await waitFor(std::move(timers), Millis(100));
    co_return NodeDelay{NodeDelayOutcome::ok, 80};
}

QCoro::Task<ProbeOutcome> heldProbe(std::shared_ptr<OneShotSignal> hold)
{
    co_await hold->wait();
    // Answered only after the disconnect: a verification still listening would announce the tunnel.
    co_return ProbeOutcome::success(40);
}

enum class Phase { readiness, ranking, verification };

struct PhaseCase {
    const char* name;
    Phase phase;
};

// What the chain of a connect does that a test can see: every one of these
// is a step of the connect (a call into the core or the tunnel, a line of
// its log).
struct Steps {
    int alive = 0;
    qsizetype delays = 0;
    qsizetype selections = 0;
    int tunnelProbes = 0;
    QStringList connectLines;

    bool operator==(const Steps&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Steps& s)
{
    return out << "alive=" << s.alive << " delays=" << s.delays << " selections=" << s.selections
               << " tunnelProbes=" << s.tunnelProbes << " lines:\n"
               << s.connectLines.join('\n').toStdString();
}

class DisconnectDuringTheChain : public ::testing::TestWithParam<PhaseCase> {
protected:
    ControllerHarness& make()
    {
        ControllerHarness::Options options;
        auto hold = hold_;
        auto probes = tunnelProbes_;
        options.ports = [hold, probes](AppControllerPorts& ports) {
            ports.tunnelProbePort = [hold, probes](int) {
                ++*probes;
                return heldProbe(hold);
            };
        };
        h_ = std::make_unique<ControllerHarness>(options);
        ControllerHarness& h = *h_;
        h.subscribe({kLinkA, kLinkB});
        const TimerFactory timers = h.clock.timerFactory();
        const bool hangRanking = GetParam().phase == Phase::ranking;
        h.clash->delays = [timers, hangRanking, hold](QString, QString, int) {
            return delayAnswer(timers, hangRanking, hold);
        };
        h.clash->alive = GetParam().phase != Phase::readiness;
        return h;
    }
    // Moves time until the connect is inside the phase under test.
    bool reachPhase()
    {
        ControllerHarness& h = *h_;
        const auto inside = [&] {
            switch (GetParam().phase) {
            case Phase::readiness:
                return h.clash->probes >= 3;
            case Phase::ranking:
                return !h.clash->delayRequests.isEmpty();
            case Phase::verification:
                return *tunnelProbes_ >= 1;
            }
            return false;
        };
        while (!inside() && h.clock.now() < Millis(30'000))
            h.clock.advanceStepwise(Millis(50));
        return inside();
    }
    Steps steps() const
    {
        static const QRegularExpression connectLine(
            QStringLiteral("^(connect_trace|core_trace|node_rank|connected via|failover|verify|core_start)"));
        return Steps{h_->clash->probes, h_->clash->delayRequests.size(), h_->clash->selections.size(),
                     *tunnelProbes_, h_->logTexts().filter(connectLine)};
    }

    void TearDown() override { hold_->fire(); }

    std::shared_ptr<OneShotSignal> hold_ = std::make_shared<OneShotSignal>();
    std::shared_ptr<int> tunnelProbes_ = std::make_shared<int>(0);
    std::unique_ptr<ControllerHarness> h_;
};

const auto kPhases = ::testing::Values(PhaseCase{"readiness", Phase::readiness}, PhaseCase{"ranking", Phase::ranking},
                                       PhaseCase{"verification", Phase::verification});

std::string phaseName(const ::testing::TestParamInfo<PhaseCase>& info)
{
    return info.param.name;
}

// The same chain, with the controller taken down inside the phase instead of
// a disconnect.
class TakenDownDuringTheChain : public DisconnectDuringTheChain {};

}  // namespace controller_connection_session_test

TEST_P(DisconnectDuringTheChain, NoStepOfTheOldConnectRunsAfterTheDisconnect)
{
    ControllerHarness& h = make();
    h.beginConnect();
    ASSERT_TRUE(reachPhase()) << h.logTexts().join('\n').toStdString();
    ASSERT_EQ(h->machine().state(), VpnConnectionState::connecting);
    ASSERT_TRUE(h.core->run.has_value());

    h.run(h->disconnect());
    const Steps atDisconnect = steps();
    EXPECT_EQ(h->machine().state(), VpnConnectionState::disconnected);
    EXPECT_FALSE(h.core->run.has_value()) << "the core of the connect is stopped";

    // The abandoned waits answer now (a probe that succeeds, a delay test
    // that settles) and the clock runs far past every limit of the chain.
    hold_->fire();
    h.drain();
    h.clock.advanceStepwise(Millis(600'000));

    EXPECT_EQ(steps(), atDisconnect);
    EXPECT_EQ(h->machine().state(), VpnConnectionState::disconnected);
    EXPECT_FALSE(h->machine().lastError().has_value());
    EXPECT_TRUE(h.events(TelemetryEventType::connectSuccess).isEmpty());
    EXPECT_FALSE(h.core->run.has_value());
}

INSTANTIATE_TEST_SUITE_P(PostSpawnPhases, DisconnectDuringTheChain, kPhases, phaseName);

// The work of the connect that resumes while the controller's parts are taken
// down, or after, reaches none of them: nothing is freed under it, and what
// its abandoned waits answer later starts no further step.
TEST_P(TakenDownDuringTheChain, WhatItsWaitsAnswerLaterReachesNothing)
{
    ControllerHarness& h = make();
    h.beginConnect();
    ASSERT_TRUE(reachPhase()) << h.logTexts().join('\n').toStdString();
    const int probes = *tunnelProbes_;

    h.destroyController();
    hold_->fire();
    h.drain();
    h.clock.advanceStepwise(Millis(600'000));

    EXPECT_EQ(*tunnelProbes_, probes);
}

INSTANTIATE_TEST_SUITE_P(PostSpawnPhases, TakenDownDuringTheChain, kPhases, phaseName);

inline namespace controller_connection_session_test {

QCoro::Task<NodeReachResult> heldReach(std::shared_ptr<OneShotSignal> hold)
{
    if (hold)
        co_await hold->wait();
    co_return NodeReachResult(ReachStep::ok, 0, ReachStep::ok, 30, ReachStep::ok, 30);
}

}  // namespace controller_connection_session_test

// A connect whose start waits for the fast check of its start node, while
// that node's probe still waits for a free slot (the two probes ahead of it
// to the same address hang, a third node answered). Taking the controller
// down ends the round, which wakes the wait: it must find nothing of the
// controller freed under it and take no further step of the start.
TEST(TakenDownDuringTheFastCheck, TheWokenStartDecisionReachesNothing)
{
    const auto hold = std::make_shared<OneShotSignal>();
    ControllerHarness h;
    // Four nodes behind one address: at most two probes run to it at once.
    QStringList subscribed;
    for (const char* node : {"a.example.com:443?security=tls#A", "b.example.com:444?security=tls#B",
                             "c.example.com:445?security=tls#C", "d.example.com:446?security=tls#D"})
        subscribed << QStringLiteral("vless://11111111-2222-3333-4444-555555555555@") + QString::fromLatin1(node);
    h.subscribe(subscribed);
    for (const char* host : {"a.example.com", "b.example.com", "c.example.com", "d.example.com"})
        h.nodeLookups[QString::fromLatin1(host)] = {QStringLiteral("203.0.113.1")};
    h.cardSources = {QHostAddress(QStringLiteral("192.168.1.20"))};
    int startNodeProbes = 0;
    h.fastCheckProbe = [hold, &startNodeProbes](QHostAddress, int port, QString, QHostAddress) {
        startNodeProbes += port == 443 ? 1 : 0;
        return heldReach(port == 444 ? nullptr : hold);
    };
    // The other nodes are checked first: one answers, two hang on both slots of the address.
    const QList<VlessLink> links = h->profiles();
    h.ensureFastCheck({links[1], links[2], links[3]});
    h.drain();

    h.beginConnect();
    h.clock.advanceStepwise(Millis(1'000));
    ASSERT_EQ(startNodeProbes, 0) << "the start node's probe waits for a slot";
    ASSERT_EQ(h->machine().state(), VpnConnectionState::connecting);
    ASSERT_FALSE(h.nodePicker().startDecided()) << h.logTexts().join('\n').toStdString();
    ASSERT_TRUE(h.core->configs.isEmpty()) << "the start waits before its configuration";

    h.destroyController();
    hold->fire();
    h.drain();
    h.clock.advanceStepwise(Millis(60'000));

    EXPECT_EQ(startNodeProbes, 0);
}
