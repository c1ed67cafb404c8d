#include "platform/installed_apps.h"

#include <QHash>

namespace {

// Lives for the whole process; nothing is ever removed.
QHash<QString, InstalledApp>& knownApps()
{
    static QHash<QString, InstalledApp> apps;
    return apps;
}

}  // namespace

InstalledApp InstalledApp::fromKey(const QString& key)
{
    InstalledApp app;
    app.name = key;
    app.key = key;
    return app;
}

QString InstalledApp::toString() const
{
    return QStringLiteral("InstalledApp(") + name + QStringLiteral(", ") + key + QLatin1Char(')');
}

size_t qHash(const InstalledApp& app, size_t seed)
{
    return qHashMulti(seed, app.name, app.key, app.installedPath.value_or(QString()), app.installedPath.has_value(),
                      app.path.value_or(QString()), app.path.has_value());
}

void rememberInstalledApps(const QList<InstalledApp>& apps)
{
    for (const InstalledApp& app : apps)
        knownApps().insert(app.key, app);
}

std::optional<InstalledApp> knownInstalledApp(const QString& key)
{
    const auto it = knownApps().constFind(key);
    if (it == knownApps().cend())
        return std::nullopt;
    return *it;
}
