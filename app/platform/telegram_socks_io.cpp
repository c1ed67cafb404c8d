#include "platform/telegram_socks_io.h"

#include "core/one_shot_signal.h"
#include "core/shared_task.h"

#include <QHostAddress>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QTimer>

#include <cerrno>
#include <cxxabi.h>
#include <typeinfo>

namespace {

constexpr qint64 kSocketReadBufferBytes = 64 * 1024;
constexpr std::chrono::milliseconds kEndGrace{10'000};

QString errorTypeName(const std::exception& e)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
    std::free(demangled);
    return name;
}

QString codeText(std::optional<int> code) { return code ? QString::number(*code) : QStringLiteral("-"); }

QString socketErrorName(QAbstractSocket::SocketError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error));
}

// A comparison whose time does not depend on where the texts differ, so the
// password cannot be guessed byte by byte from the answer time.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

QCoro::Task<SocksConnectOutcome> connectTcp(QString host, quint16 port, TimerFactory timers, Millis limit)
{
    auto socket = std::make_unique<QTcpSocket>();
    OneShotSignal settled;
    std::optional<SocksConnectError> error;
    QObject::connect(socket.get(), &QTcpSocket::connected, &settled, [&] { settled.fire(); });
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &settled, [&](QAbstractSocket::SocketError e) {
        if (settled.isDone())
            return;
        const QString text = socket->errorString();
        if (e == QAbstractSocket::SocketTimeoutError)
            error = SocksConnectError{SocksConnectError::Kind::timeout, std::nullopt, text};
        else if (e == QAbstractSocket::HostNotFoundError)
            error = SocksConnectError{SocksConnectError::Kind::socket, std::nullopt,
                                      QStringLiteral("host lookup failed: ") + text};
        else
            error = SocksConnectError{SocksConnectError::Kind::socket, socketOsErrorCode(e, text), text};
        settled.fire();
    });
    auto timer = timers(limit, [&] {
        if (settled.isDone())
            return;
        error = SocksConnectError{SocksConnectError::Kind::socket, std::nullopt,
                                  QStringLiteral("connection attempt gave up after %1 ms").arg(limit.count())};
        settled.fire();
    });
    socket->connectToHost(host, port);
    co_await settled.wait();
    timer.reset();
    QObject::disconnect(socket.get(), nullptr, &settled, nullptr);
    if (error || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        if (!error)
            error = SocksConnectError{SocksConnectError::Kind::socket, std::nullopt, QStringLiteral("not connected")};
        co_return SocksConnectOutcome{nullptr, error};
    }
    co_return SocksConnectOutcome{std::move(socket), std::nullopt};
}

void setNoDelay(QTcpSocket* socket) { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); }

