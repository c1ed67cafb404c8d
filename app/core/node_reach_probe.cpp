#include "core/node_reach_probe.h"

#include "core/one_shot_signal.h"
#include "core/time_limit.h"
#include "core/transport_error.h"

#include <QSet>

#include <cstring>

QString reachStepWire(ReachStep step)
{
    switch (step) {
    case ReachStep::ok: return QStringLiteral("ok");
    case ReachStep::timeout: return QStringLiteral("timeout");
    case ReachStep::refused: return QStringLiteral("refused");
    case ReachStep::unreachable: return QStringLiteral("unreach");
    case ReachStep::reset: return QStringLiteral("reset");
    case ReachStep::eof: return QStringLiteral("eof");
    case ReachStep::alert: return QStringLiteral("alert");
    case ReachStep::error: return QStringLiteral("err");
    case ReachStep::skipped: return QStringLiteral("-");
    case ReachStep::stub: return QStringLiteral("stub");
    case ReachStep::cached: return QStringLiteral("cached");
    }
    return QStringLiteral("err");
}

QString NodeReachResult::wire() const
{
    return QStringLiteral("dns=%1 dns_ms=%2 tcp=%3 tcp_ms=%4 tls=%5 tls_ms=%6")
        .arg(reachStepWire(dns_))
        .arg(dnsMs_)
        .arg(reachStepWire(tcp_))
        .arg(tcpMs_)
        .arg(reachStepWire(tls_))
        .arg(tlsMs_);
}

QString NodeReachResult::shortWire() const
{
    return QStringLiteral("tcp_") + reachStepWire(tcp_) + QStringLiteral("/tls_") + reachStepWire(tls_);
}

NodeReachResult NodeReachResult::withDns() const
{
    return NodeReachResult(ReachStep::cached, dnsMs_, tcp_, tcpMs_, tls_, tlsMs_);
}

// --- Classification -------------------------------------------------------

inline namespace core_node_reach_probe {

ReachStep tlsStepOf(const QString& message)
{
    const QString text = message.toLower();
    if (text.contains(QLatin1String("eof")) || text.contains(QLatin1String("closed")))
        return ReachStep::eof;
    if (text.contains(QLatin1String("reset")))
        return ReachStep::reset;
    if (text.contains(QLatin1String("alert")) || text.contains(QLatin1String("handshake failure")))
        return ReachStep::alert;
    if (text.contains(QLatin1String("protocol version")) || text.contains(QLatin1String("certificate")))
        return ReachStep::alert;
    return ReachStep::error;
}

std::optional<ReachStep> stepOfKind(TransportFailure failure)
{
    switch (failure) {
    case TransportFailure::connectTimeout: return ReachStep::timeout;
    case TransportFailure::connectionRefused: return ReachStep::refused;
    case TransportFailure::connectionReset:
    case TransportFailure::connectionAborted: return ReachStep::reset;
    case TransportFailure::networkUnreachable: return ReachStep::unreachable;
    default: return std::nullopt;
    }
}

// Windows system error numbers beside the socket ones of os_error:
// ERROR_CONNECTION_ABORTED, ERROR_SEM_TIMEOUT, ERROR_CONNECTION_REFUSED,
// ERROR_NETWORK_UNREACHABLE and ERROR_HOST_UNREACHABLE.
std::optional<ReachStep> stepOfCode(int code)
{
    if (os_error::isReset(code) || os_error::isAborted(code) || code == 1236)
        return ReachStep::reset;
    if (os_error::isTimedOut(code) || code == 121)
        return ReachStep::timeout;
    if (os_error::isRefused(code) || code == 1225)
        return ReachStep::refused;
    if (os_error::isNetUnreachable(code) || os_error::isHostUnreachable(code) || code == 1231 || code == 1232)
        return ReachStep::unreachable;
    return std::nullopt;
}

ReachStep stepOfText(const QString& message)
{
    const QString text = message.toLower();
    if (text.contains(QLatin1String("timed out")) || text.contains(QLatin1String("timeout")))
        return ReachStep::timeout;
    if (text.contains(QLatin1String("refused")))
        return ReachStep::refused;
    if (text.contains(QLatin1String("reset")))
        return ReachStep::reset;
    if (text.contains(QLatin1String("unreachable")))
        return ReachStep::unreachable;
    return ReachStep::error;
}

}  // namespace core_node_reach_probe

ReachStep classifyReachError(const std::exception& error)
{
    if (dynamic_cast<const TimeLimitExceeded*>(&error))
        return ReachStep::timeout;
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    if (transport && transport->layer() == TransportLayer::timeout)
        return ReachStep::timeout;
    if (transport && transport->layer() == TransportLayer::tls)
        return tlsStepOf(transport->message());
    if (!transport || transport->layer() != TransportLayer::socket)
        return ReachStep::error;
    if (const auto step = stepOfKind(transport->failure()))
        return *step;
    if (transport->osCode())
        if (const auto step = stepOfCode(*transport->osCode()))
            return *step;
    // The message already carries the OS error's own text.
    return stepOfText(transport->message());
}

