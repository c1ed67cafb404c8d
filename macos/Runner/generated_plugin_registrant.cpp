#include "Runner/generated_plugin_registrant.h"

#include "tarnwick_macos/tarnwick_macos_plugin.h"
#include "third_party/quillmark/quillmark_plugin.h"

namespace tarnwick_macos {

namespace {

void registerTarnwickMacosPlugin(PluginRegistrar& registrar)
{
    TarnwickMacosPlugin::registerWithRegistrar(registrar);
}

void registerQuillmarkPlugin(PluginRegistrar& registrar)
{
    QuillmarkPlugin::registerWithRegistrar(registrar);
}

}  // namespace

const std::vector<GeneratedPlugin>& generatedPlugins()
{
    static const std::vector<GeneratedPlugin> plugins{
        {"FileSelectionPlugin", nullptr},
        {"TarnwickMacosPlugin", &registerTarnwickMacosPlugin},
        {"ScreenInfoPlugin", nullptr},
        {"QuillmarkPlugin", &registerQuillmarkPlugin},
        {"WindowManagementPlugin", nullptr},
    };
    return plugins;
}

void RegisterGeneratedPlugins(PluginRegistry& registry, const std::vector<GeneratedPlugin>& plugins)
{
    for (const GeneratedPlugin& plugin : plugins) {
        if (plugin.registerWith)
            plugin.registerWith(registry.registrarForPlugin(QString::fromLatin1(plugin.className)));
    }
}

}  // namespace tarnwick_macos
