// Name lookups through the system resolver, as a function the probes take so
// tests can script the answers. Qt runs the lookup off the event loop, so a
// slow resolver never blocks it.
// Declared in core, which relies on it; platform/host_lookup_io.cpp implements it for this system.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

// The addresses of a host name in the resolver's order. A failed lookup
// throws; an answer may be empty.
using HostLookup = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

// The system resolver, any address family. Fails with a TransportError
// (hostNotFound) when the resolver reports an error. Has no time limit of
// its own: callers bound it on their timers.
QCoro::Task<QList<QHostAddress>> systemHostLookup(QString host);
