// The Telegram proxy: the set-up button's outcomes, the remembered port at
// start, the per-installation credentials across two runs over one store
// (a real SOCKS server on 127.0.0.1 relaying to a local echo server), the
// restore window, the watch while connected and the sessions closed when
// the tunnel comes up or goes down.
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"

#include "core/one_shot_signal.h"
#include "platform/telegram_socks_io.h"
#include "support/telegram_ports_turn.h"
#include "support/test_links.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using S = VpnConnectionState;
using R = TelegramProxyAddResult;

inline namespace controller_telegram_proxy_test {

constexpr int kFirstPort = 21080;
constexpr int kLastPort = 21089;

// Holds local ports so the proxy cannot take them.
struct PortBlock {
    std::vector<std::unique_ptr<QTcpServer>> servers;
    void take(int port)
    {
        auto server = std::make_unique<QTcpServer>();
        if (server->listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
            servers.push_back(std::move(server));
    }
};

bool portFree(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
}

// A local server that sends back whatever it receives.
class EchoServer {
public:
    EchoServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// A SOCKS5 client with a login: whether the echo came back through the proxy.
class SocksClient {
public:
    explicit SocksClient(int port) { socket_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port)); }

    bool connected()
    {
        return processEventsUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; });
    }
    QByteArray exchange(const QByteArray& out, int expect)
    {
        socket_.write(out);
        socket_.flush();
        processEventsUntil([&] { return socket_.bytesAvailable() >= expect || closed(); });
        return socket_.read(expect);
    }
    bool closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
    bool waitClosed()
    {
        return processEventsUntil([this] { return closed(); });
    }
    // The login's status byte (0: accepted), or nothing when no answer came.
    std::optional<int> login(const QString& user, const QString& pass)
    {
        if (exchange(bytesOf({5, 1, 2}), 2) != bytesOf({5, 2}))
            return std::nullopt;
        const QByteArray u = user.toUtf8();
        const QByteArray p = pass.toUtf8();
        const QByteArray reply =
            exchange(bytesOf({1, int(u.size())}) + u + bytesOf({int(p.size())}) + p, 2);
        if (reply.size() != 2)
            return std::nullopt;
        return static_cast<unsigned char>(reply[1]);
    }
    bool relays(quint16 target)
    {
        const QByteArray reply = exchange(bytesOf({5, 1, 0, 1, 127, 0, 0, 1, target >> 8, target & 0xff}), 10);
        if (reply.size() != 10 || reply[1] != 0)
            return false;
        return exchange("hello", 5) == "hello";
    }

private:
    QTcpSocket socket_;
};

struct LinkParts {
    int port = 0;
    QString user;
    QString pass;
};

LinkParts partsOf(const QString& link)
{
    const QUrlQuery query{QUrl(link)};
    return {query.queryItemValue("port").toInt(), query.queryItemValue("user", QUrl::FullyDecoded),
            query.queryItemValue("pass", QUrl::FullyDecoded)};
}

QCoro::Task<bool> heldAnswer(std::shared_ptr<OneShotSignal> gate, bool value)
{
    co_await gate->wait();
    co_return value;
}

QString lastEventData(ControllerHarness& h, TelemetryEventType type)
{
    const auto events = h.events(type);
    return events.isEmpty() || !events.last().data ? QString() : QString::fromStdString(events.last().data->dump());
}

}  // namespace controller_telegram_proxy_test

// ---- the set-up button ----------------------------------------------------------------

TEST(TelegramSetUp, WithoutTelegramNothingStarts)
{
    TelegramPortsTurn portsTurn;
    ControllerHarness h;
    const TelegramProxyAddOutcome outcome = h.run(h->addTelegramProxy());
    EXPECT_EQ(outcome, (TelegramProxyAddOutcome{R::noTelegram, 0, false, false, false}));
    EXPECT_EQ(h->telegramSocksPort(), 0);
    EXPECT_TRUE(h.logged("tg_proxy_add result=no_telegram port=0 autostart=0 autoconnect=0 autostart_failed=0 "
                         "connected_first=0 vpn_connected=0"))
        << h.logTexts().join('\n').toStdString();
    const auto clicks = h.events(TelemetryEventType::uiClick);
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0].data->dump(), R"({"button":"tg_add_click","screen":"tg"})");
}

