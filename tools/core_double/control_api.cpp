#include "control_api.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

constexpr int kMaxHeaderBytes = 64 * 1024;
constexpr int kMaxBodyBytes = 1024 * 1024;

const char* reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Comparison whose time does not depend on where the texts differ.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

ControlApi::ControlApi(const DoubleConfig& config, Outbounds& outbounds, TrafficBook& book, const Behaviour& behaviour,
                       CoreLog& log, QObject* parent)
    : QObject(parent), config_(config), outbounds_(outbounds), book_(book), behaviour_(behaviour), log_(log)
{
    connect(&server_, &QTcpServer::newConnection, this, &ControlApi::onNewConnection);
}

ControlApi::~ControlApi()
{
    // The sockets' own signals must not reach this half-destroyed object.
    server_.close();
    const QList<QTcpSocket*> sockets = clients_.keys();
    clients_.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

bool ControlApi::listen(QString* error)
{
    const QString host = config_.controllerHost == QLatin1String("localhost") ? QStringLiteral("127.0.0.1")
                                                                               : config_.controllerHost;
    // A stand-in must never expose its API beyond this machine.
    if (!QHostAddress(host).isLoopback()) {
        *error = QStringLiteral("listen tcp %1:%2: not a loopback address").arg(config_.controllerHost).arg(config_.controllerPort);
        return false;
    }
    if (!server_.listen(QHostAddress(host), config_.controllerPort)) {
        *error = QStringLiteral("listen tcp %1:%2: bind: %3")
                     .arg(config_.controllerHost)
                     .arg(config_.controllerPort)
                     .arg(server_.serverError() == QAbstractSocket::AddressInUseError ? QStringLiteral("address already in use")
                                                                                     : server_.errorString());
        return false;
    }
    return true;
}

void ControlApi::onNewConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        clients_.insert(socket, Client{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (const auto it = clients_.constFind(socket); it != clients_.constEnd() && it->endlessBytes > 0)
                log_.always(CoreLog::Level::info,
                           QStringLiteral("core double: endless traffic line closed after %1 bytes").arg(it->endlessBytes));
            clients_.remove(socket);
            socket->deleteLater();
        });
    }
}

void ControlApi::onReadable(QTcpSocket* socket)
{
    auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    it->buffer += socket->readAll();
    // One request at a time per connection: a delayed answer holds the next one back.
    while (!it->busy && !it->streaming) {
        const qsizetype end = it->buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (it->buffer.size() > kMaxHeaderBytes)
                respond(socket, 431, {}, true);
            return;
        }
        const QList<QByteArray> lines = it->buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() != 3) {
            respond(socket, 400, {}, true);
            return;
        }
        Request request;
        request.method = first[0];
        const QByteArray target = first[1];
        const qsizetype q = target.indexOf('?');
        request.path = QString::fromUtf8(q < 0 ? target : target.left(q));
        request.query = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        bool ok = true;
        const qlonglong length = request.headers.value("content-length", "0").toLongLong(&ok);
        if (!ok || length < 0 || length > kMaxBodyBytes) {
            respond(socket, 413, {}, true);
            return;
        }
        if (it->buffer.size() < end + 4 + length)
            return;   // the body is still on its way
        request.body = it->buffer.mid(end + 4, length);
        it->buffer.remove(0, end + 4 + length);
        it->closeAfter = request.headers.value("connection").toLower() == "close";
        handle(socket, request);
        it = clients_.find(socket);
        if (it == clients_.end())
            return;
    }
}

bool ControlApi::authorized(const Request& request) const
{
    if (config_.secret.isEmpty())
        return true;
    return sameSecret(request.headers.value("authorization"), "Bearer " + config_.secret.toUtf8());
}

