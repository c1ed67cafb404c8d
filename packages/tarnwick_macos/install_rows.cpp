#include "tarnwick_macos/install_rows.h"

#include "tarnwick_macos/tarnwick_macos_plugin.h"

namespace tarnwick_macos {

void bindInstallRows(TarnwickMacosPlugin& plugin, InstallSourceSettings source, InstalledAppsSettings apps)
{
    MacMethodTable& methods = plugin.methods();
    methods.bindBackground(QStringLiteral("installSource"),
                           [source](const MacArguments&) { return QVariant(InstallSource::collect(source)); });
    methods.bindBackground(QStringLiteral("installedApps"), [apps](const MacArguments&) {
        return QVariant(InstalledApps::gather(apps, InstalledApps::runningPrograms(apps)));
    });
}

}  // namespace tarnwick_macos
