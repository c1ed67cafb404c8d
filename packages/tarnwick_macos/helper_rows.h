// The helper rows of "tarnwick/mac": "helperStatus", "helperInstall",
// "helperReinstall" and "helperOpenSettings", answered by one
// HelperInstaller, and the clean-up after a package install scheduled once
// at registration.
#pragma once

#include "tarnwick_macos/helper_installer.h"

#include <memory>

namespace tarnwick_macos {

class TarnwickMacosPlugin;

// The installer of a running program: the blessing takes the helper and its
// unit from the program's folder; a development build may name the status
// unit through TARNWICK_HELPER_UNIT.
std::shared_ptr<HelperInstaller> defaultHelperInstaller(const PluginEnvironment& environment);

// Binds the rows to `installer` (the default one when null).
void bindHelperRows(TarnwickMacosPlugin& plugin, std::shared_ptr<HelperInstaller> installer = nullptr);

}  // namespace tarnwick_macos