TEST(TelegramSetUp, NoFreePortAnswersListenerDownWithOneLine)
{
    TelegramPortsTurn portsTurn;
    PortBlock block;
    for (int port = kFirstPort; port <= kLastPort; ++port)
        block.take(port);
    ControllerHarness h;
    h.telegramInstalled = true;
    const TelegramProxyAddOutcome outcome = h.run(h->addTelegramProxy());
    EXPECT_EQ(outcome.result, R::listenerDown);
    EXPECT_EQ(outcome.port, 0);
    EXPECT_EQ(h.logTexts().filter("tg_proxy_listen_fail").size(), 1);
    EXPECT_TRUE(h.logged("tg_proxy_listen_fail ports=10 source=button"));
    EXPECT_TRUE(h.telegramLinks.isEmpty());
    EXPECT_EQ(h->splitTunnelTopic().rememberedTelegramPort(), 0);
}

TEST(TelegramSetUp, ConnectedSetUpSwitchesAutostartAndAutoConnectOnAndRemembersThePort)
{
    TelegramPortsTurn portsTurn;
    ControllerHarness h;
    h.ensureSettingsRestored();
    h.subscribe({kLinkA});
    h.markConnected();
    h.telegramInstalled = true;
    h.telegramLinkOpens = true;
    h.autostartSwitchOk = true;
    ASSERT_FALSE(h->autoConnect());
    ASSERT_FALSE(h->autostart());
    const TelegramProxyAddOutcome outcome = h.run(h->addTelegramProxy());
    ASSERT_EQ(outcome.result, R::opened) << h.logTexts().join('\n').toStdString();
    const int port = outcome.port;
    EXPECT_GE(port, kFirstPort);
    EXPECT_LE(port, kLastPort);
    EXPECT_EQ(h->telegramSocksPort(), port);
    EXPECT_TRUE(outcome.vpnConnected);
    EXPECT_FALSE(outcome.autostartFailed);
    EXPECT_TRUE(h->autoConnect());
    EXPECT_TRUE(h->autostart());
    // The link carries the login of this installation's proxy.
    ASSERT_EQ(h.telegramLinks.size(), 1);
    EXPECT_EQ(h.telegramLinks[0], telegramSocksLink(h->telegramSocksPort(), *h->telegramSocksCredentials()));
    EXPECT_TRUE(h.logged(QStringLiteral("tg_proxy_listen port=%1 source=button").arg(port)));
    EXPECT_TRUE(h.logged(QStringLiteral("tg_proxy_remember port=%1").arg(port)));
    EXPECT_TRUE(h.logged(QStringLiteral("tg_proxy_add result=opened port=%1 autostart=1 autoconnect=1 "
                                        "autostart_failed=0 connected_first=0 vpn_connected=1")
                             .arg(port)));
    EXPECT_EQ(lastEventData(h, TelemetryEventType::tgProxyAdd),
              QStringLiteral(R"({"result":"opened","port":%1,"autostart":1,"autoconnect":1,"autostart_failed":0,)"
                             R"("connected_first":0,"vpn_connected":1})")
                  .arg(port));
    h.drain();
    ASSERT_TRUE(h.storedSettings());
    EXPECT_EQ((*h.storedSettings())["tgProxyPort"], port);
    // The pair is stored, never logged.
    const LinkParts parts = partsOf(h.telegramLinks[0]);
    EXPECT_TRUE(h.storage->items.contains("tgProxyAuth"));
    for (const QString& line : h.logTexts())
        EXPECT_FALSE(line.contains(parts.pass)) << line.toStdString();
}

