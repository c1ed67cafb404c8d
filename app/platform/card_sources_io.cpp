#include "platform/card_sources_io.h"

#include "core/adapter_inventory.h"

#include <QNetworkInterface>

QList<QHostAddress> physicalIpv4SourcesOf(const QList<InterfaceAddress>& listing)
{
    QList<QHostAddress> sources;
    for (const InterfaceAddress& entry : listing) {
        if (entry.interfaceName.trimmed().toLower().startsWith(QLatin1String(kTarnwickTunName)))
            continue;
        const QHostAddress& a = entry.address;
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal())
            continue;
        // Our own tunnel may sit on an interface of another name (utunN on
        // macOS): probing through it would measure the tunnel, not the node.
        if (isTarnwickTunAddress(a.toString()))
            continue;
        sources << a;
    }
    return sources;
}

QList<QHostAddress> physicalIpv4Sources()
{
    try {
        QList<InterfaceAddress> listing;
        for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry& entry : nic.addressEntries())
                listing.append({nic.name(), entry.ip()});
        }
        return physicalIpv4SourcesOf(listing);
    } catch (...) {
        return {};
    }
}

QCoro::Task<QList<QHostAddress>> readCardIpv4Sources(Millis deadline)
{
    Q_UNUSED(deadline);
    co_return physicalIpv4Sources();
}
