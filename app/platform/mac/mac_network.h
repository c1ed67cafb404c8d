// The primary network state as the native side reads it from the system's
// dynamic store, what the engine derives from it (the network's signature,
// the uplink's kind, fake-IP DNS, a foreign tunnel on the default route), and
// the system's VPN services as "scutil --nc list" shows them.
#pragma once

#include "core/timers.h"
#include "platform/process_runner_io.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

struct MacNetworkState {
    std::optional<QString> ipv4Interface;
    std::optional<QString> ipv4Router;
    std::optional<QString> ipv6Interface;
    std::optional<QString> ipv6Router;
    QStringList ipv4Addresses;
    QStringList ipv6Addresses;
    QStringList dnsServers;
    std::optional<QString> hardware;

    // Wrong types are dropped, never an error.
    static MacNetworkState fromMap(const QVariantMap& reply);

    // Interfaces, routers, sorted IPv4 addresses and the distinct IPv6 /64
    // prefixes, one per line: two states are the same network exactly when
    // their signatures are equal. Address order and the host half of an IPv6
    // address (privacy addresses rotate) never count as a change.
    QString signature() const;
    // An interface with a router, on IPv4 or on IPv6.
    bool hasUplink() const;
    // The IPv4 primary interface, else the IPv6 one.
    std::optional<QString> uplinkInterface() const;
    // "uplink n=0", or "uplink n=1 types=<w> first=<w> mtu=0 gw4=<0|1> gw6=<0|1> v4=<n>".
    QString uplinkLine() const;
    // "none" without an uplink, else the uplink's kind ("wifi", "eth", "tunnel", ...).
    QString routeWord() const;
    // Some DNS server lies in 198.18.0.0/15, where fake-IP DNS resolvers answer.
    bool fakeIpDns() const;
    // Another VPN's tunnel carries the default route. Our own tunnel (its
    // address in 172.26.214.0/30 among the primary IPv4 addresses) is not
    // foreign: a core left running for the previous app process would
    // otherwise block our own connect as a conflicting VPN.
    bool foreignTunnelIsPrimary() const;
};

// Calls a method of the native channel and yields its reply.
using MacInvoke = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

// Invokes `method` on "tarnwick/mac".
QCoro::Task<QVariant> invokeMac(QString method, QVariant arguments);

// Calls `method` without arguments and gives its reply map when the native
// side answered with "ok" true; nothing for any other reply or a failed call.
QCoro::Task<std::optional<QVariantMap>> invokeMacOk(MacInvoke invoke, QString method);

// Nothing when the native side cannot tell (no answer, an error, "ok" not true).
QCoro::Task<std::optional<MacNetworkState>> readMacNetworkState(MacInvoke invoke = invokeMac);

// "utun…" and "ipsec…" interfaces; false for none.
bool isTunnelInterface(const std::optional<QString>& name);
// "tunnel", "ppp", "wifi", "eth", "wwan" or "other".
QString uplinkTypeWordMac(const std::optional<QString>& interface, const std::optional<QString>& hardware);
// Four dot-separated parts, the first 198 and the second 18 or 19.
bool isFakeIpAddress(const QString& text);
// The /64 prefix of an IPv6 address ("2001:db8:0:1"), zone ignored; nothing
// for an IPv4 or unreadable address.
std::optional<QString> ipv6Prefix64(const QString& address);

// The uplink line of the current state, or nothing when no state could be read.
QCoro::Task<std::optional<QString>> describeUplink(MacInvoke invoke = invokeMac);

// --- VPN services --------------------------------------------------------

struct MacVpnService {
    QString status;   // "Connected", "Connecting", "Disconnected", ...
    QString name;
    bool operator==(const MacVpnService&) const = default;
};

// A foreign VPN that holds the default route.
struct MacForeignVpn {
    std::optional<QString> name;   // the first connected or connecting service, if any
    bool fakeIpDns = false;
    bool operator==(const MacForeignVpn&) const = default;
};

inline constexpr Millis kVpnServicesTimeout{3000};

// The lines of "scutil --nc list" that name a service; other lines are skipped.
QList<MacVpnService> parseScutilNcList(const QString& text);
// Runs "/usr/sbin/scutil --nc list"; nothing on a non-zero exit, a failure
// to start or the time-out.
QCoro::Task<std::optional<QList<MacVpnService>>> readMacVpnServices(
    std::shared_ptr<ProcessRunner> runner = defaultProcessRunner(), Millis timeout = kVpnServicesTimeout);
// Connected or connecting services in order; with none, the foreign tunnel
// interface when one is primary ("utun" when it has no name). Nothing when
// neither input is known.
std::optional<QStringList> macConflictingVpns(const std::optional<MacNetworkState>& state,
                                              const std::optional<QList<MacVpnService>>& services);
// Nothing unless a foreign tunnel is primary.
std::optional<MacForeignVpn> foreignVpnHoldingDefaultRoute(const MacNetworkState& state,
                                                           const std::optional<QList<MacVpnService>>& services);
