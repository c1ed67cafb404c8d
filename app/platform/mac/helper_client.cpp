#include "platform/mac/helper_client.h"

#include "core/json_read.h"
#include "core/completer.h"
#include "platform/fd_guard.h"
#include "core/one_shot_signal.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

inline namespace mac_helper_client {

constexpr qsizetype kReadChunkBytes = 65536;
constexpr Millis kConnectRetryPause{20};

QString osMessage(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Strict UTF-8 as the bytes arrive: a character may be split across reads,
// but overlong forms, surrogates and values above U+10FFFF are errors.
class Utf8Checker {
public:
    bool feed(const QByteArray& bytes)
    {
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (need_ == 0) {
                if (b < 0x80)
                    continue;
                if (b >= 0xC2 && b <= 0xDF)
                    expect(1, 0x80, 0xBF);
                else if (b == 0xE0)
                    expect(2, 0xA0, 0xBF);
                else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
                    expect(2, 0x80, 0xBF);
                else if (b == 0xED)
                    expect(2, 0x80, 0x9F);
                else if (b == 0xF0)
                    expect(3, 0x90, 0xBF);
                else if (b >= 0xF1 && b <= 0xF3)
                    expect(3, 0x80, 0xBF);
                else if (b == 0xF4)
                    expect(3, 0x80, 0x8F);
                else
                    return false;
                continue;
            }
            if (b < low_ || b > high_)
                return false;
            low_ = 0x80;
            high_ = 0xBF;
            --need_;
        }
        return true;
    }
    // The stream stopped inside a character.
    bool midCharacter() const { return need_ > 0; }

private:
    void expect(int need, unsigned char low, unsigned char high)
    {
        need_ = need;
        low_ = low;
        high_ = high;
    }
    int need_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
};

QString textOf(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

void chopTrailingSpace(QString& line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    line.truncate(end);
}

}  // namespace mac_helper_client

HelperCommandFailed::HelperCommandFailed(QString code, QString detail)
    : std::runtime_error(
          (QStringLiteral("HelperCommandFailed: ") + code + (detail.isEmpty() ? QString() : " (" + detail + ")"))
              .toStdString()),
      code(std::move(code)), detail(std::move(detail))
{
}

HelperSocketError::HelperSocketError(int osError)
    : std::runtime_error(("HelperSocketError: " + osMessage(osError)).toStdString()), osError(osError),
      message(osMessage(osError))
{
}

HelperSocketError::HelperSocketError(QString message)
    : std::runtime_error(("HelperSocketError: " + message).toStdString()), message(std::move(message))
{
}

// --- HelperSocket ----------------------------------------------------------

HelperSocket::HelperSocket(int fd)
    : fd_(fd), readNotifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)),
      writeNotifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write))
{
    writeNotifier_->setEnabled(false);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, this, &HelperSocket::onReadable);
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &HelperSocket::flushOutput);
}

HelperSocket::~HelperSocket() { close(); }

void HelperSocket::close()
{
    if (fd_ < 0)
        return;
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    ::close(fd_);
    fd_ = -1;
    output_.clear();
}

bool HelperSocket::write(const QByteArray& bytes)
{
    if (fd_ < 0 || writeBroken_)
        return false;
    output_.append(bytes);
    flushOutput();
    return true;
}

void HelperSocket::flushOutput()
{
    while (fd_ >= 0 && !output_.isEmpty()) {
        const ssize_t n = ::send(fd_, output_.constData(), static_cast<size_t>(output_.size()), MSG_NOSIGNAL);
        if (n > 0) {
            output_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writeNotifier_->setEnabled(true);
            return;
        }
        const int error = n < 0 ? errno : EPIPE;
        writeBroken_ = true;
        output_.clear();
        writeNotifier_->setEnabled(false);
        // Reported from the event loop: the writer is often still in the
        // middle of its own work.
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                if (fd_ >= 0)
                    emit writeFailed(error);
            },
            Qt::QueuedConnection);
        return;
    }
    if (fd_ >= 0)
        writeNotifier_->setEnabled(false);
}

