#include "platform/push_socket_io.h"

#include "core/one_shot_signal.h"
#include "core/response_limits.h"
#include "core/time_limit.h"
#include "core/transport_error.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QWebSocket>

inline namespace platform_push_socket_io {

// The open socket. The WebSocket is the handshake client too: closing it
// once ends both.
class IoPushSocket final : public PushSocket, public std::enable_shared_from_this<IoPushSocket> {
public:
    IoPushSocket(QWebSocket* socket, TimerFactory timers) : socket_(socket), timers_(std::move(timers)) {}

    ~IoPushSocket() override
    {
        pingTimer_.reset();
        if (socket_) {
            socket_->abort();
            socket_->deleteLater();
        }
    }

    void start()
    {
        std::weak_ptr<IoPushSocket> weak = weak_from_this();
        QObject::connect(socket_, &QWebSocket::textMessageReceived, socket_, [weak](const QString& text) {
            if (auto self = weak.lock())
                self->deliver(text);
        });
        // A close frame from the server moves the socket to "closing" before
        // any error of the connection: only then are its code and reason the
        // server's. A connection that just drops reports an error first, and
        // Qt's own code for it is no close frame.
        QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket_, [weak](QAbstractSocket::SocketError) {
            if (auto self = weak.lock())
                self->errorSeen_ = true;
        });
        QObject::connect(socket_, &QWebSocket::stateChanged, socket_, [weak](QAbstractSocket::SocketState state) {
            auto self = weak.lock();
            if (!self || state != QAbstractSocket::ClosingState || self->closingLocally_ || self->errorSeen_ ||
                self->closeCode_)
                return;
            self->closeCode_ = static_cast<int>(self->socket_->closeCode());
            self->closeReason_ = self->socket_->closeReason();
        });
        QObject::connect(socket_, &QWebSocket::disconnected, socket_, [weak] {
            if (auto self = weak.lock())
                self->finish();
        });
        armPing();
    }

    void listen(Listener listener) override { listener_ = std::move(listener); }
    void unlisten() override { listener_ = Listener{}; }
    std::optional<int> closeCode() const override { return closeCode_; }
    std::optional<QString> closeReason() const override
    {
        if (!closeCode_ || closeReason_.isEmpty())
            return std::nullopt;
        return closeReason_;
    }

    QCoro::Task<> close() override
    {
        pingTimer_.reset();
        if (!socket_ || closingLocally_)
            co_return;
        closingLocally_ = true;
        auto self = shared_from_this();
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            finish();
            co_return;
        }
        socket_->close();
        co_await self->ended_.wait();
    }

private:
    void deliver(const QString& text)
    {
        const auto frame = listener_.frame;   // the listener may replace itself
        if (frame)
            frame(text);
    }

    void finish()
    {
        if (ended_.isDone())
            return;
        pingTimer_.reset();
        ended_.fire();
        const auto done = listener_.done;
        listener_ = Listener{};
        if (done)
            done();
    }

    void armPing()
    {
        std::weak_ptr<IoPushSocket> weak = weak_from_this();
        pingTimer_ = timers_(kPushPingInterval, [weak] {
            auto self = weak.lock();
            if (!self || !self->socket_ || self->ended_.isDone())
                return;
            self->socket_->ping();
            self->armPing();
        });
    }

    QPointer<QWebSocket> socket_;
    TimerFactory timers_;
    std::unique_ptr<OneShotTimer> pingTimer_;
    Listener listener_;
    std::optional<int> closeCode_;
    QString closeReason_;
    bool errorSeen_ = false;
    bool closingLocally_ = false;
    OneShotSignal ended_;
};

struct Handshake {
    OneShotSignal done;
    bool connected = false;
    std::optional<QAbstractSocket::SocketError> error;
    QString errorText;
};

QCoro::Task<> waitHandshake(std::shared_ptr<Handshake> handshake)
{
    co_await handshake->done.wait();
}

}  // namespace platform_push_socket_io

QCoro::Task<std::shared_ptr<PushSocket>> connectPushSocket(QUrl url, QString token, TimerFactory timers,
                                                           const BackendEndpoints* endpoints)
{
    const BackendEndpoints& hosts = endpoints ? *endpoints : BackendEndpoints::instance();
    const QUrl target = hosts.rewrite(url);

    QPointer<QWebSocket> socket = new QWebSocket;
    socket->setProxy(QNetworkProxy::NoProxy);
    // Push events are small JSON objects; anything larger is refused as it
    // arrives instead of being gathered whole.
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kPushMessageCapBytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(kPushMessageCapBytes));
    socket->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    auto handshake = std::make_shared<Handshake>();
    QList<QMetaObject::Connection> watching;
    watching << QObject::connect(socket, &QWebSocket::connected, socket, [handshake] {
        handshake->connected = true;
        handshake->done.fire();
    });
    watching << QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [handshake, raw = socket.data()](QAbstractSocket::SocketError error) {
                         if (handshake->done.isDone())
                             return;
                         handshake->error = error;
                         handshake->errorText = raw->errorString();
                         handshake->done.fire();
                     });
    watching << QObject::connect(socket, &QWebSocket::disconnected, socket, [handshake] { handshake->done.fire(); });

    QNetworkRequest request(target);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    socket->open(request);

    bool timedOut = false;
    try {
        QCoro::Task<> wait = withTimeLimit(waitHandshake(handshake), kPushHandshakeLimit, timers);
        co_await std::move(wait);
    } catch (const TimeLimitExceeded&) {
        timedOut = true;
    }
    if (timedOut || !handshake->connected || !socket) {
        // The handshake client is closed forcibly: a late upgrade finds it gone.
        if (socket) {
            for (const QMetaObject::Connection& c : watching)
                QObject::disconnect(c);
            socket->abort();
            socket->deleteLater();
        }
        if (timedOut)
            throw TimeLimitExceeded(kPushHandshakeLimit);
        throw transportErrorOf(handshake->error.value_or(QAbstractSocket::RemoteHostClosedError),
                               handshake->errorText);
    }
    for (const QMetaObject::Connection& c : watching)
        QObject::disconnect(c);
    auto open = std::make_shared<IoPushSocket>(socket.data(), std::move(timers));
    open->start();
    co_return open;
}
