#include "backend_double/backend_double.h"

#include <QTimer>
#include <algorithm>

#include <utility>

#include <sys/socket.h>

namespace backend_double {

Answer Answer::json(int status, QByteArray body, HeaderList headers)
{
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    a.headers.prepend({"Content-Type", "application/json"});
    return a;
}

Answer Answer::text(int status, QByteArray body, QByteArray contentType)
{
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.headers.append({"Content-Type", std::move(contentType)});
    return a;
}

Answer Answer::empty(int status)
{
    Answer a;
    a.status = status;
    return a;
}

Answer Answer::of(Kind kind)
{
    Answer a;
    a.kind = kind;
    return a;
}

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

struct BackendDouble::Connection {
    int id = 0;
    QPointer<QSslSocket> socket;
    QHostAddress local;
    QHostAddress peer;
    bool plain = false;
    QByteArray buffer;
    bool held = false;
    bool busy = false;
    std::unique_ptr<OneShotTimer> delayTimer;
    std::optional<Answer> delayed;   // the late answer the timer will send
    // The body in flight of a streamed or trickled answer.
    std::optional<Answer> sending;
    qint64 sent = 0;
    std::unique_ptr<OneShotTimer> trickleTimer;
};

class BackendDouble::Listener : public QTcpServer {
public:
    Listener(BackendDouble* owner, QHostAddress address, bool plain)
        : QTcpServer(owner), owner_(owner), address_(address), plain_(plain)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { owner_->accept(descriptor, address_, plain_); }

private:
    BackendDouble* owner_;
    QHostAddress address_;
    bool plain_;
};

namespace {

QString key(const QString& method, const QString& path)
{
    return method.toUpper() + QLatin1Char(' ') + path;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// A streamed body is handed to the socket while less than this waits in it,
// so an endless answer costs the double no more memory than that.
constexpr qint64 kStreamHighWater = 1024 * 1024;
constexpr qint64 kStreamChunk = 256 * 1024;

bool bodyless(int status)
{
    return status == 204 || status == 304 || (status >= 100 && status < 200);
}

// A scripted body goes out even where the status forbids one: a server
// that breaks that rule is one of the faults tests play.
bool sendsBody(const Answer& a)
{
    return !bodyless(a.status) || !a.body.isEmpty();
}

QByteArray headOf(const Answer& a)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reasonPhrase(a.status) + "\r\n";
    for (const auto& [n, v] : a.headers)
        head += n + ": " + v + "\r\n";
    if (a.kind == Answer::Kind::stream && !a.streamLength)
        head += "Transfer-Encoding: chunked\r\n";
    else if (a.kind == Answer::Kind::stream)
        head += "Content-Length: " + QByteArray::number(*a.streamLength) + "\r\n";
    else if (sendsBody(a))
        head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    return head;
}

}  // namespace

BackendDouble::BackendDouble(const TestCertificateAuthority& ca, TimerFactory timers, QObject* parent)
    : QObject(parent), ca_(ca), timers_(std::move(timers))
{
    unscripted_ = Answer::json(404, R"({"code":"not_found","detail":"no script for this path"})");
}

BackendDouble::~BackendDouble()
{
    for (auto& c : connections_) {
        c->delayTimer.reset();
        c->trickleTimer.reset();
        if (c->socket)
            c->socket->abort();
    }
}

bool BackendDouble::listen(const QHostAddress& address, quint16 port)
{
    return listenOn(address, port, false);
}

bool BackendDouble::listenPlain(const QHostAddress& address, quint16 port)
{
    if (port == 0)
        port = plainPort_;
    return listenOn(address, port, true);
}

bool BackendDouble::listenOn(const QHostAddress& address, quint16 port, bool plain)
{
    auto* listener = new Listener(this, address, plain);
    if (!listener->listen(address, port)) {
        const bool shared = port != 0 && port == (plain ? plainPort_ : port_);
        const bool taken = listener->serverError() == QAbstractSocket::AddressInUseError;
        delete listener;
        // The port the other addresses share was picked free on them only;
        // another program may hold it on this one.
        return shared && taken && moveToCommonPort(address, plain);
    }
    (plain ? plainPort_ : port_) = listener->serverPort();
    (plain ? plainListeners_ : listeners_).insert(address.toString(), listener);
    return true;
}

bool BackendDouble::moveToCommonPort(const QHostAddress& added, bool plain)
{
    auto& listeners = plain ? plainListeners_ : listeners_;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto* first = new Listener(this, added, plain);
        if (!first->listen(added, 0)) {
            delete first;
            return false;
        }
        const quint16 candidate = first->serverPort();
        bool moved = true;
        for (auto it = listeners.begin(); it != listeners.end() && moved; ++it) {
            if (!*it)
                continue;
            (*it)->close();
            moved = (*it)->listen(QHostAddress(it.key()), candidate);
        }
        if (moved) {
            (plain ? plainPort_ : port_) = candidate;
            listeners.insert(added.toString(), first);
            return true;
        }
        delete first;
    }
    return false;
}

