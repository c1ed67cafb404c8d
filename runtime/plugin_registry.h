// How native plugins join the runtime: the view controller hands each plugin
// a registrar, keyed by the plugin's class name, through which the plugin
// reaches the channel switchboard, the host view and the application events.
#pragma once

#include <QString>

class ChannelBus;
class QWidget;
class ApplicationLifecycleDelegate;

class PluginRegistrar {
public:
    virtual ~PluginRegistrar() = default;
    // Where the plugin creates its channels.
    virtual ChannelBus* messenger() = 0;
    // The view App draws into (its window is the main window).
    virtual QWidget* view() = 0;
    // Application events (links to open) reach `delegate` from now on.
    virtual void addApplicationDelegate(ApplicationLifecycleDelegate* delegate) = 0;
};

class PluginRegistry {
public:
    virtual ~PluginRegistry() = default;
    virtual PluginRegistrar& registrarForPlugin(const QString& pluginClassName) = 0;
};
