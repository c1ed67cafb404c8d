// The push socket and the push link over wss against the backend double.
#include "backend_double/backend_double.h"
#include "backend_double/push_endpoint.h"
#include "core/push_link.h"
#include "core/time_limit.h"
#include "platform/push_socket_io.h"
#include "core/transport_error.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::BackendDouble;
using backend_double::PushEndpoint;
using backend_double::TestCertificateAuthority;

inline namespace push_socket_wire_test_local {

struct PushWire : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    PushEndpoint push{server, QStringLiteral("tok")};
    std::unique_ptr<BackendEndpoints> hosts;
    // Announced on the primary host, which has failed over to the one that answers.
    QUrl url;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress("127.0.0.2")));
        hosts = std::make_unique<BackendEndpoints>(QStringList{"127.0.0.3", "127.0.0.2"}, clock.wall(), server.port());
        hosts->noteFailure(QStringLiteral("127.0.0.3"), QStringLiteral("refused"));
        hosts->noteFailure(QStringLiteral("127.0.0.3"), QStringLiteral("refused"));
        ASSERT_EQ(hosts->activeHost(), "127.0.0.2");
        url = QUrl(QStringLiteral("wss://127.0.0.3:%1/app/v1/push").arg(server.port()));
    }

    std::shared_ptr<PushSocket> connect(const QString& token = QStringLiteral("tok"))
    {
        return runTask(connectPushSocket(url, token, clock.timerFactory(), hosts.get()));
    }
};

struct Seen {
    QStringList frames;
    bool done = false;
    bool failed = false;
};

std::shared_ptr<Seen> watch(PushSocket& socket)
{
    auto seen = std::make_shared<Seen>();
    PushSocket::Listener l;
    l.frame = [seen](const QString& text) { seen->frames << text; };
    l.done = [seen] { seen->done = true; };
    l.error = [seen](std::exception_ptr) { seen->failed = true; };
    socket.listen(std::move(l));
    return seen;
}

}  // namespace push_socket_wire_test_local

TEST_F(PushWire, TheBearerGoesToTheRewrittenHostAndTextFramesArrive)
{
    auto socket = connect();
    ASSERT_EQ(push.accepted(), 1);
    const auto upgrades = server.requestsTo("GET", PushEndpoint::kPath);
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(upgrades[0].localAddress, QHostAddress("127.0.0.2"));
    EXPECT_EQ(upgrades[0].header("Authorization"), "Bearer tok");

    auto seen = watch(*socket);
    ASSERT_TRUE(push.sendBinary("\x01\x02"));
    ASSERT_TRUE(push.sendText(QStringLiteral(R"({"type":"pulse"})")));
    ASSERT_TRUE(processEventsUntil([&] { return !seen->frames.isEmpty(); }));
    EXPECT_EQ(seen->frames, QStringList{R"({"type":"pulse"})"});

    ASSERT_TRUE(push.closeWith(4001, QStringLiteral("maintenance")));
    ASSERT_TRUE(processEventsUntil([&] { return seen->done; }));
    EXPECT_EQ(socket->closeCode(), 4001);
    EXPECT_EQ(socket->closeReason(), "maintenance");
    EXPECT_FALSE(seen->failed);
}

TEST_F(PushWire, ADroppedConnectionHasNoCloseCode)
{
    auto socket = connect();
    auto seen = watch(*socket);
    ASSERT_TRUE(push.drop());
    ASSERT_TRUE(processEventsUntil([&] { return seen->done; }));
    EXPECT_EQ(socket->closeCode(), std::nullopt);
    EXPECT_EQ(socket->closeReason(), std::nullopt);
}

TEST_F(PushWire, AClosedSocketSendsItsCloseFrame)
{
    auto socket = connect();
    runTask(socket->close());
    ASSERT_TRUE(processEventsUntil([&] { return push.clientCloseCode().has_value(); }));
    EXPECT_EQ(push.clientCloseCode(), 1000);
}

TEST_F(PushWire, AWrongBearerFailsTheHandshake)
{
    const std::exception_ptr failure = failureOf(connectPushSocket(url, "other", clock.timerFactory(), hosts.get()));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), TransportError);
    EXPECT_EQ(push.refused(), 1);
    EXPECT_EQ(push.accepted(), 0);
}

TEST_F(PushWire, AnUpgradeHeldPast15SecondsFailsAndTheLateSocketIsGone)
{
    push.holdNextUpgrade(20s);
    auto outcome = startTask(connectPushSocket(url, "tok", clock.timerFactory(), hosts.get()));
    ASSERT_TRUE(processEventsUntil([&] { return server.count("GET", PushEndpoint::kPath) == 1; }));
    clock.advance(14'999ms);
    drainPostedEvents();
    EXPECT_FALSE(outcome->done);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->error);
    EXPECT_THROW(std::rethrow_exception(outcome->error), TimeLimitExceeded);

    // The double answers the upgrade late: the client is gone by then.
    processEventsUntil([] { return false; }, 100ms);
    clock.advance(5s);
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(push.accepted(), 0);
    EXPECT_FALSE(push.open());
}

TEST_F(PushWire, AnOpenSocketPingsEvery30Seconds)
{
    auto socket = connect();
    clock.advance(29s);
    processEventsUntil([] { return false; }, 50ms);
    EXPECT_EQ(push.pings(), 0);
    clock.advance(1s);
    ASSERT_TRUE(processEventsUntil([&] { return push.pings() == 1; }));
    clock.advance(30s);
    ASSERT_TRUE(processEventsUntil([&] { return push.pings() == 2; }));
}

TEST_F(PushWire, TheLinkRetriesARefusedUpgradeAndLogsTheServerClose)
{
    push.setToken(QStringLiteral("later"));
    QStringList log;
    QList<qint64> revisions;
    PushLink::Options o;
    BackendEndpoints* endpoints = hosts.get();
    TimerFactory timers = clock.timerFactory();
    o.connector = [endpoints, timers](QUrl u, QString token) {
        return connectPushSocket(std::move(u), std::move(token), timers, endpoints);
    };
    o.onNotices = [](const HeartbeatNotices&) {};
    o.onSubscription = [&](const PushSubscriptionFrame& f) { revisions << f.subRev; };
    o.log = [&](const QString& line) { log << line; };
    o.timers = clock.timerFactory();
    o.clock = clock.wall();
    PushLink link(std::move(o));

    link.setDesired(QStringLiteral("later"), std::nullopt);
    push.setToken(QStringLiteral("now"));
    link.setDesired(QStringLiteral("later"), url);
    ASSERT_TRUE(processEventsUntil([&] { return !log.isEmpty(); }));
    EXPECT_EQ(log.last(), "push: рукопожатие не удалось (TransportError), переподключение через 5 с");

    push.setToken(QStringLiteral("later"));
    clock.advance(5s);
    ASSERT_TRUE(processEventsUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log.last(), "push: канал открыт");
    push.sendText(QStringLiteral(R"({"type":"subscription","subRev":7})"));
    ASSERT_TRUE(processEventsUntil([&] { return !revisions.isEmpty(); }));

    clock.advance(3s);
    push.closeWith(4000, QStringLiteral("bye"));
    ASSERT_TRUE(processEventsUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log.last(), "push: канал закрыт by=server code=4000 reason=bye life_s=3, переподключение через 15 с");
}
