// The plugins of the window program, registered with the runtime in a fixed
// order. Entries whose package is not part of this build keep their place
// in the order and are skipped.
#pragma once

#include "runtime/plugin_registry.h"

#include <vector>

namespace tarnwick_macos {

struct GeneratedPlugin {
    const char* className;
    void (*registerWith)(PluginRegistrar& registrar);   // null: not in this build
};

// File selection, the program's own plugin, screen information, the tray
// icon, window management.
const std::vector<GeneratedPlugin>& generatedPlugins();

void RegisterGeneratedPlugins(PluginRegistry& registry, const std::vector<GeneratedPlugin>& plugins = generatedPlugins());

}  // namespace tarnwick_macos