// Sockets are handed to deleteLater: a session often ends inside one of the
// socket's own signals, where deleting it at once would pull the floor away.
void destroySocket(QTcpSocket* socket)
{
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

// Bytes already written (a reply, the last relayed data) still leave before
// the socket closes; a peer that never reads them is cut off after a grace.
void endSocket(QTcpSocket* socket)
{
    if (!socket)
        return;
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() == 0) {
        destroySocket(socket);
        return;
    }
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->setParent(nullptr);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
    QTimer::singleShot(kEndGrace, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

}  // namespace

SocksCredentials SocksCredentials::generate()
{
    return SocksCredentials{randomHex(16), randomHex(16)};
}

QString telegramSocksLink(int port, const SocksCredentials& credentials)
{
    return QStringLiteral("tg://socks?server=127.0.0.1&port=%1&user=%2&pass=%3")
        .arg(QString::number(port), QString::fromLatin1(QUrl::toPercentEncoding(credentials.username)),
             QString::fromLatin1(QUrl::toPercentEncoding(credentials.password)));
}

std::optional<int> socketOsErrorCode(QAbstractSocket::SocketError error, const QString& errorString)
{
    // Qt keeps errno to itself; its error kinds and fixed texts still tell
    // the cases the reply rule distinguishes.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::AddressInUseError: return EADDRINUSE;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::NetworkError: {
        const QString lower = errorString.toLower();
        if (lower.contains(QStringLiteral("network unreachable")))
            return ENETUNREACH;
        if (lower.contains(QStringLiteral("host unreachable")))
            return EHOSTUNREACH;
        if (lower.contains(QStringLiteral("timed out")))
            return ETIMEDOUT;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

SocksReply socksReplyFor(const SocksConnectError& error)
{
    if (error.kind == SocksConnectError::Kind::timeout)
        return SocksReply::hostUnreachable;
    if (error.kind != SocksConnectError::Kind::socket)
        return SocksReply::generalFailure;
    if (!error.osCode)
        return error.message.toLower().contains(QStringLiteral("host lookup")) ? SocksReply::hostUnreachable
                                                                                : SocksReply::generalFailure;
    switch (*error.osCode) {
    case 51: case 101: case 10051:
        return SocksReply::networkUnreachable;
    case 61: case 111: case 10061:
        return SocksReply::connectionRefused;
    case 60: case 110: case 10060: case 65: case 113: case 10065: case 11001: case 11004: case -2: case -3: case -5:
        return SocksReply::hostUnreachable;
    default:
        return SocksReply::generalFailure;
    }
}

SocksConnector defaultSocksConnector(TimerFactory timers, Millis limit)
{
    return [timers, limit](QString host, quint16 port) { return connectTcp(std::move(host), port, timers, limit); };
}

std::optional<QString> TelegramSocksFailWindow::record(std::optional<int> code, const QDateTime& now)
{
    int n = 0;
    if (!start_) {
        n = 1;
    } else {
        const qint64 since = start_->msecsTo(now);
        if (since >= window_.count() || since < 0) {
            n = silent_ + 1;
        } else {
            ++silent_;
            return std::nullopt;
        }
    }
    start_ = now;
    silent_ = 0;
    QString line = QStringLiteral("tg_socks ") + kind_;
    if (code)
        line += QStringLiteral(" rep=") + QString::number(*code);
    return line + QStringLiteral(" n=") + QString::number(n);
}

// One accepted client connection: greeting, login, request, connect, relay.
class SocksSession : public QObject {
public:
    SocksSession(TelegramSocksServer* server, QTcpSocket* client) : QObject(server), server_(server), client_(client)
    {
        client_->setParent(this);
    }

    void run();
    void close();

private:
    enum class Phase { greeting, login, request, connecting, relaying };

    void onClientBytes();
    void onClientEnded();
    void onRemoteBytes();
    void onRemoteEnded();
    void watch(QTcpSocket* socket, const QString& side);
    void handshake();
    bool handshakeStep();
    void replyAndClose(const QByteArray& bytes);
    void onConnected(QTcpSocket* remote);
    void onConnectFailed(const SocksConnectError& error);
    void pumpClientToRemote();
    void pumpRemoteToClient();

    static QCoro::Task<> connectTarget(QPointer<SocksSession> self, SocksConnector connector, QString host,
                                       quint16 port);

    TelegramSocksServer* server_;
    QTcpSocket* client_;
    QTcpSocket* remote_ = nullptr;
    std::unique_ptr<OneShotTimer> handshakeTimer_;
    QByteArray buffer_;
    Phase phase_ = Phase::greeting;
    bool closed_ = false;
};

void SocksSession::run()
{
    setNoDelay(client_);
    client_->setReadBufferSize(kSocketReadBufferBytes);
    watch(client_, QStringLiteral("client"));
    connect(client_, &QTcpSocket::readyRead, this, &SocksSession::onClientBytes);
    connect(client_, &QTcpSocket::disconnected, this, &SocksSession::onClientEnded);
    handshakeTimer_ = server_->timers_(server_->settings_.handshakeLimit, [this] {
        if (closed_ || phase_ == Phase::relaying)
            return;
        if (auto line = server_->handshakeTimeout_.record(std::nullopt, server_->wall_()))
            server_->log(*line);
        close();
    });
    if (client_->bytesAvailable() > 0)
        onClientBytes();
}

void SocksSession::watch(QTcpSocket* socket, const QString& side)
{
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket, side](QAbstractSocket::SocketError e) {
        // The peer closing its end is the normal end of a stream, not a failure.
        if (closed_ || e == QAbstractSocket::RemoteHostClosedError)
            return;
        server_->log(QStringLiteral("tg_socks peer_gone side=%1 code=%2")
                         .arg(side, codeText(socketOsErrorCode(e, socket->errorString()))));
        close();
    });
}

