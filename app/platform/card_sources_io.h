// The machine's physical IPv4 source addresses ("cards") through which node
// probes are bound.
#pragma once

#include "core/timers.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

struct InterfaceAddress {
    QString interfaceName;
    QHostAddress address;
};

// The IPv4 addresses in listing order, without the app's own tunnel
// interfaces ("tarnwick-tun…") and tunnel network (172.26.214.0/30),
// loopback and link-local addresses.
QList<QHostAddress> physicalIpv4SourcesOf(const QList<InterfaceAddress>& listing);

// Reads the system's interface listing; an empty list on any failure.
QList<QHostAddress> physicalIpv4Sources();

// `deadline` belongs to the port's shape; the listing here is local and quick.
QCoro::Task<QList<QHostAddress>> readCardIpv4Sources(Millis deadline = Millis(1000));