bool BackendDouble::listenAlso(const QHostAddress& address)
{
    return port_ != 0 && listen(address, port_);
}

QString BackendDouble::url(const QString& path, const QString& host) const
{
    return QStringLiteral("https://%1:%2%3").arg(host).arg(port_).arg(path);
}

QString BackendDouble::plainUrl(const QString& path, const QString& host) const
{
    return QStringLiteral("http://%1:%2%3").arg(host).arg(plainPort_).arg(path);
}

void BackendDouble::refuse(const QHostAddress& address)
{
    if (auto listener = listeners_.take(address.toString())) {
        listener->close();
        listener->deleteLater();
    }
    if (auto listener = plainListeners_.take(address.toString())) {
        listener->close();
        listener->deleteLater();
        refusedPlain_.insert(address.toString());
    }
    // A host that went away takes its open connections with it.
    for (auto& c : connections_)
        if (c->socket && c->local == address)
            c->socket->abort();
}

void BackendDouble::refuseAll()
{
    for (const QString& address : listeners_.keys())
        refuse(QHostAddress(address));
    for (const QString& address : plainListeners_.keys())
        refuse(QHostAddress(address));
}

bool BackendDouble::resume(const QHostAddress& address)
{
    bool ok = true;
    if (refusedPlain_.remove(address.toString()) && !plainListeners_.contains(address.toString()))
        ok = listenOn(address, plainPort_, true);
    if (listeners_.contains(address.toString()))
        return ok;
    return ok && port_ != 0 && listen(address, port_);
}

void BackendDouble::performDelayed(Connection* c)
{
    if (!c->delayed)
        return;
    const Answer now = std::move(*c->delayed);
    c->delayed.reset();
    c->busy = false;
    perform(c, now);
    // Requests that queued up behind the late answer.
    readQueuedLater(c);
}

