// The system's side of the bypass DNS choice: its DNS servers and the UDP
// probe that checks one of them answers.
#pragma once

#include "core/bypass_dns.h"
#include "core/timers.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

inline constexpr Millis kSystemDnsReadDeadline = Millis{1000};
inline constexpr Millis kDnsProbeTimeout = Millis{1500};

// This platform offers no readable list of adapters with their DNS servers:
// fails at once with UnsupportedOperation.
QCoro::Task<QList<SystemDnsAdapter>> readSystemDnsAdapters(Millis deadline = kSystemDnsReadDeadline);

QCoro::Task<BypassDnsChoice> chooseBypassDnsOnAdapters(TimerFactory timers = defaultTimerFactory(),
                                                       UptimeClock uptime = defaultUptimeClock());
QCoro::Task<BypassDnsChoice> chooseSystemBypassDns(TimerFactory timers = defaultTimerFactory(),
                                                   UptimeClock uptime = defaultUptimeClock());

// Sends one fresh A query (and once more after half the time-out) and waits
// for a matching answer from the server's address and port. Never throws.
QCoro::Task<bool> probeDnsServer(QString server, Millis timeout = kDnsProbeTimeout, quint16 port = 53,
                                 TimerFactory timers = defaultTimerFactory());
