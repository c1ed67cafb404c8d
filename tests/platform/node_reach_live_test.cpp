// The node reach probe over real sockets on 127.0.0.x, with every limit on
// a fake clock: the system resolver, the plain connect from a chosen source
// address and the handshake that takes any certificate.
#include "core/node_reach_probe.h"
#include "platform/host_lookup_io.h"
#include "platform/reach_dialer_io.h"
#include "node_listener.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class LiveReach : public ::testing::Test {
protected:
    NodeReachOptions options()
    {
        NodeReachOptions o;
        o.lookup = systemHostLookup;
        o.dialer = systemReachDialer();
        o.timers = clock.timerFactory();
        o.uptime = clock.uptime();
        return o;
    }
    NodeReachResult probe(const QString& host, quint16 port, NodeReachOptions o, const QString& sni = QString())
    {
        return runTask(probeNodeReach(host, port, sni, std::move(o)), 5s);
    }

    FakeClock clock;
};

TEST_F(LiveReach, OpenPortWithoutTls)
{
    NodeListener listener(Listener::silent);
    NodeReachOptions o = options();
    o.tls = false;
    EXPECT_EQ(probe("127.0.0.1", listener.port(), o),
              NodeReachResult(ReachStep::ok, 0, ReachStep::ok, 0, ReachStep::skipped, 0));
}

TEST_F(LiveReach, ClosedPortIsRefused)
{
    EXPECT_EQ(probe("127.0.0.1", closedPort(), options()),
              NodeReachResult(ReachStep::ok, 0, ReachStep::refused, 0, ReachStep::skipped, 0));
}

TEST_F(LiveReach, LeavesFromTheSourceAddress)
{
    NodeListener listener(Listener::silent);
    NodeReachOptions o = options();
    o.tls = false;
    o.sourceAddress = QHostAddress("127.0.0.3");
    EXPECT_EQ(probe("127.0.0.1", listener.port(), o).tcp(), ReachStep::ok);
    ASSERT_TRUE(processEventsUntil([&] { return !listener.peers.isEmpty(); }));
    EXPECT_EQ(listener.peers, QStringList({"127.0.0.3"}));
}

TEST_F(LiveReach, HandshakeTakesAnyCertificate)
{
    NodeListener listener(Listener::tls);
    EXPECT_EQ(probe("127.0.0.1", listener.port(), options(), "node.example.net"),
              NodeReachResult(ReachStep::ok, 0, ReachStep::ok, 0, ReachStep::ok, 0));
}

TEST_F(LiveReach, PeerClosingDuringTheHandshakeIsEof)
{
    NodeListener listener(Listener::closing);
    const NodeReachResult result = probe("127.0.0.1", listener.port(), options());
    EXPECT_EQ(result.tcp(), ReachStep::ok);
    EXPECT_EQ(result.tls(), ReachStep::eof);
}

TEST_F(LiveReach, SilentServerTimesOutTheHandshakeAtThreeSeconds)
{
    NodeListener listener(Listener::silent);
    auto result = std::make_shared<std::optional<NodeReachResult>>();
    auto driver = [](QCoro::Task<NodeReachResult> task,
                     std::shared_ptr<std::optional<NodeReachResult>> out) -> QCoro::Task<> {
        *out = co_await std::move(task);
    }(probeNodeReach("127.0.0.1", listener.port(), QString(), options()), result);
    ASSERT_TRUE(processEventsUntil([&] { return !listener.peers.isEmpty(); }));
    clock.advance(2999ms);
    processEventsUntil([] { return false; }, 20ms);
    EXPECT_FALSE(result->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, NodeReachResult(ReachStep::ok, 0, ReachStep::ok, 0, ReachStep::timeout, 3000));
}

TEST_F(LiveReach, LocalhostIsAStub)
{
    // The system resolver answers loopback only: nothing to connect to.
    EXPECT_EQ(probe("localhost", 443, options()),
              NodeReachResult(ReachStep::stub, 0, ReachStep::skipped, 0, ReachStep::skipped, 0));
}

}  // namespace
