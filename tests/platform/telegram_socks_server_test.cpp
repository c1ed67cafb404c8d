#include "core/one_shot_signal.h"
#include "platform/telegram_socks_io.h"
#include "socks_bytes.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/telegram_ports_turn.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const SocksCredentials kCredentials{QStringLiteral("tg-user"), QStringLiteral("tg-secret")};

QByteArray login(const QByteArray& user = "tg-user", const QByteArray& pass = "tg-secret")
{
    return bytes({1, int(user.size())}) + user + bytes({int(pass.size())}) + pass;
}

QByteArray connectRequest(quint16 port)
{
    return bytes({5, 1, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xff});
}

const QByteArray kGreeting = bytes({5, 2, 0, 2});
const QByteArray kAccepted = bytes({5, 2}) + bytes({1, 0});
const QByteArray kSucceeded = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

// A local server that sends back whatever it receives.
class EchoServer {
public:
    EchoServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++accepted_;
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int accepted() const { return accepted_; }

private:
    QTcpServer server_;
    int accepted_ = 0;
};

class Client {
public:
    explicit Client(int port) { socket_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port)); }

    bool connected()
    {
        return processEventsUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; }, 5s);
    }
    void send(const QByteArray& data)
    {
        socket_.write(data);
        socket_.flush();
    }
    // The next n bytes, or what came before the peer closed or 5 s passed.
    QByteArray read(int n)
    {
        processEventsUntil([&] { return received_.size() + socket_.bytesAvailable() >= n || closed(); }, 5s);
        received_ += socket_.readAll();
        const QByteArray out = received_.left(n);
        received_.remove(0, out.size());
        return out;
    }
    bool waitClosed()
    {
        return processEventsUntil([this] { return closed(); }, 5s);
    }
    bool closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
    QByteArray rest()
    {
        received_ += socket_.readAll();
        return std::exchange(received_, {});
    }

private:
    QTcpSocket socket_;
    QByteArray received_;
};

class SocksServerTest : public ::testing::Test {
protected:
    std::unique_ptr<TelegramSocksServer> makeServer(SocksConnector connector = {}, TelegramSocksSettings settings = {})
    {
        if (!connector)
            connector = defaultSocksConnector(clock.timerFactory());
        return std::make_unique<TelegramSocksServer>([this](const QString& line) { lines << line; },
                                                     std::move(connector), clock.timerFactory(), clock.wall(),
                                                     kCredentials, settings);
    }
    bool logged(const QString& line) const { return lines.contains(line); }
    bool logWith(const QString& prefix) const
    {
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }

    FakeClock clock;
    QStringList lines;
};

TEST_F(SocksServerTest, RelaysToTheTargetAfterLoginIncludingEarlyBytes)
{
    EchoServer echo;
    auto server = makeServer();
    const int port = server->start(0);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(logged(QStringLiteral("tg_socks listening port=%1 attempt=1").arg(port)));

    Client client(port);
    ASSERT_TRUE(client.connected());
    // Everything in one packet, with payload right behind the request.
    client.send(kGreeting + login() + connectRequest(echo.port()) + "early");
    EXPECT_EQ(client.read(kAccepted.size()), kAccepted);
    EXPECT_EQ(client.read(kSucceeded.size()), kSucceeded);
    EXPECT_EQ(client.read(5), "early");
    client.send("hello");
    EXPECT_EQ(client.read(5), "hello");
    // A larger payload passes whole despite the back-pressure.
    const QByteArray big(600 * 1024, 'x');
    client.send(big);
    EXPECT_EQ(client.read(big.size()), big);
    EXPECT_EQ(telegramSocksLink(server->port(), server->credentials()), QStringLiteral("tg://socks?server=127.0.0.1&port=%1&user=tg-user&pass=tg-secret").arg(port));
    EXPECT_EQ(server->closeSessions(), 1);
    EXPECT_TRUE(client.waitClosed());
}

