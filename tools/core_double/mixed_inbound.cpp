#include "mixed_inbound.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QtEndian>
#include <QUrl>

namespace {

constexpr int kMaxHeadBytes = 64 * 1024;

bool isAddress(const QString& host)
{
    return !QHostAddress(host).isNull();
}

QString hostPort(const QString& host, quint16 port)
{
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':')
        + QString::number(port);
}

}  // namespace

MixedInbound::MixedInbound(InboundInfo info, QString routeFinal, Outbounds& outbounds, TrafficBook& book,
                           const Behaviour& behaviour, CoreLog& log, QObject* parent)
    : QObject(parent),
      info_(std::move(info)),
      routeFinal_(std::move(routeFinal)),
      outbounds_(outbounds),
      book_(book),
      behaviour_(behaviour),
      log_(log),
      nextLogId_(QRandomGenerator::global()->bounded(100'000'000u, 999'999'999u))
{
    connect(&server_, &QTcpServer::newConnection, this, &MixedInbound::onNewConnection);
}

bool MixedInbound::listen(QString* error)
{
    const QString host = info_.listen == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : info_.listen;
    // An open proxy on a public address is the last thing a test double should be.
    if (!QHostAddress(host).isLoopback()) {
        *error = QStringLiteral("listen tcp %1: not a loopback address").arg(hostPort(info_.listen, info_.port));
        return false;
    }
    if (!server_.listen(QHostAddress(host), info_.port)) {
        *error = QStringLiteral("listen tcp %1: bind: %2")
                     .arg(hostPort(info_.listen, info_.port),
                          server_.serverError() == QAbstractSocket::AddressInUseError ? QStringLiteral("address already in use")
                                                                                     : server_.errorString());
        return false;
    }
    return true;
}

void MixedInbound::onNewConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection())
        new InboundSession(*this, socket);
}

InboundSession::InboundSession(MixedInbound& inbound, QTcpSocket* client)
    : QObject(&inbound), inbound_(inbound), book_(inbound.book_), client_(client), logId_(inbound.nextLogId_++)
{
    age_.start();
    client_->setParent(this);
    inbound_.log_.line(CoreLog::Level::info,
                       prefix() + QStringLiteral("inbound connection from ")
                           + hostPort(client_->peerAddress().toString(), client_->peerPort()));
    connect(client_, &QTcpSocket::readyRead, this, &InboundSession::onClientData);
    connect(client_, &QTcpSocket::disconnected, this, [this] {
        if (remote_ && stage_ == Stage::relaying)
            remote_->disconnectFromHost();
        else if (remote_)
            remote_->abort();
        finishIfClosed();
    });
}

InboundSession::~InboundSession()
{
    if (!bookId_.isEmpty())
        book_.forget(bookId_);
}

QString InboundSession::prefix() const
{
    return QStringLiteral("[%1 %2ms] inbound/%3[%4]: ")
        .arg(logId_)
        .arg(age_.elapsed())
        .arg(inbound_.info_.type, inbound_.info_.tag);
}

QString InboundSession::destination() const
{
    return hostPort(host_, port_);
}

void InboundSession::onClientData()
{
    if (stage_ == Stage::relaying) {
        const QByteArray bytes = client_->readAll();
        remote_->write(bytes);
        book_.addUpload(bookId_, bytes.size());
        return;
    }
    buffer_ += client_->readAll();
    step();
}

void InboundSession::step()
{
    for (;;) {
        bool progressed = false;
        switch (stage_) {
        case Stage::first: {
            if (buffer_.isEmpty())
                return;
            const QString type = inbound_.info_.type;
            socks_ = static_cast<quint8>(buffer_[0]) == 0x05;
            if ((socks_ && type == QLatin1String("http")) || (!socks_ && type == QLatin1String("socks"))) {
                inbound_.log_.line(CoreLog::Level::error,
                                   prefix() + QStringLiteral("process connection: unknown protocol"));
                abortAll();
                return;
            }
            stage_ = socks_ ? Stage::socksGreeting : Stage::httpHead;
            progressed = true;
            break;
        }
        case Stage::socksGreeting: progressed = socksGreeting(); break;
        case Stage::socksAuth: progressed = socksAuth(); break;
        case Stage::socksRequest: progressed = socksRequest(); break;
        case Stage::httpHead: progressed = httpHead(); break;
        default:
            // Bytes sent ahead of the proxy's answer go out once the outbound is open.
            pendingUpload_ += buffer_;
            buffer_.clear();
            return;
        }
        if (!progressed)
            return;
    }
}

