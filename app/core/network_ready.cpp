#include "core/network_ready.h"

#include "core/trace_line.h"

#include <algorithm>

namespace {

const QString kAutostart = QStringLiteral("autostart");

bool earlyAfterBoot(qint64 msSinceBoot)
{
    return msSinceBoot >= 0 && msSinceBoot < kEarlyAfterBootMs;
}

QString linkWord(UplinkState uplink)
{
    switch (uplink) {
    case UplinkState::present:
        return QStringLiteral("1");
    case UplinkState::absent:
        return QStringLiteral("0");
    case UplinkState::unknown:
        break;
    }
    return QStringLiteral("?");
}

}  // namespace

bool networkReadyNeedsUplink(qint64 msSinceBoot, const QString& source)
{
    return source != kAutostart && !earlyAfterBoot(msSinceBoot);
}

bool networkReadyApplies(UplinkState uplink, qint64 msSinceBoot, const QString& source)
{
    return source == kAutostart || earlyAfterBoot(msSinceBoot) || uplink == UplinkState::absent;
}

qint64 networkReadyBudgetMs(qint64 msSinceBoot, const QString& source)
{
    return source == kAutostart || earlyAfterBoot(msSinceBoot) ? kNetworkWaitEarlyMs : kNetworkWaitLateMs;
}

QString networkWaitStartLine(qint64 budgetMs, UplinkState uplink, qint64 msSinceBoot, const QString& source)
{
    return TraceLine(QStringLiteral("network_wait"))
        .add(QStringLiteral("status"), QStringLiteral("start"))
        .add(QStringLiteral("source"), source)
        .add(QStringLiteral("budget_ms"), budgetMs)
        .add(QStringLiteral("since_boot_s"), msSinceBoot < 0 ? qint64(-1) : msSinceBoot / 1000)
        .add(QStringLiteral("link"), linkWord(uplink));
}

QString networkWaitDoneLine(int attempts, const QString& status, qint64 waitedMs)
{
    return TraceLine(QStringLiteral("network_wait"))
        .add(QStringLiteral("status"), status)
        .add(QStringLiteral("waited_ms"), std::max<qint64>(waitedMs, 0))
        .add(QStringLiteral("attempts"), attempts);
}

QString uplinkProbeFailLine(const QString& error)
{
    return TraceLine(QStringLiteral("uplink_probe_fail")).add(QStringLiteral("error"), error);
}