TEST_F(SocksServerTest, HandshakeByteByByte)
{
    EchoServer echo;
    auto server = makeServer();
    Client client(server->start(0));
    ASSERT_TRUE(client.connected());
    for (char c : kGreeting + login() + connectRequest(echo.port())) {
        client.send(QByteArray(1, c));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(client.read(kAccepted.size() + kSucceeded.size()), kAccepted + kSucceeded);
    client.send("ping");
    EXPECT_EQ(client.read(4), "ping");
}

struct RefusalCase {
    const char* name;
    QByteArray afterLogin;   // sent after a good greeting and login
    QByteArray reply;        // expected after the login answer; empty: closed without reply
    const char* logLine;
};

TEST_F(SocksServerTest, RefusesBadRequests)
{
    const RefusalCase cases[] = {
        {"bind", bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
         "tg_socks command_rejected cmd=2"},
        {"udp", bytes({5, 3, 0, 1, 127, 0, 0, 1, 0, 80}), bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
         "tg_socks command_rejected cmd=3"},
        {"address type 2", bytes({5, 1, 0, 2}), bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), "tg_socks atyp_rejected"},
        {"reserved byte", bytes({5, 1, 1, 1}), {}, "tg_socks bad_handshake reserved byte"},
        {"blank in domain", bytes({5, 1, 0, 3, 3, 'a', ' ', 'b', 0, 80}), {}, "tg_socks bad_handshake domain bytes"},
    };
    auto server = makeServer();
    const int port = server->start(0);
    for (const RefusalCase& c : cases) {
        Client client(port);
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(kGreeting + login() + c.afterLogin);
        EXPECT_EQ(client.read(kAccepted.size()), kAccepted) << c.name;
        EXPECT_TRUE(client.waitClosed()) << c.name;
        EXPECT_EQ(client.rest(), c.reply) << c.name;
        EXPECT_TRUE(logged(c.logLine)) << c.name << " " << lines.join('|').toStdString();
    }
    EXPECT_EQ(server->closeSessions(), 0);   // every refused session was let go
}

TEST_F(SocksServerTest, LoginIsRequired)
{
    struct Case {
        const char* name;
        QByteArray sent;
        QByteArray reply;
        const char* logLine;
    };
    const Case cases[] = {
        {"no auth only", bytes({5, 1, 0}), bytes({5, 255}), "tg_socks auth_rejected"},
        {"gssapi and unknown", bytes({5, 2, 1, 3}), bytes({5, 255}), "tg_socks auth_rejected"},
        {"wrong password", kGreeting + login("tg-user", "tg-secreT"), bytes({5, 2, 1, 1}), "tg_socks auth_failed"},
        {"wrong user", kGreeting + login("tg-usr", "tg-secret"), bytes({5, 2, 1, 1}), "tg_socks auth_failed"},
        {"version 4", bytes({4, 1, 0}), {}, "tg_socks bad_handshake version 4"},
    };
    EchoServer echo;
    auto server = makeServer();
    const int port = server->start(0);
    for (const Case& c : cases) {
        Client client(port);
        ASSERT_TRUE(client.connected());
        // A request straight behind must not be served without a login.
        client.send(c.sent + connectRequest(echo.port()));
        EXPECT_TRUE(client.waitClosed()) << c.name;
        EXPECT_EQ(client.rest(), c.reply) << c.name;
        EXPECT_TRUE(logged(c.logLine)) << c.name;
    }
    EXPECT_EQ(echo.accepted(), 0);
}

