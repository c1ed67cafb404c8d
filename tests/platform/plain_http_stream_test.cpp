// The plain HTTP stream against a listener of the test's own on 127.0.0.1,
// which answers in the pieces a case gives, one event-loop turn apart.
#include "platform/plain_http_stream.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace plain_stream_test {

constexpr qint64 kBuffer = PlainHttpStream::kBufferBytes;

// Accepts one connection and keeps what it was sent.
class Listener {
public:
    Listener()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                peer = s;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { received += s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this] { ++closed; });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    bool gotRequest() const { return received.contains("\r\n\r\n"); }
    void send(const QByteArray& bytes)
    {
        peer->write(bytes);
        peer->flush();
    }

    QPointer<QTcpSocket> peer;
    QByteArray received;
    int closed = 0;

private:
    QTcpServer server_;
};

// Everything a stream gave, read as it arrived.
struct Reading {
    explicit Reading(PlainHttpStream& stream)
    {
        const auto take = [this, &stream] { body += stream.read(1 << 20); };
        QObject::connect(&stream, &PlainHttpStream::readyRead, take);
        QObject::connect(&stream, &PlainHttpStream::finished, [this, take] {
            take();
            ++finished;
        });
    }
    QByteArray body;
    int finished = 0;
};

const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

struct AnswerCase {
    const char* name;
    std::vector<QByteArray> pieces;   // written one event-loop turn apart
    bool closeAfter;
    std::optional<int> status;
    QByteArray body;
    std::optional<TransportFailure> failure;   // none: ended by its framing
};

