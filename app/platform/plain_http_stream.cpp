#include "platform/plain_http_stream.h"

#include <QMetaObject>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <algorithm>

namespace {

// A chunk larger than this is not a chunk of anything this client reads.
constexpr int kMaxChunkSizeHexDigits = 15;

QByteArray withoutLineEndCr(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// "HTTP/1.x NNN[ reason]" → NNN.
std::optional<int> headStatusOf(const QByteArray& line)
{
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' ')
        return std::nullopt;
    const QByteArray code = line.mid(9, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (line.size() > 12 && line[12] != ' ')
        return std::nullopt;
    return code.toInt();
}

// The size of a chunk from its size line (extensions after ';' ignored).
std::optional<qint64> chunkSizeOf(const QByteArray& line)
{
    const qsizetype extension = line.indexOf(';');
    QByteArray digits = (extension >= 0 ? line.left(extension) : line).trimmed();
    while (digits.size() > 1 && digits.startsWith('0'))
        digits.remove(0, 1);
    if (digits.isEmpty() || digits.size() > kMaxChunkSizeHexDigits)
        return std::nullopt;
    bool ok = false;
    const qint64 size = digits.toLongLong(&ok, 16);
    if (!ok || size < 0)
        return std::nullopt;
    return size;
}

}  // namespace

PlainHttpStream::PlainHttpStream(QString host, quint16 port, QByteArray target, QList<Header> headers, QObject* parent)
    : QObject(parent), socket_(new QTcpSocket(this))
{
    const QString authority = (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
                              QLatin1Char(':') + QString::number(port);
    request_ = "GET " + target + " HTTP/1.1\r\nHost: " + authority.toLatin1() + "\r\n";
    for (const Header& header : headers)
        request_ += header.first + ": " + header.second + "\r\n";
    request_ += "Connection: close\r\n\r\n";

    socket_->setProxy(QNetworkProxy::NoProxy);
    socket_->setReadBufferSize(kBufferBytes);
    connect(socket_, &QTcpSocket::connected, this, &PlainHttpStream::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &PlainHttpStream::pump);
    connect(socket_, &QTcpSocket::disconnected, this, &PlainHttpStream::pump);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A close by the peer is followed by disconnected(); what it left
        // buffered is still read.
        if (error == QAbstractSocket::RemoteHostClosedError || !socket_)
            return;
        const QString text = socket_->errorString();
        pump();
        if (phase_ != Phase::ended)
            end(transportErrorOf(error, text));
        announceEnd();
    });
    // From the event loop, so whoever made the stream hears all of it.
    QMetaObject::invokeMethod(
        this, [this, host, port] {
            if (socket_ && phase_ == Phase::connecting)
                socket_->connectToHost(host, port);
        },
        Qt::QueuedConnection);
}

PlainHttpStream::~PlainHttpStream()
{
    if (socket_) {
        socket_->disconnect(this);
        delete socket_.data();
    }
}

void PlainHttpStream::onConnected()
{
    if (phase_ != Phase::connecting)
        return;
    phase_ = Phase::head;
    socket_->write(request_);
}

QByteArray PlainHttpStream::read(qint64 maxBytes)
{
    const QByteArray out = body_.left(std::max<qint64>(0, maxBytes));
    body_.remove(0, out.size());
    if (!out.isEmpty())
        scheduleResume();
    return out;
}

qint64 PlainHttpStream::heldBytes() const
{
    return body_.size() + raw_.size() + (socket_ ? socket_->bytesAvailable() : 0);
}

void PlainHttpStream::discardBody()
{
    discard_ = true;
    body_.clear();
    scheduleResume();
}

void PlainHttpStream::abort()
{
    if (phase_ == Phase::ended)
        return;
    end(TransportError(TransportFailure::clientOther, QStringLiteral("the request was aborted")));
    announceEnd();
}

void PlainHttpStream::scheduleResume()
{
    // Only when the socket or the undecoded bytes hold more, or its end
    // is still to be seen: an idle stream reads on its next arrival.
    if (resumeQueued_ || phase_ == Phase::ended || !socket_)
        return;
    if (raw_.isEmpty() && socket_->bytesAvailable() == 0 && socket_->state() == QAbstractSocket::ConnectedState)
        return;
    resumeQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] {
            resumeQueued_ = false;
            pump();
        },
        Qt::QueuedConnection);
}

void PlainHttpStream::pump()
{
    if (phase_ == Phase::ended || phase_ == Phase::connecting || inPump_)
        return;
    const bool headBefore = status_.has_value();
    const qint64 bodyBefore = body_.size();
    inPump_ = true;
    while (phase_ != Phase::ended && step()) {
    }
    inPump_ = false;
    const bool bodyFull = !discard_ && body_.size() >= kBufferBytes;
    if (phase_ != Phase::ended && !bodyFull && socket_ && socket_->state() == QAbstractSocket::UnconnectedState &&
        socket_->bytesAvailable() == 0) {
        if (phase_ == Phase::head)
            fail(TransportFailure::closedBeforeHeader, QStringLiteral("the connection closed before the answer head"));
        else if (framing_ == Framing::untilClose && raw_.isEmpty())
            end(std::nullopt);
        else
            fail(TransportFailure::closedWhileReceiving, QStringLiteral("the connection closed in the middle of the body"));
    }

    // A handler may abort the stream or drop its owner.
    const QPointer<PlainHttpStream> self(this);
    if (!headBefore && status_) {
        emit headReceived();
        if (!self)
            return;
    }
    if (body_.size() > bodyBefore) {
        emit readyRead();
        if (!self)
            return;
    }
    announceEnd();
}

void PlainHttpStream::announceEnd()
{
    if (phase_ != Phase::ended || finishedSaid_)
        return;
    finishedSaid_ = true;
    emit finished();
}

