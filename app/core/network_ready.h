// Whether a connect should first wait for the network, and for how long.
// Right after boot or a login start the network often comes up seconds
// later; later in the session only a machine known to have no uplink waits.
#pragma once

#include <QString>

#include <cstdint>

enum class UplinkState { present, absent, unknown };

inline constexpr qint64 kEarlyAfterBootMs = 300'000;
inline constexpr qint64 kNetworkWaitEarlyMs = 120'000;
inline constexpr qint64 kNetworkWaitLateMs = 90'000;

// A negative time since boot means unknown.
bool networkReadyNeedsUplink(qint64 msSinceBoot, const QString& source);
bool networkReadyApplies(UplinkState uplink, qint64 msSinceBoot, const QString& source);
qint64 networkReadyBudgetMs(qint64 msSinceBoot, const QString& source);

// "network_wait status=start source=<s> budget_ms=<n> since_boot_s=<n> link=<1|0|?>".
QString networkWaitStartLine(qint64 budgetMs, UplinkState uplink, qint64 msSinceBoot, const QString& source);
// "network_wait status=<s> waited_ms=<n> attempts=<n>".
QString networkWaitDoneLine(int attempts, const QString& status, qint64 waitedMs);
// "uplink_probe_fail error=<text>".
QString uplinkProbeFailLine(const QString& error);