bool InboundSession::socksGreeting()
{
    if (buffer_.size() < 2 || buffer_.size() < 2 + static_cast<quint8>(buffer_[1]))
        return false;
    const QByteArray methods = buffer_.mid(2, static_cast<quint8>(buffer_[1]));
    buffer_.remove(0, 2 + methods.size());
    const char wanted = inbound_.info_.users.isEmpty() ? 0x00 : 0x02;
    if (!methods.contains(wanted)) {
        client_->write(QByteArray("\x05\xff", 2));
        client_->disconnectFromHost();
        stage_ = Stage::done;
        return false;
    }
    client_->write(QByteArray("\x05", 1) + wanted);
    stage_ = wanted == 0x02 ? Stage::socksAuth : Stage::socksRequest;
    return true;
}

bool InboundSession::socksAuth()
{
    if (buffer_.size() < 2)
        return false;
    const int ulen = static_cast<quint8>(buffer_[1]);
    if (buffer_.size() < 3 + ulen)
        return false;
    const int plen = static_cast<quint8>(buffer_[2 + ulen]);
    if (buffer_.size() < 3 + ulen + plen)
        return false;
    const QString user = QString::fromUtf8(buffer_.mid(2, ulen));
    const QString pass = QString::fromUtf8(buffer_.mid(3 + ulen, plen));
    buffer_.remove(0, 3 + ulen + plen);
    for (const InboundUser& u : inbound_.info_.users)
        if (u.username == user && u.password == pass) {
            client_->write(QByteArray("\x01\x00", 2));
            stage_ = Stage::socksRequest;
            return true;
        }
    inbound_.log_.line(CoreLog::Level::error, prefix() + QStringLiteral("process connection: socks5: authentication failed"));
    client_->write(QByteArray("\x01\x01", 2));
    client_->disconnectFromHost();
    stage_ = Stage::done;
    return false;
}

bool InboundSession::socksRequest()
{
    if (buffer_.size() < 5)
        return false;
    const quint8 cmd = static_cast<quint8>(buffer_[1]);
    const quint8 atyp = static_cast<quint8>(buffer_[3]);
    int addrLen = 0;
    int start = 4;
    if (atyp == 0x01)
        addrLen = 4;
    else if (atyp == 0x04)
        addrLen = 16;
    else if (atyp == 0x03) {
        addrLen = static_cast<quint8>(buffer_[4]);
        start = 5;
    } else {
        client_->write(QByteArray("\x05\x08\x00\x01\0\0\0\0\0\0", 10));
        client_->disconnectFromHost();
        stage_ = Stage::done;
        return false;
    }
    if (buffer_.size() < start + addrLen + 2)
        return false;
    const QByteArray addr = buffer_.mid(start, addrLen);
    port_ = static_cast<quint16>((static_cast<quint8>(buffer_[start + addrLen]) << 8)
                                 | static_cast<quint8>(buffer_[start + addrLen + 1]));
    buffer_.remove(0, start + addrLen + 2);
    if (atyp == 0x01)
        host_ = QHostAddress(qFromBigEndian<quint32>(addr.constData())).toString();
    else if (atyp == 0x04)
        host_ = QHostAddress(reinterpret_cast<const quint8*>(addr.constData())).toString();
    else
        host_ = QString::fromUtf8(addr);
    if (cmd != 0x01) {
        // Only CONNECT: UDP and BIND are not part of what the client uses.
        client_->write(QByteArray("\x05\x07\x00\x01\0\0\0\0\0\0", 10));
        client_->disconnectFromHost();
        stage_ = Stage::done;
        return false;
    }
    openOutbound(host_, port_);
    return true;
}

