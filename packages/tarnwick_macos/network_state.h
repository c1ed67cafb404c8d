// The "networkState" answer: a snapshot of the primary network
// configuration, as keyed dictionaries the way the Mac's dynamic store keeps
// them ("State:/Network/Global/IPv4", ...). App turns it into its network
// state to notice network changes, foreign tunnels and fake-IP DNS.
//
// On this platform the store is built from the system's files (under a root
// folder) and the interface addresses:
//   the default routes of "/proc/net/route" and "/proc/net/ipv6_route" give
//   "PrimaryInterface", "Router" and "PrimaryService" (the interface name
//   stands in for a service id); the addresses of an interface give its
//   "Addresses"; "ServerAddresses" come from "/run/systemd/resolve/resolv.conf"
//   when present, else "/etc/resolv.conf"; a service's "Interface" has
//   "Hardware" "AirPort" (wireless), "Ethernet" or "WWAN", and "Type" "PPP"
//   for a ppp link. No readable IPv4 route table: no store.
#pragma once

#include "tarnwick_macos/interface_addresses.h"
#include "tarnwick_macos/system_files.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick_macos {

// Keyed dictionaries of the network configuration.
class NetworkStore {
public:
    virtual ~NetworkStore() = default;
    // The value under `key`; an invalid QVariant when the key does not exist.
    virtual QVariant value(const QString& key) const = 0;
};

// Opens a store handle; nothing when none can be had.
using NetworkStoreOpener = std::function<std::unique_ptr<NetworkStore>()>;

namespace NetworkState {

// {"ok": false} without a store; else "ok" true and each dictionary that exists.
QVariantMap snapshot(const NetworkStoreOpener& open);
// Only the plain values of a dictionary: texts and numbers (booleans too) as
// they are, lists when every element is text; everything else is dropped.
QVariantMap plain(const QVariantMap& dictionary);

}  // namespace NetworkState

struct DefaultRoute {
    QString interface;
    QString router;   // empty when the route has no gateway
    quint32 metric = 0;
};

// The default route with the lowest metric of a "/proc/net/route" text.
std::optional<DefaultRoute> defaultIPv4Route(const QByteArray& table);
// The same for "/proc/net/ipv6_route"; reject routes and "lo" do not count.
std::optional<DefaultRoute> defaultIPv6Route(const QByteArray& table);
// The "nameserver" addresses of a resolv.conf text, in order.
QStringList nameServers(const QByteArray& resolvConf);

class LinuxNetworkStore final : public NetworkStore {
public:
    // Nothing when the IPv4 route table cannot be read.
    static std::unique_ptr<LinuxNetworkStore> open(const SystemFiles& files, const InterfaceAddressReader& addresses);

    QVariant value(const QString& key) const override;

private:
    LinuxNetworkStore(SystemFiles files, std::vector<InterfaceAddress> addresses) : files_(std::move(files)), addresses_(std::move(addresses)) {}
    QVariant global(const std::optional<DefaultRoute>& route) const;
    QVariant interfaceAddresses(const QString& interface, bool ipv6) const;
    QVariant serviceInterface(const QString& service) const;

    SystemFiles files_;
    std::vector<InterfaceAddress> addresses_;
    std::optional<DefaultRoute> ipv4_;
    std::optional<DefaultRoute> ipv6_;
    std::optional<QStringList> dns_;
};

NetworkStoreOpener linuxNetworkStore(SystemFiles files, InterfaceAddressReader addresses);

}  // namespace tarnwick_macos
