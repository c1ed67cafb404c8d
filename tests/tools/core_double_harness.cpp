#include "core_double_harness.h"

#include "support/run_task.h"

#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

OJson clientStyleConfig(quint16 apiPort, quint16 mixedPort, const QStringList& proxyTags, const QString& secret)
{
    OJson outbounds = OJson::array();
    OJson tags = OJson::array();
    for (const QString& t : proxyTags)
        tags.push_back(t.toStdString());
    outbounds.push_back({{"type", "selector"}, {"tag", "proxy"}, {"outbounds", tags}, {"default", tags.front()}});
    for (const QString& t : proxyTags)
        outbounds.push_back({{"type", "vless"}, {"tag", t.toStdString()}, {"server", "node.example.net"}, {"server_port", 443},
                             {"uuid", "00000000-0000-0000-0000-000000000001"}});
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    OJson clash = {{"external_controller", "127.0.0.1:" + std::to_string(apiPort)}};
    if (!secret.isEmpty())
        clash["secret"] = secret.toStdString();
    return {
        {"log", {{"level", "info"}, {"timestamp", true}}},
        {"experimental", {{"clash_api", clash}}},
        {"inbounds",
         {{{"type", "tun"}, {"tag", "tun-in"}, {"interface_name", "tarnwick-tun"}, {"address", {"172.26.214.1/30"}}},
          {{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", mixedPort}}}},
        {"outbounds", outbounds},
        {"route", {{"final", "proxy"}}},
    };
}

CoreDoubleRun::CoreDoubleRun() : process_(std::make_unique<QProcess>()) {}

CoreDoubleRun::~CoreDoubleRun()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(2000);
    }
    // Under the sanitizer build the double reports its own memory faults here.
    stderr_ += process_->readAllStandardError();
    static const QRegularExpression ubsan(QStringLiteral("\\.(cpp|h):\\d+:\\d+: runtime error:"));
    if (stderr_.contains("Sanitizer") || ubsan.match(QString::fromUtf8(stderr_)).hasMatch())
        ADD_FAILURE() << "the core double reported: " << stderr_.toStdString();
}

void CoreDoubleRun::start(const OJson& config, const OJson& behaviour, const QProcessEnvironment& env)
{
    const QString configPath = folder_.write(QStringLiteral("config.json"), QByteArray::fromStdString(config.dump()));
    if (!behaviour.is_null())
        folder_.write(QStringLiteral("core-double.json"), QByteArray::fromStdString(behaviour.dump()));
    // The helper gives the core almost no environment; do the same unless told otherwise.
    QProcessEnvironment e = env;
    if (e.isEmpty()) {
        e.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
        e.insert(QStringLiteral("HOME"), folder_.path());
    }
    process_->setProcessEnvironment(e);
    process_->setWorkingDirectory(folder_.path());
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { drain(); });
    QObject::connect(process_.get(), &QProcess::readyReadStandardError,
                     [this] { stderr_ += process_->readAllStandardError(); });
    process_->start(QStringLiteral(TARNWICK_CORE_DOUBLE_PATH),
                    {QStringLiteral("run"), QStringLiteral("-c"), configPath, QStringLiteral("-D"), folder_.path(),
                     QStringLiteral("--disable-color")});
}

void CoreDoubleRun::drain()
{
    pending_ += process_->readAllStandardOutput();
    qsizetype nl;
    while ((nl = pending_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(pending_.left(nl));
        pending_.remove(0, nl + 1);
    }
}

bool CoreDoubleRun::waitForLine(const QString& part, std::chrono::milliseconds limit)
{
    return processEventsUntil(
        [&] {
            drain();
            for (const QString& l : std::as_const(lines_))
                if (l.contains(part))
                    return true;
            return false;
        },
        limit);
}

bool CoreDoubleRun::waitStarted(std::chrono::milliseconds limit)
{
    return waitForLine(QStringLiteral("sing-box started"), limit);
}

bool CoreDoubleRun::waitFinished(std::chrono::milliseconds limit)
{
    const bool done = processEventsUntil([&] { return process_->state() == QProcess::NotRunning; }, limit);
    drain();
    stderr_ += process_->readAllStandardError();
    return done;
}

OJson HttpAnswer::json() const
{
    return OJson::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

HttpAnswer httpCall(quint16 port, const QByteArray& method, const QByteArray& target, const QString& secret,
                    const QByteArray& body, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    processEventsUntil([&] { return socket.state() == QAbstractSocket::ConnectedState
                                || socket.state() == QAbstractSocket::UnconnectedState; }, limit);
    if (socket.state() != QAbstractSocket::ConnectedState)
        return {};   // nobody listens
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!secret.isEmpty())
        request += "Authorization: Bearer " + secret.toUtf8() + "\r\n";
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray raw;
    processEventsUntil(
        [&] {
            if (socket.isOpen())
                raw += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        limit);
    if (socket.isOpen())
        raw += socket.readAll();
    HttpAnswer answer;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            answer.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    answer.body = raw.mid(end + 4);
    return answer;
}

QByteArray httpConnect(QTcpSocket& socket, quint16 mixedPort, quint16 targetPort)
{
    socket.connectToHost(QHostAddress::LocalHost, mixedPort);
    socket.write("CONNECT 127.0.0.1:" + QByteArray::number(targetPort) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray head;
    processEventsUntil([&] {
        while (socket.bytesAvailable() > 0 && !head.endsWith("\r\n\r\n"))
            head += socket.read(1);
        return head.endsWith("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    }, 3s);
    return head.left(head.indexOf("\r\n"));
}

QByteArray roundTrip(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    QByteArray echoed;
    processEventsUntil([&] {
        echoed += socket.readAll();
        return echoed.size() >= bytes.size();
    }, 3s);
    return echoed;
}

EchoServer::EchoServer()
{
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            ++accepted_;
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}
