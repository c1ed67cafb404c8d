// The background rows of "tarnwick/mac" about what is installed: the
// program's own download origin ("installSource") and the machine's
// applications ("installedApps").
#pragma once

#include "tarnwick_macos/install_source.h"
#include "tarnwick_macos/installed_apps.h"

namespace tarnwick_macos {

class TarnwickMacosPlugin;

void bindInstallRows(TarnwickMacosPlugin& plugin, InstallSourceSettings source = InstallSourceSettings::defaults(),
                     InstalledAppsSettings apps = InstalledAppsSettings::defaults());

}  // namespace tarnwick_macos
