// A stand-in for the backend: HTTPS (HTTP/1.1) on loopback addresses with
// scripted answers per method and path, a log of every request, and the
// failures a real network shows: a dropped or reset connection, an answer
// that is late (on injectable timers, so tests stay fast) or never comes, a
// TLS handshake that never completes, and a closed port. Plain-HTTP
// listeners serve the same scripts with the same failures.
#pragma once

#include "backend_double/test_certificate_authority.h"
#include "core/timers.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslSocket>
#include <QTcpServer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace backend_double {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct Answer {
    enum class Kind {
        respond,   // status, headers and body
        drop,      // close the connection without answering
        reset,     // reset the connection (RST) without answering
        hang,      // never answer; the connection stays open
        partial,   // send the head and half the body, then close
        raw,       // send `body` as the whole answer, bytes as they stand, then close
        rawHold,   // send `body` as it stands and keep the connection open without more
        takeOver,  // hand the connection to `takeOver` (a protocol upgrade); the double reads no more of it
        stream,    // status and headers, then the body made piece by piece by `produce` as the client reads
        trickle,   // status and headers, then `body` one byte every `trickleEvery` on the double's timers
    };
    // The body of a streamed answer: the bytes at `offset`, at most `max` of
    // them; empty at the end. Sent with its length when `streamLength` is
    // known, else chunked (and, when `produce` never ends, for ever).
    using Producer = std::function<QByteArray(qint64 offset, qint64 max)>;
    Kind kind = Kind::respond;
    int status = 200;
    HeaderList headers;
    QByteArray body;
    Millis delay{0};   // on the double's timers
    // For takeOver: the socket and the bytes the client sent after the request.
    std::function<void(QSslSocket* socket, QByteArray rest)> takeOver;
    // For stream.
    Producer produce;
    std::optional<qint64> streamLength;
    // For trickle.
    Millis trickleEvery{1000};

    static Answer json(int status, QByteArray body, HeaderList headers = {});
    static Answer text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
    static Answer empty(int status);
    static Answer of(Kind kind);
    Answer& after(Millis wait)
    {
        delay = wait;
        return *this;
    }
    Answer& withHeader(QByteArray name, QByteArray value)
    {
        headers.append({std::move(name), std::move(value)});
        return *this;
    }
};

struct RecordedRequest {
    int connection = 0;   // serial number of the TCP connection it came on
    QHostAddress localAddress;
    QHostAddress peerAddress;   // where the request came from
    bool encrypted = true;      // false on a plain-HTTP listener
    QString method;
    QString path;    // without the query
    QString query;
    HeaderList headers;   // as sent, in order
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const;
};

class BackendDouble : public QObject {
    Q_OBJECT
public:
    using Responder = std::function<Answer(const RecordedRequest&)>;

    explicit BackendDouble(const TestCertificateAuthority& ca = TestCertificateAuthority::shared(),
                           TimerFactory timers = defaultTimerFactory(), QObject* parent = nullptr);
    ~BackendDouble() override;

    // Listens on `address` (port 0: any free port). Further addresses share the port.
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    bool listenAlso(const QHostAddress& address);
    quint16 port() const { return port_; }
    // "https://<host>:<port><path>".
    QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;

    // Plain HTTP on `address` (port 0: any free port; further addresses
    // share the port), answered from the same scripts.
    bool listenPlain(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 plainPort() const { return plainPort_; }
    // "http://<host>:<port><path>".
    QString plainUrl(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;

    // Closes the ports on `address`, HTTPS and plain HTTP (new connections
    // are refused, open ones are cut), or on all of them; resume() listens
    // again on the ports that were open there.
    void refuse(const QHostAddress& address);
    void refuseAll();
    bool resume(const QHostAddress& address);
    // While held, new connections are accepted but the TLS handshake is never answered.
    void holdHandshakes(bool hold) { holdHandshakes_ = hold; }
    // Closes every open connection (the client's kept-alive ones included).
    void closeConnections();
    // Answers every late answer that is still waiting for its delay, now.
    int releaseDelayed();

    // A standing answer for method and path.
    void answer(const QString& method, const QString& path, Answer answer);
    // Answers used once each, in order, before the standing one.
    void answerOnce(const QString& method, const QString& path, Answer answer);
    void answerWith(const QString& method, const QString& path, Responder responder);
    // Answer for requests without a script (default: 404 with a JSON error body).
    void answerUnscripted(Answer answer) { unscripted_ = std::move(answer); }
    // Forgets every script, standing and once: every request is unscripted.
    void clearScripts()
    {
        once_.clear();
        standing_.clear();
    }

    const QList<RecordedRequest>& requests() const { return requests_; }
    QList<RecordedRequest> requestsTo(const QString& method, const QString& path) const;
    int count(const QString& method, const QString& path) const;
    int connectionsAccepted() const { return connectionSerial_; }
    // Connections still open (the client's kept-alive ones included).
    int openConnections() const;
    // Body bytes handed to the sockets by streamed and trickled answers.
    qint64 streamedBytes() const { return streamedBytes_; }
    void clearRequests() { requests_.clear(); }

signals:
    void requestReceived(int index);

private:
    struct Connection;
    class Listener;

    bool listenOn(const QHostAddress& address, quint16 port, bool plain);
    // Moves every listener of one kind, with one more on `added`, to a port
    // that is free on all their addresses.
    bool moveToCommonPort(const QHostAddress& added, bool plain);
    void accept(qintptr descriptor, const QHostAddress& local, bool plain);
    void readFrom(Connection* c);
    bool parseOne(Connection* c);
    Answer pickAnswer(const RecordedRequest& request);
    void perform(Connection* c, const Answer& answer);
    void performDelayed(Connection* c);
    void pump(Connection* c);
    void trickleStep(Connection* c);
    void endBody(Connection* c);
    void readQueuedLater(Connection* c);
    void forget(Connection* c);

    const TestCertificateAuthority& ca_;
    TimerFactory timers_;
    quint16 port_ = 0;
    quint16 plainPort_ = 0;
    QMap<QString, QPointer<QTcpServer>> listeners_;        // address text -> listener
    QMap<QString, QPointer<QTcpServer>> plainListeners_;   // address text -> listener
    QSet<QString> refusedPlain_;                            // plain addresses to reopen on resume()
    bool holdHandshakes_ = false;
    int connectionSerial_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
    QHash<QString, std::deque<Answer>> once_;
    QHash<QString, Responder> standing_;
    Answer unscripted_;
    QList<RecordedRequest> requests_;
    qint64 streamedBytes_ = 0;
};

}  // namespace backend_double
