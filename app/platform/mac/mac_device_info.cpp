#include "platform/mac/mac_device_info.h"

#include "core/platform_ports.h"
#include "platform/mac/mac_os_facts.h"

#include <QRegularExpression>
#include <QSysInfo>

MacDeviceInfo MacDeviceInfo::of(const QString& hostName, const QString& osVersionText)
{
    static const QRegularExpression kLocalSuffix(QStringLiteral(R"(\.local$)"));
    QString name = hostName;
    name.remove(kLocalSuffix);
    return MacDeviceInfo{name.isEmpty() ? QStringLiteral("Mac") : name, macOsDisplayName(osVersionText)};
}

MacDeviceInfo MacDeviceInfo::current()
{
    MacDeviceInfo info = of(QSysInfo::machineHostName(), platformOsVersionDescription());
    info.os = platformOsDisplayName();
    return info;
}
