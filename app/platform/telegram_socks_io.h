// The local SOCKS5 server that Telegram Desktop can be pointed at: CONNECT
// only, on 127.0.0.1 only, relaying bytes between Telegram and the target.
// Every client must log in with the username and password made for this run
// (RFC 1929); they travel to Telegram inside the "tg://socks" link, so no
// other local program can use the server as an open relay.
#pragma once

#include "core/sinks.h"
#include "core/telegram_socks_proto.h"
#include "core/timers.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

struct SocksCredentials {
    QString username;
    QString password;

    // 16 bytes from the system's secure random source each, as hex text.
    static SocksCredentials generate();
};

// "tg://socks?server=127.0.0.1&port=<port>&user=<user>&pass=<password>".
QString telegramSocksLink(int port, const SocksCredentials& credentials);

// Why a connection to the target failed, in the terms the reply rule needs.
struct SocksConnectError {
    enum class Kind { timeout, socket, other };
    Kind kind = Kind::other;
    std::optional<int> osCode;   // only for socket errors that carry one
    QString message;
};

struct SocksConnectOutcome {
    std::unique_ptr<QTcpSocket> socket;      // connected, when there is no error
    std::optional<SocksConnectError> error;
};

using SocksConnector = std::function<QCoro::Task<SocksConnectOutcome>(QString host, quint16 port)>;

SocksReply socksReplyFor(const SocksConnectError& error);

// A plain outgoing TCP connection (host names resolved by the system), given
// up after `limit` with a socket error that carries no OS code.
SocksConnector defaultSocksConnector(TimerFactory timers = defaultTimerFactory(), Millis limit = Millis(15'000));

// The OS error code behind a Qt socket error, where Qt tells it.
std::optional<int> socketOsErrorCode(QAbstractSocket::SocketError error, const QString& errorString);

// Logs one kind of failure at most once per window, with the count.
class TelegramSocksFailWindow {
public:
    explicit TelegramSocksFailWindow(QString kind, Millis window = Millis(60'000))
        : kind_(std::move(kind)), window_(window)
    {
    }

    std::optional<QString> record(std::optional<int> code, const QDateTime& now);

private:
    QString kind_;
    Millis window_;
    std::optional<QDateTime> start_;
    int silent_ = 0;
};

struct TelegramSocksSettings {
    int basePort = 21080;
    int bindAttempts = 10;
    int maxSessions = 256;
    Millis handshakeLimit{10'000};
};

class SocksSession;

class TelegramSocksServer : public QObject {
    Q_OBJECT
public:
    explicit TelegramSocksServer(LogSink log, SocksConnector connector = defaultSocksConnector(),
                                 TimerFactory timers = defaultTimerFactory(), WallClock wall = defaultWallClock(),
                                 SocksCredentials credentials = SocksCredentials::generate(),
                                 TelegramSocksSettings settings = {}, QObject* parent = nullptr);
    ~TelegramSocksServer() override;

    // The listening port, or 0 when no port could be bound. Only a busy port
    // moves on to the next one; any other bind failure ends the attempts.
    int start(std::optional<int> port = std::nullopt);
    // Closes every open session; answers how many there were.
    int closeSessions();

    // 0 while not listening.
    int port() const { return listener_ && listener_->isListening() ? port_ : 0; }
    const SocksCredentials& credentials() const { return credentials_; }

private:
    friend class SocksSession;

    void listen(QTcpServer* server, int attempt);
    // Forgets the current listener once it has stopped taking connections,
    // so the port reads 0 and the next start binds again.
    void dropListener(const QObject* server);
    void onNewConnection();
    void log(const QString& line) { emitLog(log_, line); }

    LogSink log_;
    SocksConnector connector_;
    TimerFactory timers_;
    WallClock wall_;
    SocksCredentials credentials_;
    TelegramSocksSettings settings_;
    QPointer<QTcpServer> listener_;
    const QObject* listenerId_ = nullptr;   // compared only, never used: the listener may be gone
    int port_ = 0;
    QSet<SocksSession*> sessions_;
    TelegramSocksFailWindow connectFail_{QStringLiteral("connect_fail")};
    TelegramSocksFailWindow handshakeTimeout_{QStringLiteral("handshake_timeout")};
};
