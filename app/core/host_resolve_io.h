// IP literals, and the check whether a host name resolves within a budget
// on a resolver the caller hands in.
#pragma once

#include "core/timers.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The addresses of a host name; an empty list for none or an error.
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

// An IPv4 or IPv6 address written as text (brackets allowed around IPv6).
bool isIpLiteral(const QString& host);
// The address such a text names; nothing for a host name.
std::optional<QHostAddress> ipLiteralAddress(const QString& host);

// False for an empty host or a budget under 1 ms (no lookup is made); true
// at once for an IP literal; otherwise whether `resolver` finds an address
// within the budget. Never throws.
QCoro::Task<bool> hostResolves(QString host, Millis budget, HostResolver resolver,
                               TimerFactory timers = defaultTimerFactory());