bool InboundSession::httpHead()
{
    const qsizetype end = buffer_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer_.size() > kMaxHeadBytes) {
            client_->write("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n");
            client_->disconnectFromHost();
            stage_ = Stage::done;
        }
        return false;
    }
    const QByteArray head = buffer_.left(end);
    buffer_.remove(0, end + 4);
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& l : lines)
        l = l.trimmed();
    const QList<QByteArray> first = lines.value(0).split(' ');
    auto refuse = [this](const QByteArray& status) {
        client_->write("HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        client_->disconnectFromHost();
        stage_ = Stage::done;
        return false;
    };
    if (first.size() != 3)
        return refuse("400 Bad Request");

    if (!inbound_.info_.users.isEmpty()) {
        bool ok = false;
        for (const QByteArray& l : lines.mid(1)) {
            if (!l.toLower().startsWith("proxy-authorization:"))
                continue;
            const QByteArray value = l.mid(l.indexOf(':') + 1).trimmed();
            if (!value.toLower().startsWith("basic "))
                continue;
            const QByteArray pair = QByteArray::fromBase64(value.mid(6).trimmed());
            const qsizetype colon = pair.indexOf(':');
            for (const InboundUser& u : inbound_.info_.users)
                ok = ok || (colon >= 0 && u.username.toUtf8() == pair.left(colon) && u.password.toUtf8() == pair.mid(colon + 1));
        }
        if (!ok) {
            client_->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                           "Connection: close\r\nContent-Length: 0\r\n\r\n");
            client_->disconnectFromHost();
            stage_ = Stage::done;
            return false;
        }
    }

    if (first[0] == "CONNECT") {
        const QUrl authority(QStringLiteral("//") + QString::fromUtf8(first[1]));
        if (!authority.isValid() || authority.host().isEmpty() || authority.port() <= 0)
            return refuse("400 Bad Request");
        httpConnect_ = true;
        host_ = authority.host();
        port_ = static_cast<quint16>(authority.port());
        openOutbound(host_, port_);
        return true;
    }
    // A plain request in absolute form: forward it with an origin-form target.
    const QUrl url(QString::fromUtf8(first[1]));
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return refuse("400 Bad Request");
    host_ = url.host();
    port_ = static_cast<quint16>(url.port(80));
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (target.isEmpty())
        target = "/";
    QByteArray forwarded = first[0] + ' ' + target + ' ' + first[2] + "\r\n";
    for (const QByteArray& l : lines.mid(1)) {
        const QByteArray lower = l.toLower();
        if (lower.startsWith("proxy-") || lower.startsWith("connection:"))
            continue;
        forwarded += l + "\r\n";
    }
    forwarded += "Connection: close\r\n\r\n";
    pendingUpload_ = forwarded + buffer_;
    buffer_.clear();
    openOutbound(host_, port_);
    return true;
}

