#include "Runner/instance_link.h"

#include "tarnwick_macos/native_log.h"
#include "tarnwick_macos/native_paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick_macos {

namespace {

constexpr int kConnectMs = 1000;
constexpr int kIdleConnectionMs = 5000;

bool peerIsThisUser(QLocalSocket& socket)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    const auto fd = socket.socketDescriptor();
    if (fd < 0 || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::getuid();
}

std::optional<QUrl> linkOf(const QString& argument)
{
    if (argument.startsWith(QLatin1Char('-')))
        return std::nullopt;
    const QUrl url(argument, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

}  // namespace

std::optional<InstanceLink::Handover> InstanceLink::handoverFor(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--retention-offer") || argument.startsWith(QLatin1String("--wait-pid=")))
            return std::nullopt;
    }
    Handover handover;
    for (const QString& argument : arguments) {
        if (linkOf(argument))
            handover.urls.append(argument);
    }
    if (handover.urls.isEmpty() && !arguments.contains(QStringLiteral("--minimized")))
        handover.reopen = true;
    return handover;
}

bool InstanceLink::servesLaunches(const QStringList& arguments)
{
    return !arguments.contains(QStringLiteral("--retention-offer"));
}

std::optional<QString> InstanceLink::defaultSocketPath()
{
    const auto folder = NativePaths::privateRuntimeFolder();
    if (!folder)
        return std::nullopt;
    return *folder + QStringLiteral("/instance.sock");
}

bool InstanceLink::handToRunning(const QString& socketPath, const Handover& handover)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    // The folder is private already; a listener of another user is still
    // never handed anything.
    if (!peerIsThisUser(socket))
        return false;
    QJsonObject message;
    message.insert(QStringLiteral("urls"), QJsonArray::fromStringList(handover.urls));
    message.insert(QStringLiteral("reopen"), handover.reopen);
    if (!handover.activationToken.isEmpty())
        message.insert(QStringLiteral("activationToken"), handover.activationToken);
    socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(kConnectMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

bool InstanceLink::plausibleToken(const QString& token)
{
    // It ends up in the environment and on the Wayland connection: nothing
    // but a short run of visible ASCII.
    if (token.isEmpty() || token.size() > 256)
        return false;
    return std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

InstanceLink::InstanceLink(QObject* parent) : QObject(parent)
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceLink::accept);
}

InstanceLink::~InstanceLink() = default;

bool InstanceLink::listen(const QString& socketPath)
{
    // A socket file left by a program that is gone answers nobody: take it over.
    QLocalServer::removeServer(socketPath);
    return server_.listen(socketPath);
}

void InstanceLink::accept()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guarded(socket);
        QTimer::singleShot(kIdleConnectionMs, socket, [guarded] {
            if (guarded)
                guarded->abort();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            if (!guarded)
                return;
            QLocalSocket* s = guarded.data();
            if (!s->canReadLine()) {
                if (s->bytesAvailable() > kMaxMessageBytes)
                    s->abort();
                return;
            }
            const QByteArray line = s->readLine(kMaxMessageBytes + 1);
            s->disconnectFromServer();
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            QList<QUrl> urls;
            for (const QJsonValue& value : message.value(QStringLiteral("urls")).toArray()) {
                if (value.isString())
                    urls.append(QUrl(value.toString(), QUrl::StrictMode));
            }
            const QString token = message.value(QStringLiteral("activationToken")).toString();
            if (plausibleToken(token))
                emit activationTokenReceived(token);
            if (!urls.isEmpty())
                emit openRequested(urls);
            else if (message.value(QStringLiteral("reopen")).toBool())
                emit reopenRequested();
        });
    }
}

}  // namespace tarnwick_macos
