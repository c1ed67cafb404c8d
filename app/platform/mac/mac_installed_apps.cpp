#include "platform/mac/mac_installed_apps.h"

#include "core/split_tunnel.h"
#include "platform/channel_call.h"
#include "platform/mac/mac_channel.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

QString textAt(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QString lastSegment(const QString& path)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

bool isDesktopEntry(const QString& path)
{
    return path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive);
}

struct Kept {
    QVariantMap entry;
    QString path;
};

}  // namespace

bool macAppAllowed(const QString& bundleId, const QString& name, const QString& path)
{
    const QString id = bundleId.trimmed().toLower();
    if (id.startsWith(QLatin1String("com.apple.")))
        return false;
    // The client itself, also as the desktop entry it registers.
    const QString ownId = QStringLiteral("ru.tarnwick.mac");
    if (id == ownId || id == ownId + QStringLiteral(".desktop"))
        return false;
    static const QStringList systemPrefixes{QStringLiteral("/System/"),
                                            QStringLiteral("/Library/Apple/"),
                                            QStringLiteral("/Library/PrivilegedHelperTools/"),
                                            QStringLiteral("/bin/"),
                                            QStringLiteral("/sbin/")};
    for (const QString& prefix : systemPrefixes)
        if (path.startsWith(prefix))
            return false;
    // Desktop entries live under "/usr/share/applications"; programs under "/usr/" are the system's.
    if (path.startsWith(QLatin1String("/usr/")) && !isDesktopEntry(path))
        return false;
    const QString segment = lastSegment(path);
    if (segment.toLower().startsWith(QLatin1String("tarnwick")))
        return false;
    static const QRegularExpression uninstaller(QStringLiteral("uninstall|деинсталл|удален"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (uninstaller.match(segment).hasMatch() || uninstaller.match(name).hasMatch())
        return false;
    return true;
}

QList<InstalledApp> macInstalledAppsFrom(const QVariant& reply)
{
    if (reply.typeId() != QMetaType::QVariantList)
        return {};
    QList<Kept> kept;
    for (const QVariant& element : reply.toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = element.toMap();
        const QString path = textAt(entry, "path");
        if (!path.startsWith(QLatin1Char('/')))
            continue;
        if (macAppAllowed(textAt(entry, "bundleId"), textAt(entry, "name").trimmed(), path))
            kept.append(Kept{entry, path});
    }
    QStringList keptPaths;
    for (const Kept& k : kept)
        keptPaths << k.path;

    QList<InstalledApp> apps;
    QSet<QString> keys;
    for (const Kept& k : kept) {
        const bool nested = std::any_of(keptPaths.cbegin(), keptPaths.cend(), [&](const QString& other) {
            return k.path.startsWith(other + QLatin1Char('/'));
        });
        if (nested)
            continue;
        const QString segment = lastSegment(k.path);
        std::optional<QString> key;
        if (segment.endsWith(QLatin1String(".app"), Qt::CaseInsensitive)) {
            key = SplitTunnelRules::normalizeMacApp(segment);
        } else {
            const QString executable = textAt(k.entry, "executable").trimmed();
            if (!executable.isEmpty())
                key = SplitTunnelRules::normalizeMacApp(executable);
        }
        if (!key || keys.contains(*key))
            continue;
        InstalledApp app;
        app.key = *key;
        app.name = textAt(k.entry, "name").trimmed();
        if (app.name.isEmpty()) {
            app.name = segment;
            if (app.name.endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
                app.name.chop(4);
            if (app.name.isEmpty())
                app.name = *key;
        }
        const QVariant running = k.entry.value(QStringLiteral("running"));
        if (!(running.typeId() == QMetaType::Bool && running.toBool()))
            app.installedPath = k.path;
        const QVariant icon = k.entry.value(QStringLiteral("icon"));
        if (icon.typeId() == QMetaType::QByteArray && !icon.toByteArray().isEmpty())
            app.icon = icon.toByteArray();
        app.path = k.path;
        keys.insert(*key);
        apps.append(app);
    }
    std::stable_sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return a.name.toLower() < b.name.toLower();
    });
    return apps;
}

QCoro::Task<QList<InstalledApp>> listMacInstalledApps(TimerFactory timers, ChannelBus* bus, Millis limit)
{
    QVariant reply;
    try {
        reply = co_await invokeChannelWithin(QString::fromLatin1(kMacChannelName), QStringLiteral("installedApps"),
                                             QVariant(), limit, std::move(timers), bus);
    } catch (...) {
        co_return QList<InstalledApp>();
    }
    QList<InstalledApp> apps = macInstalledAppsFrom(reply);
    rememberInstalledApps(apps);
    co_return apps;
}
