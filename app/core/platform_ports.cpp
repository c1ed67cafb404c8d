#include "core/platform_ports.h"

#include <QRegularExpression>
#include <QStringList>

bool UnusableDeviceIds::isUsable(const QString& id)
{
    static const QRegularExpression kFormat(QStringLiteral("^[0-9a-f]{64}$"));
    return kFormat.match(id).hasMatch() && !isUnusable(id);
}

bool UnusableDeviceIds::isUnusable(const QString& id)
{
    static const QStringList kUnusable = {
        QString(64, QLatin1Char('0')),
        QStringLiteral("be5be69f55e91af25e54ecc2154d4da359b67b3b27e25f5cc0b3ff54eb74dff3"),
        QStringLiteral("005c8f090ab85c60b05b53dcc2a8143d7416f4deccae064ecceb604ade84ba4f")};
    return kUnusable.contains(id.toLower());
}

QString macOsDisplayName(const QString& osVersionText)
{
    static const QRegularExpression kVersion(QStringLiteral(R"(Version ([\d.]+)(?: \(Build ([0-9A-Za-z]+)\))?)"));
    const auto m = kVersion.match(osVersionText);
    if (!m.hasMatch())
        return QStringLiteral("macOS");
    if (m.capturedLength(2) > 0)
        return QStringLiteral("macOS %1 (%2)").arg(m.captured(1), m.captured(2));
    return QStringLiteral("macOS ") + m.captured(1);
}