ReachStep classifyReachError(std::exception_ptr error)
{
    if (!error)
        return ReachStep::error;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return classifyReachError(e);
    } catch (...) {
        return ReachStep::error;
    }
}

// --- Address picks ----------------------------------------------------------

bool isUsableNodeAddress(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        const quint32 first = v4 >> 24;
        if (first == 0 || first == 127 || first >= 224)
            return false;
        return (v4 & 0xFFFF0000u) != 0xA9FE0000u;   // 169.254.0.0/16
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        bool allZero = true;
        for (int i = 0; i < 16; ++i)
            allZero = allZero && bytes[i] == 0;
        return !allZero && !address.isLoopback() && !address.isLinkLocal() && !address.isMulticast();
    }
    return false;
}

inline namespace core_node_reach_probe {

QList<QHostAddress> ipv4Of(const QList<QHostAddress>& answer)
{
    QList<QHostAddress> out;
    for (const QHostAddress& a : answer)
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            out.append(a);
    return out;
}

}  // namespace core_node_reach_probe

// An answer that has IPv4 addresses is judged by them alone: a name that
// resolves to loopback IPv4 is a stub even when it also has global IPv6.
std::optional<QHostAddress> pickNodeTarget(const QList<QHostAddress>& answer)
{
    const QList<QHostAddress> v4 = ipv4Of(answer);
    for (const QHostAddress& a : v4.isEmpty() ? answer : v4)
        if (isUsableNodeAddress(a))
            return a;
    return std::nullopt;
}

std::optional<QString> pickNodeAddress(const QList<QHostAddress>& answer)
{
    const std::optional<QHostAddress> picked = pickNodeTarget(answer);
    if (!picked)
        return std::nullopt;
    return picked->toString();
}

QStringList pickNodeAddressSet(const QList<QHostAddress>& answer)
{
    const QList<QHostAddress> v4 = ipv4Of(answer);
    QStringList out;
    for (const QHostAddress& a : v4.isEmpty() ? answer : v4) {
        const QString text = a.toString();
        if (isUsableNodeAddress(a) && !out.contains(text))
            out.append(text);
    }
    return out;
}

// --- Connections -------------------------------------------------------------

inline namespace core_node_reach_probe {

TransportFailure failureOfErrno(int code)
{
    if (os_error::isRefused(code))
        return TransportFailure::connectionRefused;
    if (os_error::isReset(code))
        return TransportFailure::connectionReset;
    if (os_error::isTimedOut(code))
        return TransportFailure::connectTimeout;
    if (os_error::isNetUnreachable(code) || os_error::isHostUnreachable(code) || os_error::isNetDown(code))
        return TransportFailure::networkUnreachable;
    if (os_error::isAborted(code))
        return TransportFailure::connectionAborted;
    return TransportFailure::connectFailed;
}

TransportError osFailure(const QString& call, int code)
{
    return TransportError(failureOfErrno(code),
                          QStringLiteral("%1: %2").arg(call, QString::fromLocal8Bit(std::strerror(code))), code);
}

bool isIpAddress(const QHostAddress& address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol || address.protocol() == QAbstractSocket::IPv6Protocol;
}

TransportError closedDuringHandshake()
{
    return TransportError(TransportFailure::tlsHandshake, QStringLiteral("connection closed during handshake"));
}

// What a handshake's end means; nothing for a completed one.
std::optional<TransportError> handshakeFailureOf(const TlsHandshakeEnd& end)
{
    switch (end.kind) {
    case TlsHandshakeEnd::Kind::encrypted: return std::nullopt;
    case TlsHandshakeEnd::Kind::closed: return closedDuringHandshake();
    case TlsHandshakeEnd::Kind::failed: break;
    }
    // A peer that hangs up mid-handshake is a TLS failure of its own kind.
    if (end.error == QAbstractSocket::RemoteHostClosedError)
        return closedDuringHandshake();
    return transportErrorOf(end.error, end.text);
}

// The client side of a TLS handshake that takes any certificate.
QCoro::Task<> tlsHandshake(ReachStream* stream, QString serverName, Millis timeout, TimerFactory timers)
{
    OneShotSignal settled;
    std::optional<TransportError> failure;
    bool timedOut = false;
    stream->startTls(serverName, &settled, [&settled, &failure](TlsHandshakeEnd end) {
        if (settled.isDone())
            return;
        failure = handshakeFailureOf(end);
        settled.fire();
    });
    auto limit = timers(timeout, [&settled, &timedOut] {
        timedOut = true;
        settled.fire();
    });
    co_await settled.wait();
    if (timedOut)
        throw TimeLimitExceeded(timeout);
    if (failure)
        throw *failure;
}

struct Resolved {
    ReachStep step = ReachStep::error;
    QHostAddress target;
};

QCoro::Task<Resolved> resolveOnce(QString host, Millis limit, HostLookup lookup, TimerFactory timers)
{
    Resolved out;
    try {
        const QList<QHostAddress> answer = co_await withTimeLimit(lookup(host), limit, timers);
        if (const auto picked = pickNodeTarget(answer)) {
            out.step = ReachStep::ok;
            out.target = *picked;
        } else {
            out.step = answer.isEmpty() ? ReachStep::error : ReachStep::stub;
        }
    } catch (...) {
        out.step = classifyReachError(std::current_exception());
    }
    co_return out;
}

int msSince(const UptimeClock& clock, Millis start)
{
    return static_cast<int>(std::max<qint64>(0, (clock() - start).count()));
}

}  // namespace core_node_reach_probe

