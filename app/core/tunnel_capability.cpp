#include "core/tunnel_capability.h"

#include <QStringList>

QString tunnelBlockerName(TunnelBlocker blocker)
{
    switch (blocker) {
    case TunnelBlocker::notElevated:
        return QStringLiteral("notElevated");
    case TunnelBlocker::coreMissing:
        return QStringLiteral("coreMissing");
    case TunnelBlocker::noDiskSpace:
        return QStringLiteral("noDiskSpace");
    }
    return QString();
}

QString tunnelWarningName(TunnelWarning warning)
{
    switch (warning) {
    case TunnelWarning::driverNotInstalled:
        return QStringLiteral("driverNotInstalled");
    case TunnelWarning::conflictingVpn:
        return QStringLiteral("conflictingVpn");
    }
    return QString();
}

QString installerReasonWord(InstallerReason) { return QString(); }

bool TunnelCapability::hasFindings() const
{
    return !blockers.isEmpty() || !warnings.isEmpty() || !installerReasons.isEmpty();
}

QString TunnelCapability::wire() const
{
    if (!checkedAt)
        return QStringLiteral("unchecked");
    if (!hasFindings())
        return conclusive ? QStringLiteral("ok") : QStringLiteral("inconclusive");
    QStringList parts;
    if (!conclusive)
        parts << QStringLiteral("inconclusive");
    for (const TunnelBlocker blocker : blockers)
        parts << tunnelBlockerName(blocker);
    for (const TunnelWarning warning : warnings)
        parts << QStringLiteral("warn:") + tunnelWarningName(warning);
    for (const InstallerReason reason : installerReasons)
        parts << QStringLiteral("setup:") + installerReasonWord(reason);
    return parts.join(QLatin1Char(','));
}

QString TunnelCapability::toString() const { return QStringLiteral("TunnelCapability(") + wire() + QLatin1Char(')'); }

TunnelCapability assessTunnel(const EnvReport& report)
{
    TunnelCapability capability;
    if (!report.checkedAt)
        return capability;
    if (report.elevated == Probe::no)
        capability.blockers << TunnelBlocker::notElevated;
    if (report.core == Probe::no)
        capability.blockers << TunnelBlocker::coreMissing;
    if (report.freeMb && *report.freeMb < kTunnelMinFreeMb)
        capability.blockers << TunnelBlocker::noDiskSpace;
    if (report.driver == Probe::no)
        capability.warnings << TunnelWarning::driverNotInstalled;
    if (report.conflicts && !report.conflicts->isEmpty())
        capability.warnings << TunnelWarning::conflictingVpn;
    capability.conclusive = report.conclusive();
    capability.checkedAt = report.checkedAt;
    return capability;
}

QString updateCatalogUrl(const QString&) { return QString(); }