int BackendDouble::openConnections() const
{
    int open = 0;
    for (const auto& c : connections_)
        if (c->socket && c->socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    return open;
}

void BackendDouble::pump(Connection* c)
{
    QSslSocket* socket = c->socket;
    if (!socket || !c->sending || c->sending->kind != Answer::Kind::stream)
        return;
    const bool chunked = !c->sending->streamLength;
    while (socket->bytesToWrite() + socket->encryptedBytesToWrite() < kStreamHighWater) {
        qint64 max = kStreamChunk;
        if (c->sending->streamLength)
            max = std::min(max, *c->sending->streamLength - c->sent);
        const QByteArray piece = max > 0 && c->sending->produce ? c->sending->produce(c->sent, max) : QByteArray();
        if (piece.isEmpty()) {
            if (chunked)
                socket->write("0\r\n\r\n");
            endBody(c);
            return;
        }
        if (chunked)
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            socket->write(piece);
        c->sent += piece.size();
        streamedBytes_ += piece.size();
    }
}

void BackendDouble::trickleStep(Connection* c)
{
    QSslSocket* socket = c->socket;
    if (!socket || !c->sending || c->sending->kind != Answer::Kind::trickle)
        return;
    if (c->sent >= c->sending->body.size()) {
        endBody(c);
        return;
    }
    socket->write(c->sending->body.mid(c->sent, 1));
    ++c->sent;
    ++streamedBytes_;
    socket->flush();
    // A flush can find the peer gone and end the answer at once.
    if (!c->socket || !c->sending)
        return;
    c->trickleTimer = timers_(c->sending->trickleEvery, [this, c]() { trickleStep(c); });
}

void BackendDouble::endBody(Connection* c)
{
    c->sending.reset();
    c->sent = 0;
    c->busy = false;
    // Requests that queued up behind the answer.
    readQueuedLater(c);
}

void BackendDouble::readQueuedLater(Connection* c)
{
    // The record may be freed before the turn comes (its socket went and a
    // new connection swept the gone ones), so it is looked up again then.
    QTimer::singleShot(0, this, [this, c]() {
        const bool held = std::any_of(connections_.begin(), connections_.end(),
                                      [c](const std::unique_ptr<Connection>& held) { return held.get() == c; });
        if (held && c->socket)
            readFrom(c);
    });
}

int BackendDouble::releaseDelayed()
{
    int released = 0;
    for (auto& c : connections_) {
        if (!c->delayed)
            continue;
        c->delayTimer.reset();
        performDelayed(c.get());
        ++released;
    }
    return released;
}

void BackendDouble::closeConnections()
{
    for (auto& c : connections_)
        if (c->socket)
            c->socket->disconnectFromHost();
}

void BackendDouble::answer(const QString& method, const QString& path, Answer a)
{
    standing_.insert(key(method, path), [a](const RecordedRequest&) { return a; });
}

void BackendDouble::answerOnce(const QString& method, const QString& path, Answer a)
{
    once_[key(method, path)].push_back(std::move(a));
}

void BackendDouble::answerWith(const QString& method, const QString& path, Responder responder)
{
    standing_.insert(key(method, path), std::move(responder));
}

QList<RecordedRequest> BackendDouble::requestsTo(const QString& method, const QString& path) const
{
    QList<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.method.compare(method, Qt::CaseInsensitive) == 0 && r.path == path)
            out.append(r);
    return out;
}

int BackendDouble::count(const QString& method, const QString& path) const
{
    return static_cast<int>(requestsTo(method, path).size());
}

void BackendDouble::accept(qintptr descriptor, const QHostAddress& local, bool plain)
{
    // Connections that have gone are forgotten here, outside their own callbacks.
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return !c->socket; });

    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto c = std::make_unique<Connection>();
    c->id = ++connectionSerial_;
    c->socket = socket;
    c->local = local;
    c->peer = socket->peerAddress();
    c->plain = plain;
    c->held = holdHandshakes_ && !plain;
    Connection* raw = c.get();
    connections_.push_back(std::move(c));
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::disconnected, this, [raw]() {
        raw->trickleTimer.reset();
        raw->sending.reset();
    });
    // A streamed body goes on as the client takes it.
    connect(socket, &QSslSocket::bytesWritten, this, [this, raw]() { pump(raw); });
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, raw]() { pump(raw); });
    if (raw->held)
        return;   // the client's hello is never answered
    connect(socket, &QSslSocket::readyRead, this, [this, raw]() { readFrom(raw); });
    if (plain)
        return;   // an unencrypted socket reads and writes as a plain TCP one
    connect(socket, &QSslSocket::sslErrors, socket, [socket]() { socket->ignoreSslErrors(); });
    socket->setLocalCertificate(ca_.serverCertificate());
    socket->setPrivateKey(ca_.serverKey());
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->startServerEncryption();
}

