// Whether a proxy node can be reached directly, outside the tunnel: does its
// name resolve to a usable address, does a TCP connection to its port open,
// does a TLS handshake complete. Each stage reports one step word and the
// time it took; a stage after a failed one is skipped. The address-pick
// rules here also serve the node-address resolvers.
#pragma once

#include "core/timers.h"
#include "core/host_lookup_io.h"
#include "core/reach_dialer.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

enum class ReachStep { ok, timeout, refused, unreachable, reset, eof, alert, error, skipped, stub, cached };

// "ok", "timeout", "refused", "unreach", "reset", "eof", "alert", "err",
// "-", "stub", "cached".
QString reachStepWire(ReachStep step);

class NodeReachResult {
public:
    NodeReachResult(ReachStep dns, int dnsMs, ReachStep tcp, int tcpMs, ReachStep tls, int tlsMs)
        : dns_(dns), dnsMs_(dnsMs), tcp_(tcp), tcpMs_(tcpMs), tls_(tls), tlsMs_(tlsMs)
    {
    }

    ReachStep dns() const { return dns_; }
    ReachStep tcp() const { return tcp_; }
    int tcpMs() const { return tcpMs_; }
    ReachStep tls() const { return tls_; }
    int tlsMs() const { return tlsMs_; }

    // "dns=ok dns_ms=0 tcp=ok tcp_ms=12 tls=eof tls_ms=30".
    QString wire() const;
    // "tcp_ok/tls_eof" (the word "short" is taken in C++).
    QString shortWire() const;
    // The same result with its address taken from the controller's cache.
    NodeReachResult withDns() const;

    bool operator==(const NodeReachResult&) const = default;

private:
    ReachStep dns_;
    int dnsMs_;
    ReachStep tcp_;
    int tcpMs_;
    ReachStep tls_;
    int tlsMs_;
};

// The step word of a stage's failure: time-outs, then TLS failures by their
// text, then socket failures by kind, OS error number (Linux, macOS and
// Windows values) and finally their text.
ReachStep classifyReachError(const std::exception& error);
ReachStep classifyReachError(std::exception_ptr error);

// Whether a resolver answer's address can be a node: not 0/8, 127/8,
// 169.254/16 or 224/4 and above for IPv4; not unspecified, loopback,
// link-local or multicast for IPv6.
bool isUsableNodeAddress(const QHostAddress& address);
// The usable addresses of an answer as texts, in answer order, without
// repeats: from its IPv4 addresses, or from all of them when it has none.
QStringList pickNodeAddressSet(const QList<QHostAddress>& answer);
// The one address a probe goes to: the first usable IPv4 address; only an
// answer without any IPv4 address falls back to its first usable one.
std::optional<QHostAddress> pickNodeTarget(const QList<QHostAddress>& answer);
// The same pick as text; nothing when no address is usable.
std::optional<QString> pickNodeAddress(const QList<QHostAddress>& answer);

// A connection handed between the stages; destroying it closes it.
using ReachSocket = std::unique_ptr<ReachStream>;

// Opens a TCP connection within `timeout` (on `timers`), leaving from
// `source` when one is given; fails with TimeLimitExceeded or a
// TransportError that keeps the OS error number. The connection comes back
// unencrypted.
using ReachConnect = std::function<QCoro::Task<ReachSocket>(QHostAddress target, quint16 port,
                                                            std::optional<QHostAddress> source, Millis timeout,
                                                            TimerFactory timers)>;

// The connect of the probes over `dialer` (the program hands in the
// system's): the target must be an IP address and the source one of its
// family; past `timeout` the connect is abandoned; a failed call keeps its
// exact OS error number. Without a dialer every connect fails.
QCoro::Task<ReachSocket> systemReachConnect(std::shared_ptr<ReachDialer> dialer, QHostAddress target, quint16 port,
                                            std::optional<QHostAddress> source, Millis timeout, TimerFactory timers);

inline constexpr Millis kReachDnsLimit{2000};
inline constexpr Millis kReachDnsRetryPause{1000};
inline constexpr Millis kReachDnsRetryLimit{1500};

struct NodeReachOptions {
    std::optional<QHostAddress> sourceAddress;
    Millis tcpTimeout{3000};
    bool tls = true;
    Millis tlsTimeout{3000};
    // Seams. The program hands in the system resolver and dialer; an empty
    // lookup resolves no name (an IP literal needs none). An empty connect
    // means systemReachConnect over `dialer`.
    HostLookup lookup;
    std::shared_ptr<ReachDialer> dialer;
    ReachConnect connect;
    TimerFactory timers = defaultTimerFactory();
    UptimeClock uptime = defaultUptimeClock();
};

// Never throws. `host` is a name or an IP literal; an empty `sniName` means
// the host. The handshake accepts any certificate: it only shows that a TLS
// server answers, and no data is sent over it.
QCoro::Task<NodeReachResult> probeNodeReach(QString host, quint16 port, QString sniName,
                                            NodeReachOptions options = {});
