// One HTTP/1.1 GET over a plain TCP socket of the calling thread, with its
// answer's body handed on as it arrives. It serves an answer that never ends
// (the proxy core's stream of traffic lines) from a listener on this
// machine: no proxy, no TLS, no redirects, no compression, one request per
// connection.
//
// Everything of the answer is held in three buffers of kBufferBytes each at
// most: the socket's own (it stops reading from the connection when it is
// full), the bytes read but not yet decoded, and the decoded body the reader
// has not taken. Decoding stops while the body buffer is full, so an answer
// nobody reads waits in the connection instead of in memory. The socket lives
// on this thread, so neither reading nor freeing buffer space wakes another
// thread: one arriving line costs one wake-up of this one.
#pragma once

#include "core/transport_error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <utility>

class QTcpSocket;

class PlainHttpStream : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kBufferBytes = 16 * 1024;
    // The status line and the headers together; a chunk's size line.
    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr qsizetype kMaxChunkLineBytes = 1024;

    using Header = std::pair<QByteArray, QByteArray>;

    // Connects to `host`:`port` and sends "GET `target`" with `headers` once
    // the connection stands.
    PlainHttpStream(QString host, quint16 port, QByteArray target, QList<Header> headers, QObject* parent = nullptr);
    ~PlainHttpStream() override;

    // The status of the final answer head, once it has arrived.
    std::optional<int> status() const { return status_; }
    bool isFinished() const { return phase_ == Phase::ended; }
    // How the answer ended when it was not by the end of its body (or, for
    // an answer without a length, the close of the connection).
    const std::optional<TransportError>& failure() const { return failure_; }

    // Decoded body bytes ready to be read.
    qint64 bytesAvailable() const { return body_.size(); }
    QByteArray read(qint64 maxBytes);
    // Every byte of the answer this stream holds: the body not yet read,
    // what was read from the connection but not decoded, and the socket's
    // buffer.
    qint64 heldBytes() const;

    // From now on the body is decoded and thrown away, not held (an answer
    // read to its end only to finish it).
    void discardBody();
    // Closes the connection; a stream not yet finished finishes with the
    // failure "aborted".
    void abort();

signals:
    // The final answer head arrived (1xx heads are skipped).
    void headReceived();
    void readyRead();
    // Once: the body ended, or the stream failed or was aborted.
    void finished();

private:
    enum class Phase { connecting, head, body, ended };
    enum class Framing { chunked, length, untilClose };
    enum class ChunkPart { size, data, dataEnd, trailer };

    void onConnected();
    void pump();
    // Reads what may be held from the socket into raw_ and decodes it; true
    // when anything moved.
    bool step();
    bool parseHead();
    bool decodeBody();
    void takeBody(qsizetype bytes);
    void fail(TransportFailure failure, const QString& message);
    void end(std::optional<TransportError> failure);
    void scheduleResume();
    void announceEnd();

    QPointer<QTcpSocket> socket_;
    QByteArray request_;
    Phase phase_ = Phase::connecting;
    Framing framing_ = Framing::untilClose;
    ChunkPart chunkPart_ = ChunkPart::size;
    qint64 left_ = 0;            // of the current chunk, or of a counted body
    QByteArray raw_;             // read from the socket, not yet decoded
    QByteArray body_;            // decoded, not yet read
    std::optional<int> status_;
    std::optional<TransportError> failure_;
    bool discard_ = false;
    bool resumeQueued_ = false;
    bool inPump_ = false;
    bool finishedSaid_ = false;
};