TEST_F(SocksServerTest, RefusedTargetGetsCodeFiveAndOneLogLinePerMinute)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    auto server = makeServer();
    const int port = server->start(0);
    for (int i = 0; i < 3; ++i) {
        Client client(port);
        ASSERT_TRUE(client.connected());
        client.send(kGreeting + login() + connectRequest(closedPort));
        EXPECT_TRUE(client.waitClosed());
        EXPECT_EQ(client.rest(), kAccepted + bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
    }
    EXPECT_EQ(lines.filter("connect_fail"), QStringList({"tg_socks connect_fail rep=5 n=1"}));
    clock.advance(60s);
    Client client(port);
    ASSERT_TRUE(client.connected());
    client.send(kGreeting + login() + connectRequest(closedPort));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(lines.filter("connect_fail").last(), "tg_socks connect_fail rep=5 n=3");
}

TEST_F(SocksServerTest, SilentClientIsClosedAfterTenSeconds)
{
    auto server = makeServer();
    Client client(server->start(0));
    ASSERT_TRUE(client.connected());
    client.send(bytes({5}));   // a partial greeting does not stop the clock
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() == 1; }));
    clock.advance(9999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(client.closed());
    clock.advance(1ms);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(client.rest().isEmpty());
    EXPECT_TRUE(logged("tg_socks handshake_timeout n=1"));
    EXPECT_EQ(server->closeSessions(), 0);
}

// A connector held by the test: the target "answers" only when told to.
struct HeldConnector {
    OneShotSignal release;
    SocksConnectError error{SocksConnectError::Kind::socket, std::nullopt, "connection attempt gave up after 15000 ms"};
    int calls = 0;

    static QCoro::Task<SocksConnectOutcome> run(HeldConnector* self)
    {
        ++self->calls;
        co_await self->release.wait();
        co_return SocksConnectOutcome{nullptr, self->error};
    }
    SocksConnector connector()
    {
        return [this](QString, quint16) { return run(this); };
    }
};