void SocksSession::onClientBytes()
{
    if (closed_)
        return;
    if (phase_ == Phase::relaying) {
        pumpClientToRemote();
        return;
    }
    buffer_.append(client_->readAll());
    handshake();
}

void SocksSession::handshake()
{
    try {
        while (!closed_ && handshakeStep()) {
        }
    } catch (const SocksAddressTypeUnsupported&) {
        server_->log(QStringLiteral("tg_socks atyp_rejected"));
        replyAndClose(socksReplyBytes(SocksReply::addressTypeNotSupported));
    } catch (const SocksParseException& e) {
        server_->log(QStringLiteral("tg_socks bad_handshake ") + e.message());
        close();
    } catch (const std::exception& e) {
        server_->log(QStringLiteral("tg_socks session_error ") + errorTypeName(e));
        close();
    }
}

// One step over the buffer; false when the step needs more bytes or ended
// the handshake.
bool SocksSession::handshakeStep()
{
    switch (phase_) {
    case Phase::greeting: {
        const auto greeting = parseSocksGreeting(buffer_);
        if (!greeting)
            return false;
        buffer_.remove(0, greeting->length);
        if (!greeting->offersUserPass()) {
            server_->log(QStringLiteral("tg_socks auth_rejected"));
            replyAndClose(socksMethodReply(kSocksMethodNoneAcceptable));
            return false;
        }
        client_->write(socksMethodReply(kSocksMethodUserPass));
        phase_ = Phase::login;
        return true;
    }
    case Phase::login: {
        const auto login = parseSocksUserPass(buffer_);
        if (!login)
            return false;
        buffer_.remove(0, login->length);
        const bool userOk = sameSecret(login->username, server_->credentials_.username.toUtf8());
        const bool passOk = sameSecret(login->password, server_->credentials_.password.toUtf8());
        if (!(userOk && passOk)) {
            server_->log(QStringLiteral("tg_socks auth_failed"));
            replyAndClose(socksUserPassReply(false));
            return false;
        }
        client_->write(socksUserPassReply(true));
        phase_ = Phase::request;
        return true;
    }
    case Phase::request: {
        const auto request = parseSocksRequest(buffer_);
        if (!request)
            return false;
        buffer_.remove(0, request->length);
        if (request->cmd != 1) {
            server_->log(QStringLiteral("tg_socks command_rejected cmd=") + QString::number(request->cmd));
            replyAndClose(socksReplyBytes(SocksReply::commandNotSupported));
            return false;
        }
        // The time limit covers greeting, login and request only: a slow
        // target has its own connect limit.
        handshakeTimer_.reset();
        phase_ = Phase::connecting;
        startDetached(connectTarget(QPointer<SocksSession>(this), server_->connector_, request->host,
                                    static_cast<quint16>(request->port)),
                      server_->log_, QStringLiteral("tg_socks connect"));
        return false;
    }
    case Phase::connecting:
    case Phase::relaying:
        return false;
    }
    return false;
}

