// Location pings: the TCP connect time to the first three nodes of every
// location that is not down, measured from this machine's physical network
// cards (tunnel on or off), with a second chance on a DNS-over-HTTPS
// address for a node that did not answer on its DNS address. The records
// of a round feed the location picker and the report to the service.
#pragma once

#include "core/fast_check.h"
#include "core/json_read.h"
#include "core/locations_api.h"
#include "core/reach_dialer.h"
#include "core/timers.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// In this order; an intercepted ping is reported as "other".
enum class PingError { timeout, refused, unreach, reset, dns, other, intercepted };

QString wire(PingError error);

struct NodePing {
    QString host;
    std::optional<int> ms;
    std::optional<PingError> error;

    Json toJson() const;
    bool operator==(const NodePing&) const = default;
};

struct CountryPing {
    QString code;
    QList<NodePing> nodes;

    // The fastest node's time, or nothing when no node answered.
    std::optional<int> ms() const;
    // Why no node answered; nothing when one did.
    std::optional<PingError> error() const;
    // No node answered, and not only because something local answered for it.
    bool unreachable() const;
    // The pings without the intercepted ones; nothing when none is left.
    std::optional<CountryPing> measured() const;
    Json toJson() const;
    bool operator==(const CountryPing&) const = default;
};

struct PingRound {
    // In the order the locations came.
    QList<CountryPing> countries;
    // The round ran with the tunnel up.
    bool vpn = false;
    // Nodes measured through a card and directly; unknown with the tunnel up.
    std::optional<int> cardCount;
    std::optional<int> directCount;
    // Nodes measured again on a DNS-over-HTTPS address.
    int redns = 0;

    std::optional<CountryPing> operator[](const QString& code) const;
    // The index as read from loosely typed data: only a text is a key.
    std::optional<CountryPing> at(const QVariant& key) const;

    // "de=40 fi=x us=-": the ms, x for unreachable, - for nothing measured.
    QString wire() const;
    // "redns=<n>" when a node was measured again.
    std::optional<QString> rednsWire() const;
    // "path=card:<n>,direct:<n>" when both counts are known.
    std::optional<QString> pathWire() const;
    // {"vpn": "on"|"off", "results": [the measured form of each location]}.
    Json toReportJson() const;
    // Of the given codes, the one with the lowest ms (the first on a tie).
    std::optional<QString> fastestOf(const QStringList& codes) const;
    bool operator==(const PingRound&) const = default;
};

// --- Measuring ---------------------------------------------------------------------

// One TCP connect to `address:port` (from `source` when given) within
// `timeout`, over `dialer`: its time in ms, rounded from microseconds; the
// connection is closed at once. Fails with TimeLimitExceeded or a
// TransportError that keeps the OS error number.
QCoro::Task<int> tcpConnectMs(QHostAddress address, int port, std::optional<QHostAddress> source, Millis timeout,
                              std::shared_ptr<ReachDialer> dialer, TimerFactory timers = defaultTimerFactory());

using TcpConnectMs =
    std::function<QCoro::Task<int>(QHostAddress address, int port, std::optional<QHostAddress> source, Millis timeout)>;
// From a node host to its address text; nothing when it does not resolve.
using PingNodeResolver = std::function<QCoro::Task<std::optional<QString>>(QString host)>;
// A DNS-over-HTTPS IPv4 lookup leaving from the given local addresses.
using PingDohResolver = std::function<QCoro::Task<std::optional<QString>>(QString host, QStringList sources)>;

// The program hands in the system's dialer, resolver, card sources and
// DNS-over-HTTPS lookup. An empty `connect` means tcpConnectMs over
// `dialer`; an empty resolver, card reader or DNS-over-HTTPS lookup finds
// nothing.
struct LocationPingTools {
    std::shared_ptr<ReachDialer> dialer;
    TcpConnectMs connect;
    PingNodeResolver resolve;
    CardSourceReader readCards;
    PingDohResolver doh;
    TimerFactory timers = defaultTimerFactory();
};

struct LocationPingSettings {
    int nodesPerLocation = 3;
    int triesPerPath = 2;
    Millis connectTimeout{2000};
    // One try as a whole, connect and all.
    Millis tryLimit{2500};
    Millis resolveLimit{3000};
    int workers = 8;
    // A connect faster than this did not leave the machine.
    int interceptedBelowMs = 2;
};

// Keeps nothing between rounds; the caller runs one round at a time.
class LocationPinger {
public:
    explicit LocationPinger(LocationPingTools tools = {}, LocationPingSettings settings = {});

    // Nothing when there is no target; with the tunnel up also when no card
    // exists, no node answered, or the current node's host did not answer
    // (the pings then say nothing about the locations).
    QCoro::Task<std::optional<PingRound>> measure(QList<ServerLocation> locations, bool vpnOn, QString currentHost);

private:
    LocationPingTools tools_;
    LocationPingSettings settings_;
};
