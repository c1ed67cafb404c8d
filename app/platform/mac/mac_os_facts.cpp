#include "platform/mac/mac_os_facts.h"

#include "core/os_header.h"
#include "core/platform_ports.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <sys/utsname.h>

namespace {

std::optional<MacVersion> versionOf(const QRegularExpressionMatch& m)
{
    if (!m.hasMatch())
        return std::nullopt;
    MacVersion v;
    v.major = m.captured(1).toInt();
    v.minor = m.captured(2).toInt();
    v.patch = m.capturedLength(3) > 0 ? m.captured(3).toInt() : 0;
    return v;
}

}  // namespace

std::optional<MacVersion> parseMacProductVersion(const QString& text)
{
    static const QRegularExpression kProduct(QStringLiteral(R"(^(\d{1,6})\.(\d{1,6})(?:\.(\d{1,6}))?$)"));
    return versionOf(kProduct.match(text.trimmed()));
}

std::optional<MacVersion> parseMacPlatformVersion(const QString& text)
{
    static const QRegularExpression kPlatform(QStringLiteral(R"(Version (\d{1,6})\.(\d{1,6})(?:\.(\d{1,6}))?\b)"));
    return versionOf(kPlatform.match(text));
}

QString platformOsVersionDescription()
{
#ifdef Q_OS_MACOS
    // The kernel's own version text would name the Darwin version, not macOS.
    const QString version = QSysInfo::productVersion();
    return version.isEmpty() ? QString() : QStringLiteral("Version ") + version;
#else
    utsname u{};
    if (uname(&u) != 0)
        return {};
    return QString::fromUtf8(u.version);
#endif
}

QString platformOsDisplayName()
{
#ifdef Q_OS_MACOS
    return macOsDisplayName(platformOsVersionDescription());
#else
    const QString name = QSysInfo::prettyProductName().trimmed();
    return name.isEmpty() || name.startsWith(QStringLiteral("Unknown")) ? QStringLiteral("Linux") : name;
#endif
}

namespace {

// One KEY=value of an os-release text, its shell quoting undone.
QString osReleaseValue(const QByteArray& text, const QByteArray& key)
{
    const QByteArray prefix = key + '=';
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(prefix))
            continue;
        QByteArray value = line.mid(prefix.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        QString out;
        const QString raw = QString::fromUtf8(value);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size())
                ++i;
            out.append(raw[i]);
        }
        return out.simplified();
    }
    return QString();
}

}  // namespace

QString osReleaseName(const QByteArray& osRelease)
{
    const QString name = osReleaseValue(osRelease, "NAME");
    if (name.isEmpty())
        return osReleaseValue(osRelease, "PRETTY_NAME");
    const QString version = osReleaseValue(osRelease, "VERSION_ID");
    return version.isEmpty() ? name : name + QLatin1Char(' ') + version;
}

QString platformOsName(const QString& root)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(root);
    const QString version = QSysInfo::productVersion();
    return version.isEmpty() ? QStringLiteral("macOS") : QStringLiteral("macOS ") + version;
#else
    for (const char* path : {"etc/os-release", "usr/lib/os-release"}) {
        QFile file(QDir(root).filePath(QString::fromLatin1(path)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString name = osReleaseName(file.read(64 * 1024));
        if (!name.isEmpty())
            return name;
        break;   // the first file present is the system's, as systemd reads it
    }
    return QStringLiteral("Linux");
#endif
}

QString macOsVersionHeader(const Sysctl& sysctl, const QString& platformDescription)
{
    auto version = parseMacProductVersion(sysctl.string(QStringLiteral("kern.osproductversion")).value_or(QString()));
    if (!version)
        version = parseMacPlatformVersion(platformDescription);
    if (!version)
        return {};
    return formatOsHeader(macMachineArch(sysctl), version->patch, version->major, version->minor);
}

QString macOsVersionHeader()
{
    return macOsVersionHeader(Sysctl::instance(), platformOsVersionDescription());
}

QString macMachineArch(const Sysctl& sysctl)
{
    return sysctl.integer(QStringLiteral("hw.optional.arm64")) == 1 ? QStringLiteral("arm64") : QStringLiteral("x64");
}

QString processArch()
{
#if defined(Q_PROCESSOR_ARM_64)
    return QStringLiteral("arm64");
#else
    return QStringLiteral("x64");
#endif
}

QString macDeviceModel(const Sysctl& sysctl)
{
    const QString model = composeDeviceModel(std::nullopt, sysctl.string(QStringLiteral("hw.model")));
    if (model.isEmpty())
        return {};
    return composeDeviceModel(QStringLiteral("Apple"), model);
}

HttpHeaders macDeviceProfile(const QString& osHeader, const Sysctl& sysctl)
{
    return DeviceHeaders::build(macDeviceModel(sysctl), numericOsVersion(osHeader));
}

std::optional<int64_t> macSecondsSinceBoot(const Sysctl& sysctl, const WallClock& now)
{
    const auto boot = sysctl.timeval(QStringLiteral("kern.boottime"));
    if (!boot)
        return std::nullopt;
    const qint64 ms = boot->msecsTo(now ? now() : QDateTime::currentDateTimeUtc());
    if (ms < 0)
        return std::nullopt;
    return ms / 1000;
}
