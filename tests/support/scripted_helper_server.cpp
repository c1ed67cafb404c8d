#include "support/scripted_helper_server.h"

#include "support/run_task.h"

#include <cerrno>
#include <fcntl.h>

namespace support_scripted_helper_server {

QCoro::Task<std::unique_ptr<HelperSocket>> connectTo(QString path)
{
    // A listening local socket takes the client into its backlog at once, so
    // the wait below never waits; the descriptor outlives the QLocalSocket.
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(0) && socket.state() != QLocalSocket::ConnectedState) {
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
            throw HelperSocketError(ENOENT);
        case QLocalSocket::ConnectionRefusedError:
            throw HelperSocketError(ECONNREFUSED);
        default:
            throw HelperSocketError(socket.errorString());
        }
    }
    const int fd = ::fcntl(static_cast<int>(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw HelperSocketError(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    socket.abort();
    co_return std::make_unique<HelperSocket>(fd);
}

}  // namespace support_scripted_helper_server

HelperConnect helperSocketConnect(QString path)
{
    return [path = std::move(path)] { return support_scripted_helper_server::connectTo(path); };
}

ScriptedHelperServer::ScriptedHelperServer(QString path) : path_(std::move(path))
{
    QLocalServer::removeServer(path_);
    server_.listen(path_);
    QObject::connect(&server_, &QLocalServer::newConnection, this, &ScriptedHelperServer::onConnection);
}

ScriptedHelperServer::~ScriptedHelperServer()
{
    dropClients();
    server_.close();
}

void ScriptedHelperServer::reply(const QString& cmd, Json fields)
{
    replyWith(cmd, [fields](const Json&) -> std::optional<Json> {
        Json answer = Json::object();
        answer["ok"] = true;
        for (const auto& [key, value] : fields.items())
            answer[key] = value;
        return answer;
    });
}

void ScriptedHelperServer::replyWith(const QString& cmd, std::function<std::optional<Json>(const Json&)> script)
{
    scripts_.insert(cmd, std::move(script));
}

void ScriptedHelperServer::hold(const QString& cmd) { scripts_.remove(cmd); }

QList<Json> ScriptedHelperServer::requestsOf(const QString& cmd) const
{
    QList<Json> found;
    for (const Json& r : requests)
        if (r.value("cmd", "") == cmd.toStdString())
            found.append(r);
    return found;
}

bool ScriptedHelperServer::waitForRequests(const QString& cmd, int count)
{
    return processEventsUntil([&] { return requestsOf(cmd).size() >= count; });
}

bool ScriptedHelperServer::waitForClients(int count)
{
    return processEventsUntil([&] { return accepted_ >= count; });
}

void ScriptedHelperServer::answer(const Json& request, Json fields)
{
    Json line = std::move(fields);
    line["id"] = request.value("id", Json());
    const QPointer<QLocalSocket> socket = askedOn_.value(QString::fromStdString(request.value("id", Json()).dump()));
    if (socket && socket->state() == QLocalSocket::ConnectedState) {
        socket->write(QByteArray::fromStdString(line.dump()) + '\n');
        socket->flush();
    }
}

void ScriptedHelperServer::send(const QByteArray& bytes)
{
    for (qsizetype i = clients_.size() - 1; i >= 0; --i) {
        if (clients_[i] && clients_[i]->state() == QLocalSocket::ConnectedState) {
            clients_[i]->write(bytes);
            clients_[i]->flush();
            return;
        }
    }
}

void ScriptedHelperServer::sendLine(const Json& line) { send(QByteArray::fromStdString(line.dump()) + '\n'); }

void ScriptedHelperServer::dropClients()
{
    for (const auto& client : std::as_const(clients_)) {
        if (client) {
            client->abort();
            client->deleteLater();
        }
    }
    clients_.clear();
}

void ScriptedHelperServer::onConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        ++accepted_;
        clients_.append(socket);
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
    }
}

void ScriptedHelperServer::onReadable(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        const Json request = Json::parse(line.toStdString(), nullptr, false);
        if (request.is_discarded())
            continue;
        requests.append(request);
        askedOn_.insert(QString::fromStdString(request.value("id", Json()).dump()), socket);
        const auto script = scripts_.find(QString::fromStdString(request.value("cmd", "")));
        if (script == scripts_.end())
            continue;
        if (std::optional<Json> fields = (*script)(request))
            answer(request, std::move(*fields));
    }
}