TEST(PlainHttpStream, ReadsEachFramingToItsEndAndRefusesWhatIsNotHttp)
{
    const AnswerCase cases[] = {
        {"chunked, with an extension and a trailer",
         {kChunkedHead + "5;note=x\r\nhello\r\n", "6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n"}, false, 200,
         "hello world", std::nullopt},
        {"chunked, split inside the head, a size line and a line end",
         {"HTTP/1.1 200 OK\r\nTransfer-", "Encoding: chunked\r\n\r\n1", "4\r\n0123456789abcdefghij\r", "\n0\r\n\r\n"},
         false, 200, "0123456789abcdefghij", std::nullopt},
        {"counted, what follows the count ignored", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA"}, false, 200,
         "hello", std::nullopt},
        {"neither: the body runs until the close", {"HTTP/1.0 200 OK\r\n\r\nabc", "def"}, true, 200, "abcdef",
         std::nullopt},
        {"an interim head before the final one",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno"}, false, 401, "no",
         std::nullopt},
        {"closed inside a chunk", {kChunkedHead + "5\r\nhel"}, true, 200, "hel", TransportFailure::closedWhileReceiving},
        {"closed inside the head", {"HTTP/1.1 200 OK\r\n"}, true, std::nullopt, "", TransportFailure::closedBeforeHeader},
        {"a chunk size that is not hex", {kChunkedHead + "zz\r\n"}, false, 200, "", TransportFailure::malformedAnswer},
        {"a chunk longer than its size", {kChunkedHead + "3\r\nabcd\r\n"}, false, 200, "abc",
         TransportFailure::malformedAnswer},
        {"a chunk size line without an end", {kChunkedHead + QByteArray(2000, '0')}, false, 200, "",
         TransportFailure::malformedAnswer},
        {"not an HTTP answer", {"SSH-2.0-OpenSSH\r\n\r\n"}, false, std::nullopt, "", TransportFailure::malformedAnswer},
        {"a head without an end",
         {"HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(PlainHttpStream::kMaxHeadBytes, 'a')}, false, std::nullopt, "",
         TransportFailure::malformedAnswer},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        PlainHttpStream stream(QStringLiteral("127.0.0.1"), listener.port(), "/traffic",
                               {{"authorization", "Bearer s3cret"}});
        Reading reading(stream);
        ASSERT_TRUE(processEventsUntil([&] { return listener.gotRequest(); }));
        EXPECT_EQ(listener.received, "GET /traffic HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(listener.port()) +
                                         "\r\nauthorization: Bearer s3cret\r\nConnection: close\r\n\r\n");
        for (const QByteArray& piece : c.pieces) {
            listener.send(piece);
            QCoreApplication::processEvents();
        }
        if (c.closeAfter)
            listener.peer->disconnectFromHost();
        ASSERT_TRUE(processEventsUntil([&] { return reading.finished > 0; }));
        EXPECT_EQ(stream.status(), c.status);
        EXPECT_EQ(reading.body, c.body);
        EXPECT_EQ(stream.failure() ? std::optional(stream.failure()->failure()) : std::nullopt, c.failure);
        EXPECT_TRUE(processEventsUntil([&] { return listener.closed == 1; })) << "the connection is closed at the end";
        drainPostedEvents();
        EXPECT_EQ(reading.finished, 1);
    }
}

// A fast sender and a reader that does not read: the stream holds its three
// buffers' worth and leaves the rest in the connection; read later, the body
// arrives whole.
TEST(PlainHttpStream, AnAnswerNobodyReadsWaitsInTheConnection)
{
    Listener listener;
    PlainHttpStream stream(QStringLiteral("127.0.0.1"), listener.port(), "/traffic", {});
    ASSERT_TRUE(processEventsUntil([&] { return listener.gotRequest(); }));
    QByteArray sent;
    QByteArray answer = kChunkedHead;
    for (int i = 0; i < 64; ++i) {
        const QByteArray chunk(4096, char('a' + i % 26));
        sent += chunk;
        answer += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    listener.send(answer + "0\r\n\r\n");

    qint64 most = 0;
    ASSERT_TRUE(processEventsUntil([&] {
        most = std::max(most, stream.heldBytes());
        return stream.heldBytes() >= 3 * kBuffer;
    })) << "held " << stream.heldBytes();
    EXPECT_EQ(most, 3 * kBuffer);
    EXPECT_EQ(stream.bytesAvailable(), kBuffer);
    EXPECT_FALSE(stream.isFinished());

    Reading reading(stream);
    QByteArray got = stream.read(1 << 20);
    ASSERT_TRUE(processEventsUntil([&] {
        most = std::max(most, stream.heldBytes());
        return reading.finished > 0;
    }));
    got += reading.body;
    EXPECT_LE(most, 3 * kBuffer);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_FALSE(stream.failure().has_value());
}

TEST(PlainHttpStream, AnAbortOrARefusalEndsTheStreamOnce)
{
    {
        SCOPED_TRACE("aborted while the head is awaited");
        Listener listener;
        PlainHttpStream stream(QStringLiteral("127.0.0.1"), listener.port(), "/traffic", {});
        Reading reading(stream);
        ASSERT_TRUE(processEventsUntil([&] { return listener.gotRequest(); }));
        stream.abort();
        stream.abort();
        EXPECT_EQ(reading.finished, 1);
        ASSERT_TRUE(stream.failure().has_value());
        EXPECT_EQ(stream.failure()->failure(), TransportFailure::clientOther);
        EXPECT_TRUE(processEventsUntil([&] { return listener.closed == 1; }));
        drainPostedEvents();
        EXPECT_EQ(reading.finished, 1);
    }
    {
        SCOPED_TRACE("nobody listens");
        quint16 port = 0;
        {
            QTcpServer gone;
            gone.listen(QHostAddress::LocalHost, 0);
            port = gone.serverPort();
        }
        PlainHttpStream stream(QStringLiteral("127.0.0.1"), port, "/traffic", {});
        Reading reading(stream);
        ASSERT_TRUE(processEventsUntil([&] { return reading.finished > 0; }));
        ASSERT_TRUE(stream.failure().has_value());
        EXPECT_EQ(stream.failure()->failure(), TransportFailure::connectionRefused);
        EXPECT_FALSE(stream.status().has_value());
        drainPostedEvents();
        EXPECT_EQ(reading.finished, 1);
    }
}

}  // namespace plain_stream_test
