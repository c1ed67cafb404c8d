// Whether this machine can run the tunnel at all, judged from the latest
// environment report and apart from any connect: hard blockers, softer
// warnings, and whether the check could see everything it needed.
#pragma once

#include "core/env_report.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

enum class TunnelBlocker { notElevated, coreMissing, noDiskSpace };
enum class TunnelWarning { driverNotInstalled, conflictingVpn };
// Readiness reasons of the other platform's installer. None apply here, so a
// capability's list of them is always empty.
enum class InstallerReason {};

// The value's name ("notElevated").
QString tunnelBlockerName(TunnelBlocker blocker);
QString tunnelWarningName(TunnelWarning warning);
// The hyphenated word of a reason; there are none on this platform.
QString installerReasonWord(InstallerReason reason);

// Below this much free space the core cannot be relied on to write its files.
inline constexpr qint64 kTunnelMinFreeMb = 64;

struct TunnelCapability {
    QList<TunnelBlocker> blockers;
    QList<TunnelWarning> warnings;
    QList<InstallerReason> installerReasons;
    bool conclusive = false;
    std::optional<QDateTime> checkedAt;

    bool hasFindings() const;
    // "unchecked", "ok", "inconclusive", or the findings joined by ","
    // ("notElevated,noDiskSpace,warn:conflictingVpn").
    QString wire() const;
    // "TunnelCapability(<wire>)".
    QString toString() const;

    friend bool operator==(const TunnelCapability&, const TunnelCapability&) = default;
};

TunnelCapability assessTunnel(const EnvReport& report);

// A search link of the vendor's update catalog for a driver of the other
// platform; the empty text here.
QString updateCatalogUrl(const QString& driverName);
