#include "core/transport_error.h"

#include <initializer_list>

namespace {

bool oneOf(int code, std::initializer_list<int> values)
{
    for (int v : values)
        if (v == code)
            return true;
    return false;
}

}  // namespace

TransportError::TransportError(TransportFailure failure, QString message, std::optional<int> osCode)
    : std::runtime_error(("TransportError: " + message).toStdString()), failure_(failure),
      message_(std::move(message)), osCode_(osCode)
{
}

TransportLayer TransportError::layer() const
{
    switch (failure_) {
    case TransportFailure::tlsHandshake:
        return TransportLayer::tls;
    case TransportFailure::hostNotFound:
    case TransportFailure::connectionRefused:
    case TransportFailure::networkUnreachable:
    case TransportFailure::connectTimeout:
    case TransportFailure::connectFailed:
    case TransportFailure::connectCancelled:
    case TransportFailure::connectionReset:
    case TransportFailure::brokenPipe:
    case TransportFailure::connectionAborted:
    case TransportFailure::socketOther:
        return TransportLayer::socket;
    case TransportFailure::proxyTunnel:
    case TransportFailure::clientOther:
        return TransportLayer::httpClient;
    case TransportFailure::closedBeforeHeader:
    case TransportFailure::closedWhileReceiving:
    case TransportFailure::malformedAnswer:
    case TransportFailure::undecodableBody:
        return TransportLayer::httpProtocol;
    case TransportFailure::timedOut:
        return TransportLayer::timeout;
    }
    return TransportLayer::httpClient;
}

namespace os_error {
bool isRefused(int c) { return oneOf(c, {111, 61, 10061}); }
bool isReset(int c) { return oneOf(c, {104, 54, 10054}); }
bool isTimedOut(int c) { return oneOf(c, {110, 60, 10060}); }
bool isHostUnreachable(int c) { return oneOf(c, {113, 65, 10065}); }
bool isNetUnreachable(int c) { return oneOf(c, {101, 51, 10051}); }
bool isNetDown(int c) { return oneOf(c, {100, 50, 10050}); }
bool isAddrNotAvailable(int c) { return oneOf(c, {99, 49, 10049}); }
bool isBrokenPipe(int c) { return oneOf(c, {32}); }
bool isAborted(int c) { return oneOf(c, {103, 53, 10053}); }
bool isLookupFailure(int c) { return oneOf(c, {11001, 11002, 11003, 11004, -2, -3}); }
}  // namespace os_error

TransportError transportErrorOf(QNetworkReply::NetworkError error, const QString& text, bool gotHead,
                                bool connectTimedOut)
{
    using E = QNetworkReply::NetworkError;
    using F = TransportFailure;
    if (connectTimedOut)
        return TransportError(F::connectTimeout, QStringLiteral("HTTP connection timed out"));
    switch (error) {
    case E::ConnectionRefusedError:
        return TransportError(F::connectionRefused, text);
    case E::ContentReSendError:   // closed before the answer; the body may not be sent twice
    case E::RemoteHostClosedError:
        // A reset and an orderly close look the same through the HTTP client;
        // what matters is whether the answer head had arrived.
        return TransportError(gotHead ? F::closedWhileReceiving : F::closedBeforeHeader, text);
    case E::HostNotFoundError:
        return TransportError(F::hostNotFound, text);
    case E::TimeoutError:
        return TransportError(F::connectTimeout, text);
    case E::OperationCanceledError:
        return TransportError(F::connectCancelled, text);
    case E::SslHandshakeFailedError:
        return TransportError(F::tlsHandshake, text);
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
        return TransportError(F::networkUnreachable, text);
    case E::UnknownNetworkError:
        return TransportError(gotHead ? F::closedWhileReceiving : F::connectFailed, text);
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
        return TransportError(F::proxyTunnel, text);
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
        return TransportError(gotHead ? F::malformedAnswer : F::closedBeforeHeader, text);
    default:
        return TransportError(F::clientOther, text);
    }
}

bool isHttpAnswer(QNetworkReply::NetworkError error, bool gotHead)
{
    if (error == QNetworkReply::NoError)
        return true;
    if (error == QNetworkReply::ContentReSendError)
        return false;
    // Statuses of 400 and above arrive as content, protocol or server errors
    // of the reply; with a head they are answers like any other.
    return gotHead && static_cast<int>(error) >= 200 && error != QNetworkReply::ProtocolFailure &&
           error != QNetworkReply::ProtocolUnknownError;
}

TransportError transportErrorOf(QAbstractSocket::SocketError error, const QString& text)
{
    using S = QAbstractSocket::SocketError;
    using F = TransportFailure;
    switch (error) {
    case S::ConnectionRefusedError:
        return TransportError(F::connectionRefused, text);
    case S::RemoteHostClosedError:
        return TransportError(F::connectionReset, text);
    case S::HostNotFoundError:
        return TransportError(F::hostNotFound, text);
    case S::SocketTimeoutError:
        return TransportError(F::connectTimeout, text);
    case S::NetworkError:
        return TransportError(F::networkUnreachable, text);
    case S::SslHandshakeFailedError:
    case S::SslInternalError:
    case S::SslInvalidUserDataError:
        return TransportError(F::tlsHandshake, text);
    case S::ProxyConnectionRefusedError:
    case S::ProxyConnectionClosedError:
    case S::ProxyConnectionTimeoutError:
    case S::ProxyNotFoundError:
    case S::ProxyProtocolError:
    case S::ProxyAuthenticationRequiredError:
        return TransportError(F::proxyTunnel, text);
    default:
        return TransportError(F::socketOther, text);
    }
}