bool PlainHttpStream::step()
{
    bool moved = false;
    if (socket_ && raw_.size() < kBufferBytes) {
        const QByteArray more = socket_->read(kBufferBytes - raw_.size());
        if (!more.isEmpty()) {
            raw_ += more;
            moved = true;
        }
    }
    if (phase_ == Phase::head)
        moved = parseHead() || moved;
    if (phase_ == Phase::body)
        moved = decodeBody() || moved;
    return moved;
}

bool PlainHttpStream::parseHead()
{
    qsizetype headEnd = raw_.indexOf("\r\n\r\n");
    qsizetype after = headEnd + 4;
    if (const qsizetype bare = raw_.indexOf("\n\n"); bare >= 0 && (headEnd < 0 || bare < headEnd)) {
        headEnd = bare;
        after = bare + 2;
    }
    if (headEnd < 0 || after > kMaxHeadBytes) {
        if (headEnd >= 0 || raw_.size() >= kMaxHeadBytes)
            fail(TransportFailure::malformedAnswer, QStringLiteral("answer head over %1 bytes").arg(kMaxHeadBytes));
        return false;
    }
    const QList<QByteArray> lines = raw_.left(headEnd).split('\n');
    raw_.remove(0, after);
    const std::optional<int> status = headStatusOf(withoutLineEndCr(lines.value(0)));
    if (!status) {
        fail(TransportFailure::malformedAnswer, QStringLiteral("not an HTTP/1 status line"));
        return false;
    }
    if (*status >= 100 && *status <= 199 && *status != 101)
        return true;   // an interim answer; the final one follows
    std::optional<QByteArray> transferEncoding;
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = withoutLineEndCr(lines[i]);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            fail(TransportFailure::malformedAnswer, QStringLiteral("a header line without a name"));
            return false;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding") {
            transferEncoding = value.toLower();
        } else if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok || n < 0 || (length && *length != n)) {
                fail(TransportFailure::malformedAnswer, QStringLiteral("a bad content length"));
                return false;
            }
            length = n;
        }
    }
    status_ = status;
    phase_ = Phase::body;
    if (*status == 101) {
        fail(TransportFailure::malformedAnswer, QStringLiteral("an unexpected protocol switch"));
        return false;
    }
    if (transferEncoding) {
        const QList<QByteArray> codings = transferEncoding->split(',');
        framing_ = codings.last().trimmed() == "chunked" ? Framing::chunked : Framing::untilClose;
    } else if (*status == 204 || *status == 304 || length) {
        framing_ = Framing::length;
        left_ = length && *status != 204 && *status != 304 ? *length : 0;
    }
    chunkPart_ = ChunkPart::size;
    if (framing_ == Framing::length && left_ == 0)
        end(std::nullopt);
    return true;
}

void PlainHttpStream::takeBody(qsizetype bytes)
{
    if (!discard_)
        body_ += raw_.left(bytes);
    raw_.remove(0, bytes);
}

bool PlainHttpStream::decodeBody()
{
    bool moved = false;
    while (phase_ == Phase::body && (discard_ || body_.size() < kBufferBytes)) {
        const qint64 room = discard_ ? kBufferBytes : kBufferBytes - body_.size();
        if (framing_ == Framing::untilClose) {
            if (raw_.isEmpty())
                return moved;
            takeBody(std::min<qint64>(raw_.size(), room));
            moved = true;
            continue;
        }
        if (framing_ == Framing::length || chunkPart_ == ChunkPart::data) {
            if (raw_.isEmpty())
                return moved;
            const qint64 take = std::min({qint64(raw_.size()), room, left_});
            takeBody(take);
            left_ -= take;
            moved = true;
            if (left_ > 0)
                continue;
            if (framing_ == Framing::length)
                end(std::nullopt);
            else
                chunkPart_ = ChunkPart::dataEnd;
            continue;
        }
        if (chunkPart_ == ChunkPart::dataEnd) {
            if (raw_.isEmpty() || raw_ == "\r")
                return moved;
            if (!raw_.startsWith("\r\n") && !raw_.startsWith('\n')) {
                fail(TransportFailure::malformedAnswer, QStringLiteral("a chunk longer than its size"));
                return moved;
            }
            raw_.remove(0, raw_.startsWith('\n') ? 1 : 2);
            chunkPart_ = ChunkPart::size;
            moved = true;
            continue;
        }
        // A size line, or a line of the trailer after the last chunk.
        const qsizetype nl = raw_.indexOf('\n');
        if (nl < 0 || nl >= kMaxChunkLineBytes) {
            if (nl >= 0 || raw_.size() >= kMaxChunkLineBytes)
                fail(TransportFailure::malformedAnswer, QStringLiteral("a chunk line over %1 bytes").arg(kMaxChunkLineBytes));
            return moved;
        }
        const QByteArray line = withoutLineEndCr(raw_.left(nl));
        raw_.remove(0, nl + 1);
        moved = true;
        if (chunkPart_ == ChunkPart::trailer) {
            if (line.isEmpty())
                end(std::nullopt);
            continue;
        }
        const std::optional<qint64> size = chunkSizeOf(line);
        if (!size) {
            fail(TransportFailure::malformedAnswer, QStringLiteral("a bad chunk size"));
            return moved;
        }
        left_ = *size;
        chunkPart_ = *size == 0 ? ChunkPart::trailer : ChunkPart::data;
    }
    return moved;
}

void PlainHttpStream::fail(TransportFailure failure, const QString& message)
{
    end(TransportError(failure, message));
}

void PlainHttpStream::end(std::optional<TransportError> failure)
{
    phase_ = Phase::ended;
    failure_ = std::move(failure);
    raw_.clear();
    if (discard_)
        body_.clear();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}
