// One fast check round over real sockets: two stand-in cards 127.0.0.2 and
// 127.0.0.3 probe node servers on 127.0.0.1. Every loopback connect takes
// under 2 ms, so the round counts any connect as usable here.
#include "core/fast_check.h"
#include "node_listener.h"
#include "platform/reach_dialer_io.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

QCoro::Task<QList<QHostAddress>> loopbackCards()
{
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("127.0.0.3"))};
}

QCoro::Task<std::optional<QString>> toLoopback(QString)
{
    co_return QStringLiteral("127.0.0.1");
}

VlessLink tlsLink(const QString& host, quint16 port)
{
    VlessLink l;
    l.protocol = QStringLiteral("vless");
    l.uuid = QStringLiteral("id-1");
    l.host = host;
    l.port = port;
    l.security = QStringLiteral("tls");
    l.sni = QStringLiteral("node.example.net");
    return l;
}

TEST(FastCheckLive, ATlsServerIsOkAndAClosedPortIsClosedFromTheFirstCard)
{
    FakeClock clock;
    NodeListener server(Listener::tls);
    const VlessLink open = tlsLink(QStringLiteral("open.example"), server.port());
    const VlessLink closed = tlsLink(QStringLiteral("closed.example"), closedPort());

    FastCheckRoundTools tools;
    tools.readCards = loopbackCards;
    tools.walk.minUsableConnectMs = 0;
    tools.walk.dialer = systemReachDialer();
    tools.walk.timers = clock.timerFactory();
    tools.uptime = clock.uptime();
    QStringList log;
    FastCheckRound round(toLoopback, [&log](const QString& line) { log << line; }, 1,
                         std::make_shared<FastCheckSlots>(), tools);
    round.ensure({open, closed});
    runTask(round.settled(open), 5s);
    runTask(round.settled(closed), 5s);

    EXPECT_EQ(round.markOf(open), ReachMark::ok);
    EXPECT_EQ(round.markOf(closed), ReachMark::closed);
    EXPECT_EQ(round.countsFor({open, closed}).wire(), "n=2 checked=2 ok=1 silent=0 closed=1 dns=0 pend=0 skip=0 none=0");
    // Both were decided on the first card; the second was never needed.
    const QStringList lines = log.filter(QRegularExpression(QStringLiteral("^fc_reach ")));
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("node=open.example")))
            EXPECT_TRUE(line.contains(QRegularExpression(
                QStringLiteral(" tcp=ok tcp_ms=\\d+ tls=ok tls_ms=\\d+ card=1/2 mark=ok$"))))
                << line.toStdString();
        else
            EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral(" tcp=refused tcp_ms=\\d+ tls=- tls_ms=0 "
                                                                        "card=1/2 mark=closed$"))))
                << line.toStdString();
    }
}

}  // namespace