QCoro::Task<> SocksSession::connectTarget(QPointer<SocksSession> self, SocksConnector connector, QString host,
                                          quint16 port)
{
    SocksConnectOutcome outcome;
    try {
        outcome = co_await connector(host, port);
    } catch (const std::exception& e) {
        outcome.error = SocksConnectError{SocksConnectError::Kind::other, std::nullopt, QString::fromUtf8(e.what())};
    }
    if (!self || self->closed_) {
        // The client went away while the target was being reached.
        if (outcome.socket)
            destroySocket(outcome.socket.release());
        co_return;
    }
    if (outcome.error || !outcome.socket) {
        self->onConnectFailed(outcome.error.value_or(
            SocksConnectError{SocksConnectError::Kind::other, std::nullopt, QStringLiteral("no socket")}));
        co_return;
    }
    self->onConnected(outcome.socket.release());
}

void SocksSession::onConnectFailed(const SocksConnectError& error)
{
    const SocksReply reply = socksReplyFor(error);
    if (auto line = server_->connectFail_.record(static_cast<int>(reply), server_->wall_()))
        server_->log(*line);
    replyAndClose(socksReplyBytes(reply));
}

void SocksSession::onConnected(QTcpSocket* remote)
{
    remote_ = remote;
    remote_->setParent(this);
    setNoDelay(remote_);
    remote_->setReadBufferSize(kSocketReadBufferBytes);
    watch(remote_, QStringLiteral("remote"));
    client_->write(socksReplyBytes(SocksReply::succeeded));
    phase_ = Phase::relaying;
    if (!buffer_.isEmpty()) {
        // The client may send its first bytes right behind the request.
        remote_->write(buffer_);
        buffer_.clear();
    }
    connect(remote_, &QTcpSocket::readyRead, this, &SocksSession::onRemoteBytes);
    connect(remote_, &QTcpSocket::disconnected, this, &SocksSession::onRemoteEnded);
    connect(remote_, &QTcpSocket::bytesWritten, this, [this] { pumpClientToRemote(); });
    connect(client_, &QTcpSocket::bytesWritten, this, [this] { pumpRemoteToClient(); });
    pumpClientToRemote();
    pumpRemoteToClient();
    if (remote_ && remote_->state() != QAbstractSocket::ConnectedState)
        onRemoteEnded();
    else if (client_ && client_->state() != QAbstractSocket::ConnectedState)
        onClientEnded();
}

// Back-pressure: read the next bytes from one side only once the other side
// has sent everything written to it before.
void SocksSession::pumpClientToRemote()
{
    if (closed_ || phase_ != Phase::relaying || remote_->bytesToWrite() > 0 || client_->bytesAvailable() == 0)
        return;
    remote_->write(client_->readAll());
}

void SocksSession::pumpRemoteToClient()
{
    if (closed_ || phase_ != Phase::relaying || client_->bytesToWrite() > 0 || remote_->bytesAvailable() == 0)
        return;
    client_->write(remote_->readAll());
}

void SocksSession::onRemoteBytes() { pumpRemoteToClient(); }

void SocksSession::onClientEnded()
{
    if (closed_)
        return;
    if (phase_ == Phase::relaying) {
        remote_->write(client_->readAll());
        close();
        return;
    }
    close();
}

void SocksSession::onRemoteEnded()
{
    if (closed_)
        return;
    client_->write(remote_->readAll());
    close();
}

void SocksSession::replyAndClose(const QByteArray& bytes)
{
    if (closed_)
        return;
    client_->write(bytes);
    close();
}

void SocksSession::close()
{
    if (closed_)
        return;
    closed_ = true;
    handshakeTimer_.reset();
    endSocket(client_);
    endSocket(remote_);
    client_ = nullptr;
    remote_ = nullptr;
    server_->sessions_.remove(this);
    deleteLater();
}

TelegramSocksServer::TelegramSocksServer(LogSink log, SocksConnector connector, TimerFactory timers, WallClock wall,
                                         SocksCredentials credentials, TelegramSocksSettings settings,
                                         QObject* parent)
    : QObject(parent),
      log_(std::move(log)),
      connector_(connector ? std::move(connector) : defaultSocksConnector()),
      timers_(std::move(timers)),
      wall_(std::move(wall)),
      credentials_(std::move(credentials)),
      settings_(settings)
{
}