void InboundSession::openOutbound(const QString& host, quint16 port)
{
    stage_ = Stage::connecting;
    inbound_.log_.line(CoreLog::Level::info, prefix() + QStringLiteral("inbound connection to ") + destination());
    const QString routeTag = inbound_.outbounds_.defaultTag(inbound_.routeFinal_);
    outboundTag_ = inbound_.outbounds_.leafOf(routeTag);
    const OutboundInfo* out = inbound_.outbounds_.find(outboundTag_);
    const QString type = out ? out->type : QStringLiteral("direct");
    const OutboundBehaviour b = inbound_.behaviour_.forOutbound(outboundTag_);
    inbound_.log_.line(CoreLog::Level::info, QStringLiteral("[%1 %2ms] outbound/%3[%4]: outbound connection to %5")
                                                 .arg(logId_)
                                                 .arg(age_.elapsed())
                                                 .arg(type, outboundTag_, destination()));
    if (b.hang)
        return;   // the connection is held open and never reaches its destination
    if (b.fail) {
        inbound_.log_.line(CoreLog::Level::error,
                           QStringLiteral("[%1 %2ms] connection: open connection to %3 using outbound/%4[%5]: "
                                          "dial tcp %3: connect: connection refused")
                               .arg(logId_)
                               .arg(age_.elapsed())
                               .arg(destination(), type, outboundTag_));
        book_.noteConnection(false);
        failConnect(0x05, "502 Bad Gateway");
        return;
    }
    remote_ = new QTcpSocket(this);
    // A loopback destination sees the connection come from the exit address,
    // so a test server can tell proxied traffic from direct traffic. Other
    // destinations cannot be reached from a loopback source.
    const QString source = inbound_.behaviour_.outboundSource;
    const bool loopbackTarget = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || (QHostAddress(host).protocol() == QAbstractSocket::IPv4Protocol && QHostAddress(host).isLoopback());
    if (!source.isEmpty() && loopbackTarget && !remote_->bind(QHostAddress(source), 0))
        inbound_.log_.line(CoreLog::Level::warn, QStringLiteral("[%1 %2ms] outbound/%3[%4]: bind %5: %6")
                                                     .arg(logId_)
                                                     .arg(age_.elapsed())
                                                     .arg(type, outboundTag_, source, remote_->errorString()));
    connect(remote_, &QTcpSocket::connected, this, &InboundSession::onRemoteConnected);
    connect(remote_, &QTcpSocket::errorOccurred, this, &InboundSession::onRemoteError);
    connect(remote_, &QTcpSocket::readyRead, this, &InboundSession::onRemoteData);
    connect(remote_, &QTcpSocket::disconnected, this, [this] {
        if (stage_ == Stage::relaying)
            client_->disconnectFromHost();
        finishIfClosed();
    });
    // A bound IPv4 socket cannot take the IPv6 answer of "localhost".
    if (!source.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        remote_->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    else
        remote_->connectToHost(host, port);
}

void InboundSession::onRemoteConnected()
{
    stage_ = Stage::relaying;
    if (!isAddress(host_))
        book_.noteDns(true);
    book_.noteConnection(true);
    TrackedConnection c;
    c.inboundType = inbound_.info_.type;
    c.inboundTag = inbound_.info_.tag;
    c.sourceIp = client_->peerAddress().toString();
    c.sourcePort = client_->peerPort();
    c.host = isAddress(host_) ? QString() : host_;
    c.destinationIp = isAddress(host_) ? host_ : remote_->peerAddress().toString();
    c.destinationPort = port_;
    c.chains = inbound_.outbounds_.chainOf(inbound_.outbounds_.defaultTag(inbound_.routeFinal_));
    bookId_ = book_.open(c);
    book_.setCloser(bookId_, [this] { abortAll(); });

    if (socks_)
        client_->write(QByteArray("\x05\x00\x00\x01\0\0\0\0\0\0", 10));
    else if (httpConnect_)
        client_->write("HTTP/1.1 200 Connection established\r\n\r\n");
    const QByteArray early = pendingUpload_ + buffer_ + client_->readAll();
    pendingUpload_.clear();
    buffer_.clear();
    if (!early.isEmpty()) {
        remote_->write(early);
        book_.addUpload(bookId_, early.size());
    }
    if (client_->state() != QAbstractSocket::ConnectedState)
        remote_->disconnectFromHost();
}

void InboundSession::onRemoteData()
{
    const QByteArray bytes = remote_->readAll();
    client_->write(bytes);
    book_.addDownload(bookId_, bytes.size());
}

void InboundSession::onRemoteError()
{
    if (stage_ != Stage::connecting)
        return;
    const auto error = remote_->error();
    const OutboundInfo* out = inbound_.outbounds_.find(outboundTag_);
    const QString type = out ? out->type : QStringLiteral("direct");
    QString reason;
    quint8 code = 0x01;
    if (error == QAbstractSocket::HostNotFoundError) {
        book_.noteDns(false);
        inbound_.log_.line(CoreLog::Level::error, QStringLiteral("[%1 %2ms] dns: exchange failed for %3. IN A: no such host")
                                                      .arg(logId_)
                                                      .arg(age_.elapsed())
                                                      .arg(host_));
        reason = QStringLiteral("dial tcp: lookup %1: no such host").arg(host_);
        code = 0x04;
    } else if (error == QAbstractSocket::ConnectionRefusedError) {
        reason = QStringLiteral("dial tcp %1: connect: connection refused").arg(destination());
        code = 0x05;
    } else {
        reason = QStringLiteral("dial tcp %1: %2").arg(destination(), remote_->errorString());
    }
    book_.noteConnection(false);
    inbound_.log_.line(CoreLog::Level::error,
                       QStringLiteral("[%1 %2ms] connection: open connection to %3 using outbound/%4[%5]: %6")
                           .arg(logId_)
                           .arg(age_.elapsed())
                           .arg(destination(), type, outboundTag_, reason));
    failConnect(code, "502 Bad Gateway");
}

void InboundSession::failConnect(quint8 socksCode, const QByteArray& httpStatus)
{
    stage_ = Stage::done;
    if (socks_)
        client_->write(QByteArray("\x05", 1) + char(socksCode) + QByteArray("\x00\x01\0\0\0\0\0\0", 8));
    else
        client_->write("HTTP/1.1 " + httpStatus + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    client_->disconnectFromHost();
    if (remote_)
        remote_->abort();
    finishIfClosed();
}

void InboundSession::abortAll()
{
    stage_ = Stage::done;
    if (remote_)
        remote_->abort();
    client_->abort();
    finishIfClosed();
}

void InboundSession::finishIfClosed()
{
    const bool clientDone = client_->state() == QAbstractSocket::UnconnectedState;
    const bool remoteDone = !remote_ || remote_->state() == QAbstractSocket::UnconnectedState;
    if (!clientDone || !remoteDone)
        return;
    if (!bookId_.isEmpty()) {
        book_.forget(bookId_);
        bookId_.clear();
    }
    stage_ = Stage::done;
    deleteLater();
}