void ControlApi::handle(QTcpSocket* socket, const Request& request)
{
    if (behaviour_.logRequests) {
        const QString target = request.query.isEmpty() ? request.path : request.path + QLatin1Char('?') + request.query;
        log_.always(CoreLog::Level::info, QStringLiteral("clash api request: %1 %2 auth=%3")
                                              .arg(QString::fromLatin1(request.method), target,
                                                   request.headers.contains("authorization") ? QStringLiteral("bearer")
                                                                                             : QStringLiteral("none")));
    }
    if (!authorized(request)) {
        respondMessage(socket, 401, "Unauthorized");
        return;
    }
    const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QByteArray& m = request.method;
    auto decoded = [&](int i) { return QUrl::fromPercentEncoding(parts.value(i).toUtf8()); };

    if (parts.isEmpty()) {
        m == "GET" ? respondJson(socket, 200, Json{{"hello", "clash"}}) : respondMessage(socket, 405, "Method not allowed");
        return;
    }
    const QString head = parts.first();
    if (head == QLatin1String("version") && parts.size() == 1) {
        if (m != "GET")
            return respondMessage(socket, 405, "Method not allowed");
        respondJson(socket, 200, Json{{"version", "sing-box 1.11.0-tarnwick-double"}, {"premium", true}, {"meta", true}});
        return;
    }
    if (head == QLatin1String("proxies")) {
        if (parts.size() == 1) {
            if (m != "GET")
                return respondMessage(socket, 405, "Method not allowed");
            respondJson(socket, 200, outbounds_.proxiesJson());
            return;
        }
        const QString name = decoded(1);
        if (!outbounds_.find(name)) {
            respondMessage(socket, 404, "Resource not found");
            return;
        }
        if (parts.size() == 2 && m == "GET")
            return respondJson(socket, 200, outbounds_.proxyJson(name));
        if (parts.size() == 2 && m == "PUT")
            return handleSelect(socket, name, request.body);
        if (parts.size() == 3 && parts[2] == QLatin1String("delay") && m == "GET")
            return handleDelay(socket, name, request.query);
        respondMessage(socket, parts.size() <= 3 ? 405 : 404, parts.size() <= 3 ? "Method not allowed" : "Resource not found");
        return;
    }
    if (head == QLatin1String("traffic") && parts.size() == 1) {
        if (m != "GET")
            return respondMessage(socket, 405, "Method not allowed");
        startTraffic(socket);
        return;
    }
    if (head == QLatin1String("connections")) {
        if (parts.size() == 1 && m == "GET")
            return handleConnections(socket);
        if (parts.size() == 1 && m == "DELETE") {
            book_.closeAll();
            return respond(socket, 204, {});
        }
        if (parts.size() == 2 && m == "DELETE") {
            book_.closeOne(decoded(1));
            return respond(socket, 204, {});
        }
        respondMessage(socket, 405, "Method not allowed");
        return;
    }
    respondMessage(socket, 404, "Resource not found");
}

void ControlApi::handleSelect(QTcpSocket* socket, const QString& group, const QByteArray& body)
{
    const Json doc = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("name") || !doc["name"].is_string()) {
        respondMessage(socket, 400, "Body invalid");
        return;
    }
    const QString member = QString::fromStdString(doc["name"].get_ref<const std::string&>());
    switch (outbounds_.select(group, member)) {
    case Outbounds::SelectError::none:
        log_.line(CoreLog::Level::info, QStringLiteral("outbound/selector[%1]: selected %2").arg(group, member));
        respond(socket, 204, {});
        return;
    case Outbounds::SelectError::notFound:
        respondMessage(socket, 404, "Resource not found");
        return;
    case Outbounds::SelectError::notSelector:
        respondMessage(socket, 400, "Must be a Selector");
        return;
    case Outbounds::SelectError::unknownMember:
        respondMessage(socket, 400, "Selector update error: not found");
        return;
    }
}

