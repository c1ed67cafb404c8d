// The location pings' connect timer over real loopback sockets.
#include "core/location_ping.h"
#include "core/node_reach_probe.h"
#include "platform/reach_dialer_io.h"

#include "support/run_task.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

TEST(TcpConnectMs, TimesAConnectFromTheChosenSource)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress("127.0.0.7"), 0));
    QStringList peers;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&] {
        while (QTcpSocket* s = server.nextPendingConnection())
            peers << s->peerAddress().toString();
    });

    // The measure is of this connect: no less than nothing, no more than the
    // whole call took (what a loaded machine makes of either is no fault).
    QElapsedTimer call;
    call.start();
    const int ms = runTask(tcpConnectMs(QHostAddress("127.0.0.7"), server.serverPort(), QHostAddress("127.0.0.9"), 2000ms,
                                          systemReachDialer()));
    const qint64 callMs = std::llround(static_cast<double>(call.nsecsElapsed()) / 1e6);
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, callMs);
    ASSERT_TRUE(processEventsUntil([&] { return !peers.isEmpty(); }));
    EXPECT_EQ(peers, QStringList({"127.0.0.9"}));
}

TEST(TcpConnectMs, AClosedPortIsRefused)
{
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress("127.0.0.7"), 0));
        closed = probe.serverPort();
    }
    const std::exception_ptr failure = failureOf(tcpConnectMs(QHostAddress("127.0.0.7"), closed, std::nullopt, 2000ms, systemReachDialer()));
    EXPECT_EQ(classifyReachError(failure), ReachStep::refused);
}

}  // namespace