TEST_F(SocksServerTest, ConnectingIsNotCutByTheHandshakeTimer)
{
    HeldConnector held;
    auto server = makeServer(held.connector());
    Client client(server->start(0));
    ASSERT_TRUE(client.connected());
    client.send(kGreeting + login() + connectRequest(9));
    EXPECT_EQ(client.read(kAccepted.size()), kAccepted);
    ASSERT_TRUE(processEventsUntil([&] { return held.calls == 1; }));
    clock.advance(14s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(client.closed());
    held.release.fire();
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(client.rest(), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(logged("tg_socks connect_fail rep=1 n=1"));
}

TEST_F(SocksServerTest, ClientGoneWhileConnectingSendsNothingAndDropsTheSession)
{
    HeldConnector held;
    auto server = makeServer(held.connector());
    QPointer<QTcpSocket> serverSide;
    {
        Client client(server->start(0));
        ASSERT_TRUE(client.connected());
        client.send(kGreeting + login() + connectRequest(9));
        EXPECT_EQ(client.read(kAccepted.size()), kAccepted);
        ASSERT_TRUE(processEventsUntil([&] { return held.calls == 1; }));
        serverSide = server->findChild<QTcpSocket*>();
        ASSERT_NE(serverSide, nullptr);
    }
    // The server's end of the connection learns the client went away.
    EXPECT_TRUE(processEventsUntil(
        [&] { return !serverSide || serverSide->state() == QAbstractSocket::UnconnectedState; }));
    held.release.fire();
    QCoreApplication::processEvents();
    EXPECT_FALSE(logWith("tg_socks connect_fail"));
    EXPECT_EQ(server->closeSessions(), 0);
}

// A listener whose backlog is full: further connection attempts get no answer.
class DeafListener {
public:
    DeafListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (auto& f : fillers_)
            f.connectToHost(QHostAddress::LocalHost, port_);
        processEventsUntil([] { return false; }, 200ms);
    }
    ~DeafListener() { ::close(fd_); }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    QTcpSocket fillers_[3];
};

TEST_F(SocksServerTest, UnansweredTargetEndsAtTheConnectLimitWithCodeOne)
{
    DeafListener deaf;
    auto server = makeServer();
    Client client(server->start(0));
    ASSERT_TRUE(client.connected());
    client.send(kGreeting + login() + connectRequest(deaf.port()));
    EXPECT_EQ(client.read(kAccepted.size()), kAccepted);
    processEventsUntil([] { return false; }, 100ms);
    if (client.closed())
        GTEST_SKIP() << "this kernel answered the connection attempt";
    clock.advance(14999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(client.closed());
    clock.advance(1ms);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(client.rest(), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SocksServerTest, SessionCapDropsTheNextConnectionAtOnce)
{
    TelegramSocksSettings settings;
    settings.maxSessions = 2;
    auto server = makeServer({}, settings);
    const int port = server->start(0);
    Client a(port), b(port);
    // Both hold a session: each has its greeting answered.
    for (Client* held : {&a, &b}) {
        ASSERT_TRUE(held->connected());
        held->send(kGreeting);
        ASSERT_EQ(held->read(2), bytes({5, 2}));
    }
    Client c(port);
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(logged("tg_socks session_limit n=2"));
    EXPECT_FALSE(a.closed());

    EXPECT_EQ(server->closeSessions(), 2);
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
    EXPECT_EQ(server->closeSessions(), 0);
}

// `count` consecutive loopback ports, held busy while the object lives.
std::vector<std::unique_ptr<QTcpServer>> busyPorts(int count, int& base)
{
    for (base = 30000 + (getpid() % 1000) * 20; base < 64000; base += 37) {
        std::vector<std::unique_ptr<QTcpServer>> held;
        for (int i = 0; i < count; ++i) {
            auto s = std::make_unique<QTcpServer>();
            if (!s->listen(QHostAddress::LocalHost, static_cast<quint16>(base + i)))
                break;
            held.push_back(std::move(s));
        }
        if (static_cast<int>(held.size()) == count)
            return held;
    }
    return {};
}

TEST_F(SocksServerTest, BindTriesTenPortsOrExactlyTheGivenOne)
{
    int base = 0;
    auto held = busyPorts(10, base);
    ASSERT_EQ(held.size(), 10u);
    TelegramSocksSettings settings;
    settings.basePort = base;
    auto server = makeServer({}, settings);
    EXPECT_EQ(server->start(), 0);
    EXPECT_EQ(lines.filter("bind_busy").size(), 10);
    EXPECT_TRUE(logged(QStringLiteral("tg_socks bind_busy port=%1 code=%2").arg(base + 9).arg(EADDRINUSE)));
    EXPECT_EQ(lines.last(), "tg_socks bind_failed attempts=10");

    lines.clear();
    EXPECT_EQ(server->start(base + 3), 0);
    EXPECT_EQ(lines, QStringList({QStringLiteral("tg_socks bind_busy port=%1 code=%2").arg(base + 3).arg(EADDRINUSE),
                                  "tg_socks bind_failed attempts=1"}));

    // Free the ninth port: the walk stops there.
    held[8].reset();
    lines.clear();
    EXPECT_EQ(server->start(), base + 8);
    EXPECT_EQ(lines.last(), QStringLiteral("tg_socks listening port=%1 attempt=9").arg(base + 8));
    lines.clear();
    EXPECT_EQ(server->start(), base + 8);   // already listening: no new bind
    EXPECT_TRUE(lines.isEmpty());
}

// A loopback port bound and listened on by a separate process.
class PortHeldByAnotherProcess {
public:
    PortHeldByAnotherProcess()
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        QTcpServer probe;   // a port that was free a moment ago
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        probe.close();
        child_ = ::fork();
        if (child_ == 0) {
            // Only async-signal-safe calls between fork and exit.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const char ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                                    ::listen(fd, 1) == 0
                                ? 1
                                : 0;
            (void)!::write(ready[1], &ok, 1);
            while (true)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        held_ = child_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~PortHeldByAnotherProcess()
    {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    bool held() const { return held_; }
    quint16 port() const { return port_; }

private:
    pid_t child_ = -1;
    quint16 port_ = 0;
    bool held_ = false;
};

TEST_F(SocksServerTest, PortOfAnotherProgramIsBusyAndTheNextOneIsTaken)
{
    PortHeldByAnotherProcess other;
    ASSERT_TRUE(other.held());
    TelegramSocksSettings settings;
    settings.basePort = other.port();
    auto server = makeServer({}, settings);
    const int port = server->start();
    ASSERT_GT(port, other.port());
    EXPECT_EQ(lines.first(), QStringLiteral("tg_socks bind_busy port=%1 code=%2")
                                 .arg(QString::number(other.port()), QString::number(EADDRINUSE)));
    EXPECT_EQ(lines.last(), QStringLiteral("tg_socks listening port=%1 attempt=%2")
                                .arg(QString::number(port), QString::number(port - other.port() + 1)));

    lines.clear();
    auto exact = makeServer({}, settings);
    EXPECT_EQ(exact->start(other.port()), 0);
    EXPECT_EQ(lines, QStringList({QStringLiteral("tg_socks bind_busy port=%1 code=%2")
                                      .arg(QString::number(other.port()), QString::number(EADDRINUSE)),
                                  "tg_socks bind_failed attempts=1"}));
}

// While it lives, the process can open no further file descriptor.
class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::open("/dev/null", O_RDONLY);
        ::close(lowestFree);
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(SocksServerTest, BindRefusedForAnotherReasonEndsTheAttempts)
{
    TelegramPortsTurn portsTurn;
    TelegramSocksSettings settings;
    settings.basePort = 21080;
    auto server = makeServer({}, settings);
    int port = -1;
    {
        // The sanitizer's type check of a listener call needs a spare
        // descriptor the first time it meets the type; meet it here.
        QTcpServer warm;
        (void)warm.serverError();
    }
    {
        NoFreeDescriptors limit;
        port = server->start();
    }
    EXPECT_EQ(port, 0);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("tg_socks bind_error SocketResourceError port=21080 reason=")) << lines[0].toStdString();
    EXPECT_GT(lines[0].size(), QStringLiteral("tg_socks bind_error SocketResourceError port=21080 reason=").size());
    EXPECT_EQ(lines[1], "tg_socks bind_failed attempts=10");

    lines.clear();
    EXPECT_EQ(server->start(-1), 0);
    EXPECT_EQ(lines, QStringList({"tg_socks bind_error InvalidPort port=-1", "tg_socks bind_failed attempts=1"}));
}

TEST_F(SocksServerTest, ListenerThatStopsIsDroppedAndTheNextStartBindsAgain)
{
    const std::pair<const char*, std::function<void(QTcpServer*)>> ways[] = {
        {"closed", [](QTcpServer* l) { l->close(); }},
        {"deleted", [](QTcpServer* l) { delete l; }},
        {"accept error", [](QTcpServer* l) {
             l->pauseAccepting();   // what Qt does before it reports the error
             emit l->acceptError(QAbstractSocket::SocketResourceError);
         }},
    };
    for (const auto& [name, stop] : ways) {
        SCOPED_TRACE(name);
        lines.clear();
        auto server = makeServer();
        const int first = server->start(0);
        ASSERT_GT(first, 0);
        auto* listener = server->findChild<QTcpServer*>();
        ASSERT_NE(listener, nullptr);
        stop(listener);
        QCoreApplication::processEvents();
        EXPECT_EQ(server->port(), 0);

        const int again = server->start(0);
        ASSERT_GT(again, 0);
        EXPECT_TRUE(logged("tg_socks listener_closed"));
        EXPECT_EQ(lines.filter("listener_closed").size(), 1);
        EXPECT_EQ(lines.last(), QStringLiteral("tg_socks listening port=%1 attempt=1").arg(again));
        Client client(again);
        ASSERT_TRUE(client.connected());
        client.send(kGreeting + login());
        EXPECT_EQ(client.read(kAccepted.size()), kAccepted);
    }
}

}  // namespace
