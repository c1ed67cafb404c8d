// Name lookups through the system resolver. Qt runs the lookup off the event
// loop, so a slow resolver never blocks it.
#pragma once

#include "core/host_lookup_io.h"

// The system resolver, any address family. Fails with a TransportError
// (hostNotFound) when the resolver reports an error. Has no time limit of
// its own: callers bound it on their timers.
QCoro::Task<QList<QHostAddress>> systemHostLookup(QString host);

// The system resolver as a HostResolver (core/host_resolve_io.h): an empty
// list for none or an error; never throws.
QCoro::Task<QList<QHostAddress>> resolveWithSystem(QString host);
