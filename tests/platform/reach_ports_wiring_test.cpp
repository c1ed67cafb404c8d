// The reach probes as the controller's ports bind them, with the system's
// dialer over real sockets on 127.0.0.x: ports that accept (a TLS server,
// one that hangs up at once) and one where nothing listens.
#include "ui/state/app_controller/ports.h"

#include "core/node_reach_probe.h"
#include "node_listener.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

TEST(ReachPortsAsBound, AcceptedAndRefusedOverTheSystemDialer)
{
    const AppControllerPorts ports = AppControllerPorts::withDefaults({});
    ASSERT_TRUE(ports.reachDialerPort);
    NodeListener listener(Listener::tls);
    const quint16 closed = closedPort();

    // Before a start: TCP only.
    const NodeReachResult pre = runTask(ports.nodeReachProbePrePort("127.0.0.1", listener.port(), QString()));
    EXPECT_EQ(pre.tcp(), ReachStep::ok);
    EXPECT_EQ(pre.tls(), ReachStep::skipped);
    const NodeReachResult refused = runTask(ports.nodeReachProbePrePort("127.0.0.1", closed, QString()));
    EXPECT_EQ(refused.tcp(), ReachStep::refused);
    EXPECT_EQ(refused.tls(), ReachStep::skipped);

    // After a failed verification: TCP and the handshake.
    const NodeReachResult after =
        runTask(ports.nodeReachProbePort("127.0.0.1", listener.port(), QStringLiteral("node.example.net")));
    EXPECT_EQ(after.tcp(), ReachStep::ok);
    EXPECT_EQ(after.tls(), ReachStep::ok);
    EXPECT_EQ(runTask(ports.nodeReachProbePort("127.0.0.1", closed, QString())).tcp(), ReachStep::refused);

    // The fast check's pair, leaving from a chosen source address, to a
    // server that hangs up before any handshake.
    NodeListener closing(Listener::closing);
    const NodeReachResult pair = runTask(ports.fastCheckProbePort(QHostAddress("127.0.0.1"), closing.port(),
                                                                  QStringLiteral("node.example.net"),
                                                                  QHostAddress("127.0.0.3")));
    EXPECT_EQ(pair.tcp(), ReachStep::ok);
    EXPECT_EQ(pair.tls(), ReachStep::eof);
    ASSERT_TRUE(processEventsUntil([&] { return !closing.peers.isEmpty(); }));
    EXPECT_EQ(closing.peers, QStringList({"127.0.0.3"}));
}

}  // namespace