void BackendDouble::readFrom(Connection* c)
{
    if (!c->socket)
        return;
    c->buffer += c->socket->readAll();
    while (!c->busy && c->socket && parseOne(c)) {
    }
}

bool BackendDouble::parseOne(Connection* c)
{
    const qsizetype headEnd = c->buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = c->buffer.left(headEnd).split('\n');
    RecordedRequest request;
    request.connection = c->id;
    request.localAddress = c->local;
    request.peerAddress = c->peer;
    request.encrypted = !c->plain;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = QString::fromLatin1(first.value(0));
    const QString target = QString::fromLatin1(first.value(1));
    const qsizetype q = target.indexOf(QLatin1Char('?'));
    request.path = q < 0 ? target : target.left(q);
    request.query = q < 0 ? QString() : target.mid(q + 1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    const qsizetype total = headEnd + 4 + contentLength;
    if (c->buffer.size() < total)
        return false;
    request.body = c->buffer.mid(headEnd + 4, contentLength);
    c->buffer.remove(0, total);

    requests_.append(request);
    emit requestReceived(static_cast<int>(requests_.size() - 1));
    perform(c, pickAnswer(request));
    return true;
}

Answer BackendDouble::pickAnswer(const RecordedRequest& request)
{
    const QString k = key(request.method, request.path);
    auto it = once_.find(k);
    if (it != once_.end() && !it->empty()) {
        Answer a = std::move(it->front());
        it->pop_front();
        return a;
    }
    if (auto s = standing_.constFind(k); s != standing_.constEnd())
        return (*s)(request);
    return unscripted_;
}

void BackendDouble::perform(Connection* c, const Answer& answer)
{
    if (answer.delay > Millis(0)) {
        c->busy = true;
        c->delayed = answer;
        c->delayed->delay = Millis(0);
        c->delayTimer = timers_(answer.delay, [this, c]() { performDelayed(c); });
        return;
    }
    QSslSocket* socket = c->socket;
    if (!socket)
        return;
    switch (answer.kind) {
    case Answer::Kind::respond:
        socket->write(headOf(answer));
        if (sendsBody(answer))
            socket->write(answer.body);
        break;
    case Answer::Kind::drop:
        c->busy = true;
        socket->disconnectFromHost();
        break;
    case Answer::Kind::reset: {
        c->busy = true;
        const linger hard{1, 0};
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
        break;
    }
    case Answer::Kind::hang:
        c->busy = true;
        break;
    case Answer::Kind::partial:
        c->busy = true;
        socket->write(headOf(answer));
        socket->write(answer.body.left(answer.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        break;
    case Answer::Kind::raw:
        c->busy = true;
        socket->write(answer.body);
        socket->flush();
        socket->disconnectFromHost();
        break;
    case Answer::Kind::rawHold:
        c->busy = true;
        socket->write(answer.body);
        socket->flush();
        break;
    case Answer::Kind::stream:
        c->busy = true;
        c->sending = answer;
        c->sent = 0;
        socket->write(headOf(answer));
        pump(c);
        break;
    case Answer::Kind::trickle:
        c->busy = true;
        c->sending = answer;
        c->sent = 0;
        socket->write(headOf(answer));
        socket->flush();
        c->trickleTimer = timers_(answer.trickleEvery, [this, c]() { trickleStep(c); });
        break;
    case Answer::Kind::takeOver: {
        c->busy = true;
        // Everything of this double lets go of the socket (its reading and
        // the streaming of bodies): the connection record goes soon.
        disconnect(socket, nullptr, this, nullptr);
        const QByteArray rest = std::exchange(c->buffer, QByteArray());
        c->socket = nullptr;   // the new owner reads and closes it from here on
        if (answer.takeOver)
            answer.takeOver(socket, rest);
        break;
    }
    }
}

}  // namespace backend_double