QCoro::Task<ReachSocket> systemReachConnect(std::shared_ptr<ReachDialer> dialer, QHostAddress target, quint16 port,
                                            std::optional<QHostAddress> source, Millis timeout, TimerFactory timers)
{
    if (!isIpAddress(target))
        throw TransportError(TransportFailure::connectFailed, QStringLiteral("connect: not an IP address"));
    if (source && source->protocol() != target.protocol())
        throw TransportError(TransportFailure::connectFailed,
                             QStringLiteral("bind: source %1 does not fit the target").arg(source->toString()));
    if (!dialer)
        throw TransportError(TransportFailure::connectFailed, QStringLiteral("connect: no dialer"));
    // Declared before the dial, so the dial and its call back into this
    // frame go first.
    OneShotSignal settled;
    const std::unique_ptr<PendingDial> dial = dialer->dial(target, port, source);
    if (!dial->settled()) {
        bool timedOut = false;
        dial->whenSettled(&settled, [&settled] { settled.fire(); });
        auto limit = timers(timeout, [&settled, &timedOut] {
            timedOut = true;
            settled.fire();
        });
        co_await settled.wait();
        // Abandoning the dial closes its socket.
        if (timedOut)
            throw TimeLimitExceeded(timeout);
    }
    if (const std::optional<DialFailure> failure = dial->failure())
        throw osFailure(failure->call, failure->osError);
    co_return dial->takeStream();
}

QCoro::Task<NodeReachResult> probeNodeReach(QString host, quint16 port, QString sniName, NodeReachOptions options)
{
    const UptimeClock now = options.uptime;
    const HostLookup& lookup = options.lookup;
    const ReachConnect connect =
        options.connect ? options.connect
                        : ReachConnect([dialer = options.dialer](QHostAddress target, quint16 port,
                                                                 std::optional<QHostAddress> source, Millis timeout,
                                                                 TimerFactory timers) {
                              return systemReachConnect(dialer, std::move(target), port, std::move(source), timeout,
                                                        std::move(timers));
                          });

    Millis start = now();
    Resolved resolved;
    QString literal = host;
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    if (const QHostAddress address(literal); !address.isNull()) {
        resolved.step = ReachStep::ok;
        resolved.target = address;
    } else {
        resolved = co_await resolveOnce(host, kReachDnsLimit, lookup, options.timers);
        if (resolved.step == ReachStep::timeout) {
            co_await waitFor(options.timers, kReachDnsRetryPause);
            resolved = co_await resolveOnce(host, kReachDnsRetryLimit, lookup, options.timers);
        }
    }
    const int dnsMs = msSince(now, start);
    if (resolved.step != ReachStep::ok)
        co_return NodeReachResult(resolved.step, dnsMs, ReachStep::skipped, 0, ReachStep::skipped, 0);

    start = now();
    ReachSocket socket;
    ReachStep tcp = ReachStep::ok;
    try {
        socket = co_await connect(resolved.target, port, options.sourceAddress, options.tcpTimeout, options.timers);
    } catch (...) {
        tcp = classifyReachError(std::current_exception());
    }
    const int tcpMs = msSince(now, start);
    if (tcp != ReachStep::ok || !options.tls || !socket)
        co_return NodeReachResult(ReachStep::ok, dnsMs, tcp, tcpMs, ReachStep::skipped, 0);

    start = now();
    ReachStep tls = ReachStep::ok;
    try {
        co_await tlsHandshake(socket.get(), sniName.isEmpty() ? host : sniName, options.tlsTimeout, options.timers);
    } catch (...) {
        tls = classifyReachError(std::current_exception());
    }
    const int tlsMs = msSince(now, start);
    socket.reset();
    co_return NodeReachResult(ReachStep::ok, dnsMs, ReachStep::ok, tcpMs, tls, tlsMs);
}
