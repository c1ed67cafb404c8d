#include "tarnwick_macos/hardware_info.h"

#include "tarnwick_macos/os_release.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

namespace tarnwick_macos {

namespace HardwareInfo {

namespace {

QString machineId(const SystemFiles& files)
{
    for (const char* relative : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
        if (const auto id = files.fact(QString::fromLatin1(relative)))
            return *id;
    }
    return QString();
}

QString model(const SystemFiles& files)
{
    for (const char* relative : {"sys/class/dmi/id/product_name", "proc/device-tree/model", "sys/firmware/devicetree/base/model"}) {
        if (const auto name = files.fact(QString::fromLatin1(relative)))
            return *name;
    }
    return QString();
}

QString osReleaseText(const SystemFiles& files)
{
    for (const char* relative : {"etc/os-release", "usr/lib/os-release"}) {
        if (const auto text = files.read(QString::fromLatin1(relative)))
            return osReleaseVersionId(*text);
    }
    return QString();
}

QString computerName(const SystemFiles& files)
{
    if (const auto info = files.read(QStringLiteral("etc/machine-info"))) {
        const QString pretty = prettyHostName(*info);
        if (!pretty.isEmpty())
            return pretty;
    }
    for (const char* relative : {"proc/sys/kernel/hostname", "etc/hostname"}) {
        if (const auto name = files.fact(QString::fromLatin1(relative)))
            return *name;
    }
    return QString();
}

}  // namespace

QString platformUuid(const QString& machineId)
{
    static const QRegularExpression kHex32(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!kHex32.match(machineId).hasMatch())
        return QString();
    QByteArray digest = QMessageAuthenticationCode::hash(QByteArray(kPlatformIdMessage),
                                                         QByteArray::fromHex(machineId.toLatin1()), QCryptographicHash::Sha256)
                            .left(16);
    // Marked as a name-based UUID of our own making (version 8, RFC variant).
    digest[6] = char((digest[6] & 0x0f) | 0x80);
    digest[8] = char((digest[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(digest).toString(QUuid::WithoutBraces).toUpper();
}

bool isPlaceholderSerial(const QString& serial)
{
    static const QStringList kFillers = {
        QStringLiteral("to be filled by o.e.m."), QStringLiteral("to be filled by o.e.m"), QStringLiteral("default string"),
        QStringLiteral("system serial number"),   QStringLiteral("chassis serial number"), QStringLiteral("serial number"),
        QStringLiteral("not specified"),          QStringLiteral("not applicable"),        QStringLiteral("none"),
        QStringLiteral("n/a"),                    QStringLiteral("na"),                    QStringLiteral("unknown"),
        QStringLiteral("invalid"),                QStringLiteral("oem"),                   QStringLiteral("o.e.m."),
        QStringLiteral("0123456789"),             QStringLiteral("123456789"),             QStringLiteral("1234567890"),
    };
    const QString s = serial.trimmed().toLower();
    if (s.isEmpty() || kFillers.contains(s))
        return true;
    // "0000000", "XXXXXXXX", "........": one character over and over.
    return s.count(s.front()) == s.size();
}

QString archWord(const QString& machine)
{
    return machine == QLatin1String("aarch64") || machine == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                                      : QStringLiteral("x64");
}

QString prettyHostName(const QByteArray& machineInfo)
{
    return shellFileValue(machineInfo, "PRETTY_HOSTNAME").trimmed();
}

QVariantMap collect(const SystemFiles& files)
{
    const QString serial = files.fact(QStringLiteral("sys/class/dmi/id/product_serial")).value_or(QString());
    // The running binary's own architecture when the kernel does not say.
    const QString machine = files.fact(QStringLiteral("proc/sys/kernel/arch"))
                                .value_or(QSysInfo::buildCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("aarch64")
                                                                                                     : QStringLiteral("x86_64"));
    QVariantMap info;
    info.insert(QStringLiteral("platformUUID"), platformUuid(machineId(files)));
    info.insert(QStringLiteral("serial"), isPlaceholderSerial(serial) ? QString() : serial);
    info.insert(QStringLiteral("model"), model(files));
    info.insert(QStringLiteral("osVersion"), versionTriple(osReleaseText(files)));
    info.insert(QStringLiteral("osBuild"), files.fact(QStringLiteral("proc/sys/kernel/osrelease")).value_or(QString()));
    info.insert(QStringLiteral("arch"), archWord(machine));
    info.insert(QStringLiteral("translated"), false);
    info.insert(QStringLiteral("computerName"), computerName(files));
    return info;
}

}  // namespace HardwareInfo

}  // namespace tarnwick_macos