TelegramSocksServer::~TelegramSocksServer()
{
    if (listener_)
        QObject::disconnect(listener_, nullptr, this, nullptr);
    closeSessions();
}

int TelegramSocksServer::start(std::optional<int> port)
{
    // A listener that no longer listens must not be handed out as a port.
    if (listener_ && !listener_->isListening())
        dropListener(listener_);
    if (listener_)
        return port_;
    dropListener(listenerId_);   // gone without a word (deleted elsewhere)
    const int attempts = port ? 1 : settings_.bindAttempts;
    for (int n = 1; n <= attempts; ++n) {
        const int candidate = port ? *port : settings_.basePort + n - 1;
        if (candidate < 0 || candidate > 65535) {
            log(QStringLiteral("tg_socks bind_error InvalidPort port=") + QString::number(candidate));
            break;
        }
        auto* server = new QTcpServer(this);
        if (server->listen(QHostAddress::LocalHost, static_cast<quint16>(candidate))) {
            listen(server, n);
            return port_;
        }
        const QAbstractSocket::SocketError error = server->serverError();
        const QString reason = server->errorString();
        delete server;
        if (error != QAbstractSocket::AddressInUseError) {
            // Not a busy port (no right to bind, no descriptors left, ...):
            // the next port would fail the same way.
            log(QStringLiteral("tg_socks bind_error %1 port=%2 reason=%3")
                    .arg(socketErrorName(error), QString::number(candidate), reason));
            break;
        }
        log(QStringLiteral("tg_socks bind_busy port=%1 code=%2")
                .arg(QString::number(candidate), codeText(socketOsErrorCode(error, reason))));
    }
    log(QStringLiteral("tg_socks bind_failed attempts=") + QString::number(attempts));
    return 0;
}

void TelegramSocksServer::listen(QTcpServer* server, int attempt)
{
    listener_ = server;
    listenerId_ = server;
    port_ = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, &TelegramSocksServer::onNewConnection);
    connect(server, &QTcpServer::acceptError, this, [this, server](QAbstractSocket::SocketError e) {
        log(QStringLiteral("tg_socks accept_error ") + socketErrorName(e));
        // Qt pauses a listener on every error it reports here; one that
        // takes no more connections is as good as closed.
        dropListener(server);
    });
    connect(server, &QObject::destroyed, this, [this, server] {
        // Half destroyed by now: only its address may be compared.
        if (server == listenerId_)
            listener_.clear();
        dropListener(server);
    });
    log(QStringLiteral("tg_socks listening port=%1 attempt=%2").arg(QString::number(port_), QString::number(attempt)));
}

void TelegramSocksServer::dropListener(const QObject* server)
{
    if (!server || server != listenerId_)
        return;   // an earlier listener, or one already dropped
    listenerId_ = nullptr;
    port_ = 0;
    if (QTcpServer* dead = std::exchange(listener_, nullptr)) {
        QObject::disconnect(dead, nullptr, this, nullptr);
        dead->close();
        dead->deleteLater();
    }
    log(QStringLiteral("tg_socks listener_closed"));
}

void TelegramSocksServer::onNewConnection()
{
    if (!listener_)
        return;
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        if (sessions_.size() >= settings_.maxSessions) {
            log(QStringLiteral("tg_socks session_limit n=%1").arg(sessions_.size()));
            destroySocket(socket);
            continue;
        }
        auto* session = new SocksSession(this, socket);
        sessions_.insert(session);
        session->run();
    }
}

int TelegramSocksServer::closeSessions()
{
    const QSet<SocksSession*> open = std::exchange(sessions_, {});
    for (SocksSession* session : open)
        session->close();
    return static_cast<int>(open.size());
}