void ControlApi::handleDelay(QTcpSocket* socket, const QString& tag, const QString& query)
{
    const QUrlQuery q(query);
    bool ok = false;
    const QString timeoutText = q.queryItemValue(QStringLiteral("timeout"));
    const int timeout = timeoutText.toInt(&ok);
    // The real core reads the timeout as a 16-bit number: anything else is a bad request.
    if (!ok || timeout < 0 || timeout > 32767) {
        respondMessage(socket, 400, "Body invalid");
        return;
    }
    const OutboundBehaviour b = behaviour_.outbounds.contains(tag) ? behaviour_.forOutbound(tag)
                                                                   : behaviour_.forOutbound(outbounds_.leafOf(tag));
    if (b.fail) {
        respondMessage(socket, 503, "An error occurred in the delay test");
        return;
    }
    clients_[socket].busy = true;
    if (b.hang)
        return;   // never answered: the client's own limit must end it
    const int delay = b.delayMs.value_or(behaviour_.defaultDelayMs);
    const bool timesOut = delay > timeout;
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(timesOut ? timeout : delay, socket, [this, guard, delay, timesOut] {
        if (!guard || !clients_.contains(guard))
            return;
        clients_[guard].busy = false;
        if (timesOut)
            respondMessage(guard, 504, "Timeout");
        else
            respondJson(guard, 200, Json{{"delay", delay}});
        if (guard && clients_.contains(guard) && !clients_[guard].buffer.isEmpty())
            onReadable(guard);
    });
}

void ControlApi::handleConnections(QTcpSocket* socket)
{
    if (behaviour_.connectionsDelayMs <= 0) {
        respondJson(socket, 200, book_.connectionsJson());
        return;
    }
    clients_[socket].busy = true;
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(behaviour_.connectionsDelayMs, socket, [this, guard] {
        if (!guard || !clients_.contains(guard))
            return;
        clients_[guard].busy = false;
        // The totals as they are when the answer leaves, like a slow real core.
        respondJson(guard, 200, book_.connectionsJson());
        if (guard && clients_.contains(guard) && !clients_[guard].buffer.isEmpty())
            onReadable(guard);
    });
}

void ControlApi::startTraffic(QTcpSocket* socket)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    clients_[socket].streaming = true;
    if (!behaviour_.trafficEndlessLine)
        return;
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feedEndlessLine(socket); });
    feedEndlessLine(socket);
}

void ControlApi::feedEndlessLine(QTcpSocket* socket)
{
    constexpr qint64 kChunkBytes = 16 * 1024;
    static const QByteArray chunk = QByteArray::number(kChunkBytes, 16) + "\r\n" + QByteArray(kChunkBytes, 'x') + "\r\n";
    auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    while (socket->bytesToWrite() < 4 * kChunkBytes) {
        socket->write(chunk);
        it->endlessBytes += kChunkBytes;
    }
}

void ControlApi::sendTraffic(qint64 up, qint64 down)
{
    const QByteArray measured = QByteArray::fromStdString(Json{{"up", up}, {"down", down}}.dump());
    const QList<QTcpSocket*> sockets = clients_.keys();
    for (QTcpSocket* socket : sockets) {
        Client& c = clients_[socket];
        if (!c.streaming || behaviour_.trafficEndlessLine)
            continue;
        // A scripted stream says its lines once each and then stays open and silent.
        const bool scripted = !behaviour_.trafficLines.isEmpty();
        if (scripted && c.linesSent >= behaviour_.trafficLines.size())
            continue;
        const QByteArray line = (scripted ? behaviour_.trafficLines[c.linesSent].toUtf8() : measured) + '\n';
        socket->write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
        ++c.linesSent;
        if (behaviour_.trafficCloseAfterLines && c.linesSent >= *behaviour_.trafficCloseAfterLines) {
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
        }
    }
}

void ControlApi::respond(QTcpSocket* socket, int status, const QByteArray& body, bool close)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    if (status != 204) {
        head += "Content-Type: application/json\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    close = close || clients_.value(socket).closeAfter;
    if (close)
        head += "Connection: close\r\n";
    socket->write(head + "\r\n" + body);
    if (close)
        socket->disconnectFromHost();
}

void ControlApi::respondJson(QTcpSocket* socket, int status, const Json& body)
{
    respond(socket, status, QByteArray::fromStdString(body.dump()) + '\n');
}

void ControlApi::respondMessage(QTcpSocket* socket, int status, const char* message)
{
    respondJson(socket, status, Json{{"message", message}});
}
