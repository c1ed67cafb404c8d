// The TCP connects and TLS handshakes of the node reach probe and the
// location pings, as a port core owns: core decides the time limits, what a
// failure means and what the probes answer; an implementation only opens
// the sockets and says what happened. platform/reach_dialer_io implements it
// for this system and the program hands that one in.
#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The operating-system call that failed ("socket", "bind" or "connect") and
// the exact error number it left.
struct DialFailure {
    QString call;
    int osError = 0;

    bool operator==(const DialFailure&) const = default;
};

// How a TLS handshake ended.
struct TlsHandshakeEnd {
    enum class Kind {
        encrypted,   // the handshake completed
        closed,      // the peer hung up before it completed
        failed,      // the socket or the TLS stack reported `error`
    };
    Kind kind = Kind::failed;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString text;   // the error's own text, for `failed`
};

// A connected TCP stream; destroying it closes the connection.
class ReachStream {
public:
    virtual ~ReachStream() = default;

    // Starts a TLS client handshake with `serverName` as the SNI name, taking
    // any server certificate; no data is sent over it. `onEnd` is called at
    // most once, from the event loop, and never after `context` is gone.
    virtual void startTls(QString serverName, QObject* context, std::function<void(TlsHandshakeEnd)> onEnd) = 0;
};

// A TCP connect under way; destroying it abandons the connect and closes its
// socket.
class PendingDial {
public:
    virtual ~PendingDial() = default;

    // The connect succeeded or failed (a call that fails at once leaves the
    // dial settled when it is handed back).
    virtual bool settled() const = 0;
    // `onSettled` is called once when a dial that has not settled yet
    // settles, from the event loop, and never after `context` is gone.
    virtual void whenSettled(QObject* context, std::function<void()> onSettled) = 0;
    // Why a settled dial failed; nothing when it connected.
    virtual std::optional<DialFailure> failure() const = 0;
    // The connected stream of a dial that settled without a failure, once.
    // Throws a TransportError when the connected socket cannot be taken over.
    virtual std::unique_ptr<ReachStream> takeStream() = 0;
};

class ReachDialer {
public:
    virtual ~ReachDialer() = default;

    // Starts a TCP connect to `target:port`, leaving from `source` when one is
    // given. The caller has checked that the target is an IPv4 or IPv6
    // address and that the source is one of the same family. Never throws:
    // a call that fails comes back as a settled dial with its failure.
    virtual std::unique_ptr<PendingDial> dial(QHostAddress target, quint16 port,
                                              std::optional<QHostAddress> source) = 0;
};
