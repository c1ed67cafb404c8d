// A failure below HTTP: what the HTTP client, the TLS stack or a socket
// reported instead of an answer. The kind is taken from the error kinds Qt
// and the operating system report (refused, reset, timed out, host not
// found, TLS failure), never from message texts, so the classifiers of the
// pipeline and the probes read the same facts on every system; only the
// probe classifier reads the text of a socket failure that neither its kind
// nor its code explains.
#pragma once

#include <QAbstractSocket>
#include <QNetworkReply>
#include <QString>

#include <optional>
#include <stdexcept>

enum class TransportFailure {
    // TLS
    tlsHandshake,          // handshake or certificate failure
    // socket layer
    hostNotFound,          // the name did not resolve
    connectionRefused,
    networkUnreachable,    // no route to the network or host, network down
    connectTimeout,        // connecting (TCP and TLS) took longer than allowed
    connectFailed,         // connecting failed for another reason
    connectCancelled,
    connectionReset,       // the peer reset an established connection
    brokenPipe,
    connectionAborted,
    socketOther,           // a socket failure known only by its OS error code, if any
    // HTTP client
    proxyTunnel,
    clientOther,
    // HTTP protocol
    closedBeforeHeader,    // the connection closed before the whole answer head arrived
    closedWhileReceiving,  // the connection closed in the middle of the body
    malformedAnswer,
    undecodableBody,       // the body does not decode with its character set
    // a time limit
    timedOut,
};

// The layers the classifiers distinguish.
enum class TransportLayer { tls, socket, httpClient, httpProtocol, timeout };

class TransportError : public std::runtime_error {
public:
    TransportError(TransportFailure failure, QString message, std::optional<int> osCode = std::nullopt);

    TransportFailure failure() const { return failure_; }
    TransportLayer layer() const;
    // The operating system's error number, when the failure came with one.
    const std::optional<int>& osCode() const { return osCode_; }
    const QString& message() const { return message_; }

private:
    TransportFailure failure_;
    QString message_;
    std::optional<int> osCode_;
};

// OS error numbers by meaning, with the values of Linux, macOS and Windows.
// None of the Linux values that collide with a macOS number here is ever a
// socket error, so one table serves both systems.
namespace os_error {
bool isRefused(int code);          // ECONNREFUSED 111 / 61 / 10061
bool isReset(int code);            // ECONNRESET 104 / 54 / 10054
bool isTimedOut(int code);         // ETIMEDOUT 110 / 60 / 10060
bool isHostUnreachable(int code);  // EHOSTUNREACH 113 / 65 / 10065
bool isNetUnreachable(int code);   // ENETUNREACH 101 / 51 / 10051
bool isNetDown(int code);          // ENETDOWN 100 / 50 / 10050
bool isAddrNotAvailable(int code); // EADDRNOTAVAIL 99 / 49 / 10049
bool isBrokenPipe(int code);       // EPIPE 32 / 32
bool isAborted(int code);          // ECONNABORTED 103 / 53 / 10053
// Resolver failures as socket errors carry them: Windows 11001-11004 and the
// negative getaddrinfo codes of Linux (EAI_NONAME -2, EAI_AGAIN -3). macOS
// resolver codes are small positive numbers that overlap errno values, so a
// macOS lookup failure is known by its kind (hostNotFound) instead.
bool isLookupFailure(int code);
}  // namespace os_error

// The transport error of a finished reply that brought no usable answer.
// `gotHead` tells whether the answer head had arrived before the failure;
// `connectTimedOut` whether the caller aborted it at its connect limit.
TransportError transportErrorOf(QNetworkReply::NetworkError error, const QString& text, bool gotHead,
                                bool connectTimedOut);
// Whether a finished reply carries an HTTP answer (any status, 4xx and 5xx
// included) rather than a transport failure; `gotHead` tells whether the
// answer head had arrived.
bool isHttpAnswer(QNetworkReply::NetworkError error, bool gotHead);
// The same for a plain or TLS socket.
TransportError transportErrorOf(QAbstractSocket::SocketError error, const QString& text);