TEST(TelegramSetUp, ASecondPressWhileTheFirstRunsAnswersOpenFailedAtOnce)
{
    TelegramPortsTurn portsTurn;
    auto gate = std::make_shared<OneShotSignal>();
    ControllerHarness::Options options;
    options.ports = [gate](AppControllerPorts& p) {
        p.telegramDesktopInstalledPort = [gate] { return heldAnswer(gate, false); };
    };
    ControllerHarness h(options);
    QCoro::Task<TelegramProxyAddOutcome> first = h->addTelegramProxy();
    h.drain();
    const int eventsBefore = static_cast<int>(h.events(TelemetryEventType::tgProxyAdd).size());
    const TelegramProxyAddOutcome second = h.run(h->addTelegramProxy());
    EXPECT_EQ(second, (TelegramProxyAddOutcome{R::openFailed, 0, false, true, false}));
    EXPECT_EQ(h.events(TelemetryEventType::tgProxyAdd).size(), eventsBefore);
    gate->fire();
    EXPECT_EQ(h.run(std::move(first)).result, R::noTelegram);
}

TEST(TelegramSetUp, AConnectFirstThatFailsOrTakesTooLongStillOpensTelegram)
{
    TelegramPortsTurn portsTurn;
    struct Case {
        const char* name;
        bool hang;   // the connect does not end within 60 s (else the connect gate refuses it)
        bool trialDisabled;
        const char* connectLine;
    };
    for (const Case& c : {Case{"refused", false, false, "tg_proxy_add: connect failed before Telegram (state=disconnected)"},
                          Case{"hanging", true, false, "tg_proxy_add: connect timed out before Telegram (state=disconnected)"},
                          Case{"trial disabled", false, true,
                               "tg_proxy_add: connect failed before Telegram (state=disconnected)"}}) {
        ControllerHarness h;
        h.subscribe({kLinkA});
        h.telegramInstalled = true;
        h.telegramLinkOpens = true;
        h.autostartSwitchOk = true;
        if (c.trialDisabled)
            blockSubscription(h, SubscriptionBlockKind::trialDisabled);
        if (c.hang) {
            // A connect bootstrap that is still on its way (waiting for the network, say).
            h.session().setPhase(ConnectPhase::network);
        } else {
            h.connectGateAnswer = false;
        }
        const Millis before = h.clock.uptime()();
        const TelegramProxyAddOutcome outcome = h.run(h->addTelegramProxy());
        EXPECT_TRUE(h.logged("tg_proxy_add: VPN not connected — connecting first")) << c.name;
        EXPECT_TRUE(h.logged(c.connectLine)) << c.name << "\n" << h.logTexts().join('\n').toStdString();
        EXPECT_FALSE(outcome.vpnConnected) << c.name;
        EXPECT_FALSE(h->tgProxyConnecting()) << c.name;
        if (c.hang) {
            EXPECT_EQ(h.clock.uptime()() - before, 60'000ms) << c.name;
        }
        if (c.trialDisabled) {
            EXPECT_EQ(outcome.result, R::openFailed) << c.name;
            EXPECT_TRUE(outcome.droppedForPaywall) << c.name;
            EXPECT_TRUE(h.telegramLinks.isEmpty()) << c.name;
            EXPECT_TRUE(h.logged("tg_proxy_add_dropped reason=paywall connected_first=1 vpn_connected=0")) << c.name;
            EXPECT_TRUE(h.events(TelemetryEventType::tgProxyAdd).isEmpty()) << c.name;
            EXPECT_EQ(h->splitTunnelTopic().rememberedTelegramPort(), 0) << c.name;
        } else {
            EXPECT_EQ(outcome.result, R::opened) << c.name;
            EXPECT_FALSE(outcome.droppedForPaywall) << c.name;
            EXPECT_EQ(h.telegramLinks.size(), 1) << c.name;
            EXPECT_TRUE(h.logged(QStringLiteral("tg_proxy_add result=opened port=%1 autostart=1 autoconnect=1 "
                                                "autostart_failed=0 connected_first=1 vpn_connected=0")
                                     .arg(outcome.port)))
                << c.name;
        }
    }
}

// ---- the remembered port and the credentials -----------------------------------------

TEST(TelegramRemembered, ARememberedPortRestartsExactlyThereOrNowhere)
{
    TelegramPortsTurn portsTurn;
    constexpr int kPort = 21085;
    if (!portFree(kPort))
        GTEST_SKIP() << "port 21085 is in use on this machine";
    for (const bool busy : {false, true}) {
        PortBlock block;
        if (busy)
            block.take(kPort);
        ControllerHarness::Options options;
        options.settings = QStringLiteral(R"({"schema":1,"tgProxyPort":21085})");
        ControllerHarness h(options);
        h.ensureSettingsRestored();
        ASSERT_EQ(h->splitTunnelTopic().rememberedTelegramPort(), kPort);
        h.run(h.startRememberedTelegramSocks());
        if (busy) {
            EXPECT_EQ(h->telegramSocksPort(), 0);
            EXPECT_TRUE(h.logged("tg_proxy_listen_fail port=21085 source=startup"))
                << h.logTexts().join('\n').toStdString();
            EXPECT_TRUE(h.logTexts().filter("tg_socks listening").isEmpty());
            EXPECT_EQ(h.logTexts().filter("tg_socks bind_busy").size(), 1);
        } else {
            EXPECT_EQ(h->telegramSocksPort(), kPort);
            EXPECT_TRUE(h.logged("tg_proxy_listen port=21085 source=startup"));
        }
    }
}

TEST(TelegramRemembered, TheLoginOfOneRunWorksWithTheProxyOfTheNextAndNoOtherDoes)
{
    TelegramPortsTurn portsTurn;
    EchoServer echo;
    QMap<QString, QString> store;
    LinkParts parts;
    {
        ControllerHarness h;
        h.ensureSettingsRestored();
        h.subscribe({kLinkA});
        h.markConnected();
        h.telegramInstalled = true;
        h.telegramLinkOpens = true;
        ASSERT_EQ(h.run(h->addTelegramProxy()).result, R::opened);
        h.drain();
        ASSERT_EQ(h.telegramLinks.size(), 1);
        parts = partsOf(h.telegramLinks[0]);
        store = h.storage->items;
    }
    ASSERT_GE(parts.port, kFirstPort);
    ASSERT_FALSE(parts.user.isEmpty());

    ControllerHarness::Options options;
    options.stored = store;
    ControllerHarness h(options);
    h.ensureSettingsRestored();
    h.run(h.startRememberedTelegramSocks());
    ASSERT_EQ(h->telegramSocksPort(), parts.port) << h.logTexts().join('\n').toStdString();

    SocksClient good(parts.port);
    ASSERT_TRUE(good.connected());
    EXPECT_EQ(good.login(parts.user, parts.pass), 0);
    EXPECT_TRUE(good.relays(echo.port()));

    SocksClient wrong(parts.port);
    ASSERT_TRUE(wrong.connected());
    const std::optional<int> status = wrong.login(parts.user, parts.pass + QStringLiteral("x"));
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(wrong.waitClosed());
}

TEST(TelegramRemembered, AnUnreadableStoreGivesThisRunFreshCredentialsAndKeepsTheItem)
{
    TelegramPortsTurn portsTurn;
    ControllerHarness::Options options;
    options.stored = {{QStringLiteral("tgProxyAuth"), QStringLiteral(R"({"user":"kept-user","pass":"kept-pass"})")}};
    ControllerHarness h(options);
    h.storage->failing.insert(QStringLiteral("read tgProxyAuth"));
    h.subscribe({kLinkA});
    h.markConnected();
    h.telegramInstalled = true;
    h.telegramLinkOpens = true;
    ASSERT_EQ(h.run(h->addTelegramProxy()).result, R::opened);
    const LinkParts parts = partsOf(h.telegramLinks.value(0));
    EXPECT_FALSE(parts.user.isEmpty());
    EXPECT_NE(parts.user, "kept-user");
    EXPECT_EQ(h.storage->items.value("tgProxyAuth"), R"({"user":"kept-user","pass":"kept-pass"})");
    EXPECT_EQ(h.logTexts().filter("tg_proxy_auth unreadable").size(), 1);
}

// ---- the restore window ------------------------------------------------------------

TEST(TelegramRestore, TheWindowRunsNinetyTicksAndStartsTheProxyOnTheKnockedPort)
{
    TelegramPortsTurn portsTurn;
    if (!portFree(21083))
        GTEST_SKIP() << "port 21083 is in use on this machine";
    for (const bool knocked : {false, true}) {
        auto snapshots = std::make_shared<int>(0);
        ControllerHarness::Options options;
        options.ports = [snapshots, knocked](AppControllerPorts& p) {
            p.snapshotTelegramConnectionsPort = [snapshots, knocked](Millis, std::function<void(const QString&)>) {
                ++*snapshots;
                QList<TelegramConnection> connections;
                if (knocked && *snapshots == 5)
                    connections << TelegramConnection{QStringLiteral("127.0.0.1"), 21083, TelegramTcpState::synSent};
                return AppControllerPorts::answer(connections);
            };
        };
        ControllerHarness h(options);
        h.telegramInstalled = true;
        h.run(h.armTelegramRestoreWindow());
        h.advance(1'999ms);
        EXPECT_EQ(*snapshots, 0);
        h.advance(1ms);
        EXPECT_EQ(*snapshots, 1);
        h.advance(400'000ms);
        h.drain();
        if (knocked) {
            EXPECT_EQ(*snapshots, 5);
            EXPECT_EQ(h->telegramSocksPort(), 21083);
            EXPECT_TRUE(h.logged("tg_proxy_listen port=21083 source=restore"));
            EXPECT_EQ(h->splitTunnelTopic().rememberedTelegramPort(), 21083);
        } else {
            EXPECT_EQ(*snapshots, 90);
            EXPECT_EQ(h->telegramSocksPort(), 0);
        }
    }
}

// ---- the watch while connected -------------------------------------------------------

TEST(TelegramWatch, ChecksTenSecondsAfterTheConnectThenTwentyAfterEachAndConfirmsAForeignProxy)
{
    TelegramPortsTurn portsTurn;
    const TelegramConnection foreign{QStringLiteral("45.67.89.10"), 443, TelegramTcpState::established};
    const TelegramConnection own{QStringLiteral("149.154.167.51"), 443, TelegramTcpState::established};
    auto script = std::make_shared<QList<QList<TelegramConnection>>>(
        QList<QList<TelegramConnection>>{{foreign}, {foreign}, {own}});
    auto checks = std::make_shared<int>(0);
    ControllerHarness::Options options;
    options.ports = [script, checks](AppControllerPorts& p) {
        p.snapshotTelegramConnectionsPort = [script, checks](Millis, std::function<void(const QString&)>) {
            ++*checks;
            return AppControllerPorts::answer(script->isEmpty() ? QList<TelegramConnection>() : script->takeFirst());
        };
    };
    ControllerHarness h(options);
    h.subscribe({kLinkA});
    h.markConnected();
    h.advance(9'999ms);
    EXPECT_EQ(*checks, 0);
    h.advance(1ms);
    EXPECT_EQ(*checks, 1);
    EXPECT_TRUE(h.logged("tg_proxy verdict=proxy foreign=1 telegram=0 syn=0"));
    EXPECT_TRUE(h.logged("tg_present"));
    EXPECT_FALSE(h->telegramProxyNoticeVisible());
    h.advance(19'999ms);
    EXPECT_EQ(*checks, 1);
    h.advance(1ms);
    EXPECT_EQ(*checks, 2);
    EXPECT_TRUE(h.logged("tg_proxy_confirmed"));
    EXPECT_TRUE(h->telegramProxyNoticeVisible());
    ASSERT_EQ(h.events(TelemetryEventType::tgProxy).size(), 1);
    EXPECT_EQ(lastEventData(h, TelemetryEventType::tgProxy),
              R"({"verdict":"proxy","foreign":"1","telegram":"0","syn":"0"})");

    h.advance(20'000ms);
    EXPECT_EQ(*checks, 3);
    EXPECT_TRUE(h.logged("tg_proxy_cleared after_s=20")) << h.logTexts().join('\n').toStdString();
    EXPECT_FALSE(h->telegramProxyNoticeVisible());
    EXPECT_TRUE(h->telegramFixedNoticeUp());
    EXPECT_EQ(h.events(TelemetryEventType::tgProxy).size(), 2);
    h.advance(6'000ms);
    EXPECT_FALSE(h->telegramFixedNoticeUp());

    // Leaving connected stops the watch.
    h.onMachineState(S::disconnecting);
    const int before = *checks;
    h.advance(60'000ms);
    EXPECT_EQ(*checks, before);
}

TEST(TelegramWatch, SessionsAreClosedWhenTheTunnelComesUpAndWhenItGoesDown)
{
    TelegramPortsTurn portsTurn;
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.markConnected();
    h.telegramInstalled = true;
    h.telegramLinkOpens = true;
    const int port = h.run(h->addTelegramProxy()).port;
    ASSERT_GT(port, 0);
    for (const S down : {S::connected, S::disconnected}) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        // The proxy answers the greeting once it holds the session.
        const char greeting[] = {0x05, 0x01, 0x02};
        client.write(greeting, sizeof greeting);
        ASSERT_TRUE(processEventsUntil([&] { return client.bytesAvailable() >= 2; }));
        if (down == S::connected) {
            h.onMachineState(S::connecting);
            h.onMachineState(S::connected);
            EXPECT_TRUE(h.logged("tg_socks reset sessions=1 reason=connected")) << h.logTexts().join('\n').toStdString();
        } else {
            h.onMachineState(S::disconnected);
            EXPECT_TRUE(h.logged("tg_socks reset sessions=1 reason=down")) << h.logTexts().join('\n').toStdString();
        }
        EXPECT_TRUE(processEventsUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    }
}

TEST(TelegramWatch, AWatchArmedAnewWhileACheckRunsKeepsItsFirstDelay)
{
    TelegramPortsTurn portsTurn;
    auto gate = std::make_shared<OneShotSignal>();
    auto checks = std::make_shared<int>(0);
    ControllerHarness::Options options;
    options.ports = [gate, checks](AppControllerPorts& p) {
        p.snapshotTelegramConnectionsPort = [gate, checks](Millis, std::function<void(const QString&)>) {
            ++*checks;
            return *checks == 1 ? [](std::shared_ptr<OneShotSignal> g) -> QCoro::Task<QList<TelegramConnection>> {
                co_await g->wait();
                co_return QList<TelegramConnection>();
            }(gate)
                                : AppControllerPorts::answer(QList<TelegramConnection>());
        };
    };
    ControllerHarness h(options);
    h.subscribe({kLinkA});
    h.markConnected();
    h.advance(10'000ms);
    ASSERT_EQ(*checks, 1);
    // A reconnect while the first check still waits for its snapshot.
    h.onMachineState(S::connecting);
    h.onMachineState(S::connected);
    gate->fire();
    h.drain();
    h.advance(9'999ms);
    EXPECT_EQ(*checks, 1);
    h.advance(1ms);
    EXPECT_EQ(*checks, 2);
}