void HelperSocket::onReadable()
{
    if (fd_ < 0)
        return;
    QByteArray buffer(kReadChunkBytes, Qt::Uninitialized);
    const ssize_t n = ::recv(fd_, buffer.data(), static_cast<size_t>(buffer.size()), 0);
    if (n > 0) {
        buffer.truncate(n);
        emit received(buffer);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    const int error = n < 0 ? errno : 0;
    readNotifier_->setEnabled(false);
    if (error == 0)
        emit readEnded();
    else
        emit readFailed(error);
}

// --- HelperClient ----------------------------------------------------------

struct HelperClient::Pending : Completer<Json> {};

struct HelperClient::Link {
    std::unique_ptr<HelperSocket> socket;
    Utf8Checker utf8;
    QByteArray buffer;
    qsizetype scanned = 0;   // bytes of `buffer` known to hold no line feed

    ~Link()
    {
        // The socket may be the sender of the signal that ended the link.
        socket->close();
        socket.release()->deleteLater();
    }
};

HelperClient::HelperClient(QString socketPath, TimerFactory timers) : HelperClient(socketAt(std::move(socketPath), timers), timers)
{
}

HelperConnect HelperClient::socketAt(QString path, TimerFactory timers)
{
    return [path = std::move(path), timers = std::move(timers)]() { return defaultConnect(path, timers); };
}

HelperClient::HelperClient(HelperConnect connect, TimerFactory timers, qsizetype maxLineBytes)
    : connect_(std::move(connect)), timers_(std::move(timers)), maxLineBytes_(maxLineBytes)
{
}

HelperClient::~HelperClient()
{
    // The link goes with the client: waiting requests end now instead of
    // waiting for time limits that may never run out.
    link_.reset();
    const auto waiting = std::exchange(pending_, {});
    for (const auto& pending : waiting)
        pending->fail(std::make_exception_ptr(HelperUnresponsive(QStringLiteral("link lost: closed"), true)));
}

QCoro::Task<std::unique_ptr<HelperSocket>> HelperClient::defaultConnect(QString path, TimerFactory timers)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    if (static_cast<size_t>(encoded.size()) >= sizeof address.sun_path)
        throw HelperSocketError(ENAMETOOLONG);
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));

    FdGuard fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        throw HelperSocketError(errno);

    bool timedOut = false;
    OneShotSignal deadline;
    const auto limit = timers(kHelperConnectTimeout, [&] {
        timedOut = true;
        deadline.fire();
    });
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int error = errno;
        if (error == EISCONN)
            break;
        if (error == EINTR)
            continue;
        if (error == EINPROGRESS || error == EALREADY) {
            OneShotSignal writable;
            QSocketNotifier notifier(fd.get(), QSocketNotifier::Write);
            QObject::connect(&notifier, &QSocketNotifier::activated, &writable, &OneShotSignal::fire);
            QObject::connect(&deadline, &OneShotSignal::fired, &writable, &OneShotSignal::fire);
            co_await writable.wait();
            if (timedOut)
                throw HelperSocketError(ETIMEDOUT);
            int pendingError = 0;
            socklen_t size = sizeof pendingError;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pendingError, &size) != 0)
                throw HelperSocketError(errno);
            if (pendingError != 0)
                throw HelperSocketError(pendingError);
            break;
        }
        if (error == EAGAIN) {
            // A full listen queue: the server is busy, try again shortly.
            OneShotSignal pause;
            const auto retry = timers(kConnectRetryPause, [&pause] { pause.fire(); });
            QObject::connect(&deadline, &OneShotSignal::fired, &pause, &OneShotSignal::fire);
            co_await pause.wait();
            if (timedOut)
                throw HelperSocketError(ETIMEDOUT);
            continue;
        }
        throw HelperSocketError(error);
    }
    co_return std::make_unique<HelperSocket>(fd.release());
}

QCoro::Task<> HelperClient::ensureConnected()
{
    if (link_)
        co_return;
    const std::function once = [this] { return open(); };
    co_await connecting_.run(once);
}

QCoro::Task<> HelperClient::open()
{
    QPointer<HelperClient> self(this);
    std::unique_ptr<HelperSocket> socket;
    try {
        socket = co_await connect_();
    } catch (const HelperSocketError& e) {
        throw HelperUnavailable(QStringLiteral("connect: ") + e.message);
    }
    if (!self)
        co_return;
    adopt(std::move(socket));
}

void HelperClient::adopt(std::unique_ptr<HelperSocket> socket)
{
    HelperSocket* s = socket.get();
    link_ = std::make_unique<Link>();
    link_->socket = std::move(socket);
    denied_ = false;
    deniedReason_.clear();
    QObject::connect(s, &HelperSocket::received, this, [this, s](const QByteArray& bytes) { onReceived(s, bytes); });
    QObject::connect(s, &HelperSocket::readEnded, this, [this, s] {
        const bool cut = link_ && link_->socket.get() == s && link_->utf8.midCharacter();
        closed(s, cut ? QStringLiteral("error:malformed_utf8") : QStringLiteral("closed"));
    });
    QObject::connect(s, &HelperSocket::readFailed, this,
                     [this, s](int error) { closed(s, QStringLiteral("error:") + errorCode(error)); });
    QObject::connect(s, &HelperSocket::writeFailed, this,
                     [this, s](int error) { closed(s, QStringLiteral("write_error:") + errorCode(error)); });
}

