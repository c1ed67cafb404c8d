#include "backend_double/push_endpoint.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace backend_double {

namespace {

QByteArray acceptKey(const QByteArray& key)
{
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

}  // namespace

PushEndpoint::PushEndpoint(BackendDouble& server, QString token) : server_(server), token_(std::move(token))
{
    server_.answerWith(QStringLiteral("GET"), kPath, [this](const RecordedRequest& request) {
        const QByteArray expected = "Bearer " + token_.toUtf8();
        if (request.header("Authorization") != expected) {
            ++refused_;
            return Answer::json(401, R"({"code":"unauthorized"})");
        }
        const QByteArray key = request.header("Sec-WebSocket-Key").value_or(QByteArray());
        Answer upgrade = Answer::of(Answer::Kind::takeOver);
        QPointer<PushEndpoint> self(this);
        upgrade.takeOver = [self, key](QSslSocket* socket, QByteArray rest) {
            if (self)
                self->start(socket, key, std::move(rest));
            else
                socket->abort();
        };
        if (hold_)
            upgrade.after(*std::exchange(hold_, std::nullopt));
        return upgrade;
    });
}

PushEndpoint::~PushEndpoint()
{
    if (socket_)
        socket_->abort();
}

void PushEndpoint::start(QSslSocket* socket, const QByteArray& key, QByteArray rest)
{
    if (socket_)
        socket_->abort();   // one session at a time: the newest wins
    ++accepted_;
    socket_ = socket;
    buffer_ = std::move(rest);
    pings_ = 0;
    clientCloseCode_.reset();
    closeSent_ = false;
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  acceptKey(key) + "\r\n\r\n");
    socket->flush();
    connect(socket, &QSslSocket::readyRead, this, [this, socket] {
        if (socket == socket_)
            readFrames();
    });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        if (socket == socket_)
            emit sessionEnded();
    });
    emit sessionOpened();
    if (!buffer_.isEmpty())
        readFrames();
}

bool PushEndpoint::open() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void PushEndpoint::readFrames()
{
    if (!socket_)
        return;
    buffer_ += socket_->readAll();
    for (;;) {
        if (buffer_.size() < 2)
            return;
        const auto* b = reinterpret_cast<const uchar*>(buffer_.constData());
        const quint8 opcode = b[0] & 0x0F;
        const bool masked = b[1] & 0x80;
        quint64 length = b[1] & 0x7F;
        qsizetype at = 2;
        if (length == 126) {
            if (buffer_.size() < 4)
                return;
            length = qFromBigEndian<quint16>(b + 2);
            at = 4;
        } else if (length == 127) {
            if (buffer_.size() < 10)
                return;
            length = qFromBigEndian<quint64>(b + 2);
            at = 10;
        }
        const qsizetype maskAt = at;
        if (masked)
            at += 4;
        if (static_cast<quint64>(buffer_.size() - at) < length)
            return;
        QByteArray payload = buffer_.mid(at, static_cast<qsizetype>(length));
        if (masked)
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ buffer_[maskAt + (i % 4)]);
        buffer_.remove(0, at + static_cast<qsizetype>(length));

        if (opcode == 0x9) {
            ++pings_;
            sendFrame(0xA, payload);
            emit pinged();
        } else if (opcode == 0x8) {
            if (payload.size() >= 2)
                clientCloseCode_ = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(payload.constData()));
            if (!closeSent_) {
                closeSent_ = true;
                sendFrame(0x8, payload.left(2));
            }
            socket_->disconnectFromHost();
            return;
        }
    }
}

void PushEndpoint::sendFrame(quint8 opcode, const QByteArray& payload)
{
    if (!socket_)
        return;
    QByteArray frame;
    frame.append(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.append(static_cast<char>(126));
        uchar size[2];
        qToBigEndian<quint16>(static_cast<quint16>(payload.size()), size);
        frame.append(reinterpret_cast<const char*>(size), 2);
    } else {
        frame.append(static_cast<char>(127));
        uchar size[8];
        qToBigEndian<quint64>(static_cast<quint64>(payload.size()), size);
        frame.append(reinterpret_cast<const char*>(size), 8);
    }
    frame.append(payload);
    socket_->write(frame);
    socket_->flush();
}

bool PushEndpoint::sendText(const QString& text)
{
    if (!open())
        return false;
    sendFrame(0x1, text.toUtf8());
    return true;
}

bool PushEndpoint::sendBinary(const QByteArray& bytes)
{
    if (!open())
        return false;
    sendFrame(0x2, bytes);
    return true;
}

bool PushEndpoint::closeWith(int code, const QString& reason)
{
    if (!open())
        return false;
    QByteArray payload(2, '\0');
    qToBigEndian<quint16>(static_cast<quint16>(code), reinterpret_cast<uchar*>(payload.data()));
    payload += reason.toUtf8();
    closeSent_ = true;
    sendFrame(0x8, payload);
    return true;
}

bool PushEndpoint::drop()
{
    if (!open())
        return false;
    socket_->disconnectFromHost();
    return true;
}

}  // namespace backend_double
