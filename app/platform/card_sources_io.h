// The machine's physical IPv4 source addresses ("cards") through which node
// probes are bound.
#pragma once

#include "core/timers.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

struct InterfaceAddress {
    QString interfaceName;
    QHostAddress address;
};

// The IPv4 addresses in listing order, without the app's own tunnel
// interfaces ("tarnwick-tun…") and tunnel network (172.26.214.0/30),
// loopback and link-local addresses.
QList<QHostAddress> physicalIpv4SourcesOf(const QList<InterfaceAddress>& listing);

// The longest a listing may take, whatever deadline a caller gives.
inline constexpr Millis kInterfaceListingLimit{2000};

// The system's IPv4 interface addresses in its own order, asked of the
// kernel's routing socket and read as the event loop reports the answer
// (the loop never waits on it); nothing when the socket fails or `limit`
// passes first.
QCoro::Task<std::optional<QList<InterfaceAddress>>> listInterfaceAddresses(Millis limit,
                                                                           TimerFactory timers = defaultTimerFactory());

// Lists the interface addresses within the time it is given.
using InterfaceLister = std::function<QCoro::Task<std::optional<QList<InterfaceAddress>>>(Millis limit)>;

// The physical sources, listed within `deadline` (at most
// kInterfaceListingLimit); an empty list on a failure or when the time
// runs out.
QCoro::Task<QList<QHostAddress>> readCardIpv4Sources(Millis deadline = Millis(1000));
// The same over a lister and timers of the caller's choice.
QCoro::Task<QList<QHostAddress>> readCardIpv4Sources(Millis deadline, InterfaceLister lister, TimerFactory timers);