void HelperClient::onReceived(HelperSocket* socket, const QByteArray& bytes)
{
    if (!link_ || link_->socket.get() != socket)
        return;
    if (!link_->utf8.feed(bytes)) {
        closed(socket, QStringLiteral("error:malformed_utf8"));
        return;
    }
    link_->buffer.append(bytes);
    QPointer<HelperClient> self(this);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = link_->buffer.indexOf('\n', std::max(start, link_->scanned));
        if (end < 0)
            break;
        QString line = QString::fromUtf8(link_->buffer.constData() + start, end - start);
        start = end + 1;
        chopTrailingSpace(line);
        if (line.isEmpty())
            continue;
        dispatch(line, socket);
        // A listener may have closed the link or dropped the client.
        if (!self || !link_ || link_->socket.get() != socket)
            return;
    }
    link_->buffer.remove(0, start);
    link_->scanned = link_->buffer.size();
    if (link_->buffer.size() > maxLineBytes_)
        closed(socket, QStringLiteral("error:line_too_long"));
}

void HelperClient::dispatch(const QString& line, HelperSocket* socket)
{
    const Json value = json_read::parse(line.toUtf8()).value_or(Json());
    if (!value.is_object())
        return;
    const auto id = value.find("id");
    if (id != value.end() && id->is_number_integer() && !(id->is_number_unsigned() && id->get<quint64>() > INT64_MAX)) {
        if (const auto waiting = pending_.take(id->get<qint64>())) {
            waiting->complete(value);
            return;
        }
    }
    const auto ev = value.find("ev");
    if (ev == value.end())
        return;
    if (*ev == "denied" && link_ && link_->socket.get() == socket) {
        denied_ = true;
        const auto reason = value.find("reason");
        deniedReason_ = reason != value.end() && reason->is_string() ? textOf(*reason) : QString();
    }
    if (!ev->is_null())
        emit events(value);
}

void HelperClient::closed(HelperSocket* socket, const QString& reason)
{
    if (!link_ || link_->socket.get() != socket)
        return;
    link_.reset();
    const std::exception_ptr failure =
        denied_ ? std::make_exception_ptr(HelperUnavailable(deniedReason_ == QLatin1String("not_authorized")
                                                                ? QStringLiteral("denied: not_authorized")
                                                                : QStringLiteral("denied")))
                : std::make_exception_ptr(HelperUnresponsive(QStringLiteral("link lost: ") + reason, true));
    const auto waiting = std::exchange(pending_, {});
    for (const auto& pending : waiting)
        pending->fail(failure);
    Json event = Json::object();
    event["ev"] = "disconnected";
    event["reason"] = (denied_ ? QStringLiteral("denied") : reason).toStdString();
    emit events(event);
}

QString HelperClient::errorCode(std::optional<int> osError)
{
    return osError ? QString::number(*osError) : QStringLiteral("-");
}

QCoro::Task<> HelperClient::close()
{
    link_.reset();
    co_return;
}

QCoro::Task<Json> HelperClient::request(QString cmd, Json params, Millis timeout)
{
    QPointer<HelperClient> self(this);
    co_await ensureConnected();
    if (!self || !link_)
        throw HelperUnresponsive(QStringLiteral("socket closed before request"), true);

    const qint64 id = nextId_++;
    Json line = params.is_object() ? std::move(params) : Json::object();
    line["id"] = id;
    line["cmd"] = cmd.toStdString();
    auto waiting = std::make_shared<Pending>();
    pending_.insert(id, waiting);
    const QByteArray bytes =
        QByteArray::fromStdString(line.dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
    if (!link_->socket->write(bytes)) {
        pending_.remove(id);
        throw HelperUnresponsive(cmd + QStringLiteral(": write failed"), true);
    }

    const QString expired = cmd + QStringLiteral(": no reply in %1s").arg(timeout.count() / 1000);
    const auto limit = timers_(timeout, [self, id, waiting, expired] {
        if (waiting->isDone())
            return;
        if (self)
            self->pending_.remove(id);
        waiting->fail(std::make_exception_ptr(HelperUnresponsive(expired, false)));
    });
    Json reply = co_await waiting->result();
    const auto ok = reply.find("ok");
    if (ok != reply.end() && *ok == true)
        co_return reply;
    const auto error = reply.find("error");
    const auto detail = reply.find("detail");
    throw HelperCommandFailed(error == reply.end() || error->is_null() ? QStringLiteral("unknown") : textOf(*error),
                              detail == reply.end() || detail->is_null() ? QString() : textOf(*detail));
}
