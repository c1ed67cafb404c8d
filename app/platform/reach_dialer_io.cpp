#include "platform/reach_dialer_io.h"

#include "core/transport_error.h"
#include "platform/fd_guard.h"

#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QSslSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

inline namespace platform_reach_dialer_io {

// A socket address for `address` and `port`; the length is 0 for an
// address of no known family.
socklen_t socketAddressOf(const QHostAddress& address, quint16 port, sockaddr_storage* out)
{
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, 16);
        in6->sin6_scope_id = address.scopeId().toUInt();
        return sizeof(sockaddr_in6);
    }
    return 0;
}

// A connected socket. It is deleted from the event loop: the last event may
// still be on its way through the socket's own handlers.
class SystemReachStream final : public ReachStream {
public:
    explicit SystemReachStream(QSslSocket* socket) : socket_(socket) {}
    ~SystemReachStream() override
    {
        socket_->abort();
        socket_->deleteLater();
    }

    void startTls(QString serverName, QObject* context, std::function<void(TlsHandshakeEnd)> onEnd) override
    {
        // The first of the socket's answers ends the handshake.
        auto pending = std::make_shared<std::function<void(TlsHandshakeEnd)>>(std::move(onEnd));
        auto end = [pending](TlsHandshakeEnd how) {
            if (!*pending)
                return;
            const std::function<void(TlsHandshakeEnd)> call = std::exchange(*pending, nullptr);
            call(std::move(how));
        };
        QSslSocket* socket = socket_;
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setPeerVerifyName(serverName);
        QObject::connect(socket, &QSslSocket::encrypted, context,
                         [end] { end(TlsHandshakeEnd{TlsHandshakeEnd::Kind::encrypted, {}, {}}); });
        QObject::connect(socket, &QSslSocket::sslErrors, context, [socket] { socket->ignoreSslErrors(); });
        QObject::connect(socket, &QSslSocket::errorOccurred, context,
                         [end, socket](QAbstractSocket::SocketError error) {
                             end(TlsHandshakeEnd{TlsHandshakeEnd::Kind::failed, error, socket->errorString()});
                         });
        QObject::connect(socket, &QSslSocket::disconnected, context,
                         [end] { end(TlsHandshakeEnd{TlsHandshakeEnd::Kind::closed, {}, {}}); });
        socket->startClientEncryption();
    }

private:
    QSslSocket* socket_;
};

class SystemPendingDial final : public PendingDial {
public:
    // A dial whose call failed at once.
    SystemPendingDial(const char* call, int code) : fd_(-1), failure_(DialFailure{QString::fromLatin1(call), code}) {}
    // A connect that is under way, or done when `inProgress` is false.
    SystemPendingDial(int fd, bool inProgress) : fd_(fd), settled_(!inProgress)
    {
        if (!inProgress)
            return;
        writable_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd), QSocketNotifier::Write);
        // Connected first, so a waiter called after it finds the dial settled.
        QObject::connect(writable_.get(), &QSocketNotifier::activated, writable_.get(), [this] { settle(); });
    }

    bool settled() const override { return settled_; }

    void whenSettled(QObject* context, std::function<void()> onSettled) override
    {
        if (settled_ || !writable_)
            return;
        QObject::connect(writable_.get(), &QSocketNotifier::activated, context,
                         [onSettled = std::move(onSettled)] { onSettled(); });
    }

    std::optional<DialFailure> failure() const override { return failure_; }

    std::unique_ptr<ReachStream> takeStream() override
    {
        if (!settled_ || failure_ || fd_.get() < 0)
            throw TransportError(TransportFailure::connectFailed, QStringLiteral("connect: not connected"));
        writable_.reset();
        auto* socket = new QSslSocket;
        // Owned by the stream from here on, a failed take-over included.
        auto stream = std::make_unique<SystemReachStream>(socket);
        socket->setProxy(QNetworkProxy::NoProxy);
        if (!socket->setSocketDescriptor(static_cast<qintptr>(fd_.get())))
            throw transportErrorOf(socket->error(), socket->errorString());
        fd_.release();
        return stream;
    }

private:
    void settle()
    {
        if (settled_)
            return;
        writable_->setEnabled(false);
        settled_ = true;
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
            failure_ = DialFailure{QStringLiteral("connect"), errno};
        else if (pending != 0)
            failure_ = DialFailure{QStringLiteral("connect"), pending};
    }

    FdGuard fd_;
    std::optional<DialFailure> failure_;
    bool settled_ = true;
    std::unique_ptr<QSocketNotifier> writable_;
};

}  // namespace platform_reach_dialer_io

std::unique_ptr<PendingDial> SystemReachDialer::dial(QHostAddress target, quint16 port,
                                                     std::optional<QHostAddress> source)
{
    sockaddr_storage to;
    const socklen_t toLength = socketAddressOf(target, port, &to);
    if (toLength == 0)
        return std::make_unique<SystemPendingDial>("connect", EAFNOSUPPORT);
    FdGuard fd(::socket(to.ss_family, SOCK_STREAM, 0));
    if (fd.get() < 0)
        return std::make_unique<SystemPendingDial>("socket", errno);
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    if (source) {
        sockaddr_storage from;
        const socklen_t fromLength = socketAddressOf(*source, 0, &from);
        if (fromLength == 0 || from.ss_family != to.ss_family)
            return std::make_unique<SystemPendingDial>("bind", EAFNOSUPPORT);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), fromLength) != 0)
            return std::make_unique<SystemPendingDial>("bind", errno);
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), toLength) != 0) {
        if (errno != EINPROGRESS)
            return std::make_unique<SystemPendingDial>("connect", errno);
        return std::make_unique<SystemPendingDial>(fd.release(), true);
    }
    return std::make_unique<SystemPendingDial>(fd.release(), false);
}

std::shared_ptr<ReachDialer> systemReachDialer()
{
    static const std::shared_ptr<ReachDialer> dialer = std::make_shared<SystemReachDialer>();
    return dialer;
}
