// Name lookups as a function the probes take, so tests can script the
// answers; the program hands in the system resolver (platform/host_lookup_io).
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

// The addresses of a host name in the resolver's order. A failed lookup
// throws; an answer may be empty.
using HostLookup = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
