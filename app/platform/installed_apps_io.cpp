#include "platform/installed_apps_io.h"

#include "platform/mac/mac_installed_apps.h"

QCoro::Task<QList<InstalledApp>> listInstalledApps()
{
    QList<InstalledApp> apps = co_await listMacInstalledApps();
    co_return apps;
}
