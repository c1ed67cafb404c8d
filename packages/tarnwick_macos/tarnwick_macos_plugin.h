// The window program's own plugin: the one place where App reaches the
// operating system through the window program.
//
// Its registration creates the four channels ("tarnwick/mac" answered here,
// "tarnwick/notify", "tarnwick/uri" and "tarnwick/autostart" by their
// bridges), makes the plugin receive links to open, and turns SIGTERM into an
// ordinary quit request, so that a SIGTERM gives App the same bounded chance
// to shut down cleanly as the Quit menu item.
#pragma once

#include "runtime/app_lifecycle.h"
#include "runtime/method_channel.h"
#include "runtime/plugin_registry.h"
#include "tarnwick_macos/autostart_bridge.h"
#include "tarnwick_macos/mac_methods.h"
#include "tarnwick_macos/notify_bridge.h"
#include "tarnwick_macos/plugin_environment.h"
#include "tarnwick_macos/uri_bridge.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QSocketNotifier;

namespace tarnwick_macos {

inline constexpr char kMacMethodChannelName[] = "tarnwick/mac";

class TarnwickMacosPlugin : public QObject, public ApplicationLifecycleDelegate {
    Q_OBJECT
public:
    // The registration entry: creates the instance (owned by the registrar's
    // view), its channels and bridges, and makes it the shared instance.
    static TarnwickMacosPlugin* registerWithRegistrar(PluginRegistrar& registrar, PluginEnvironment environment = {});
    // The registered instance, or null before the registration (and after its view is gone).
    static TarnwickMacosPlugin* shared();

    ~TarnwickMacosPlugin() override;

    // SIGTERM becomes a quit request on the main thread; once per instance.
    virtual void installTermHandler();
    // The "tarnwick/mac" method handler.
    virtual void handle(const MethodCall& call, ChannelResult result);
    // Links the system asks the program to open; every URL is claimed.
    bool handleOpen(const QList<QUrl>& urls) override;
    // The program was opened again while running: App hears "relaunch".
    virtual void applicationReopened();
    // Any quit request: the answer of the quit handshake.
    virtual TerminateReply applicationShouldTerminate();

    static ChannelReply badArgs(const MethodCall& call);

    NotifyBridge* notify() const { return notify_; }
    AutostartBridge* autostart() const { return autostart_; }

    MacMethodTable& methods() { return methods_; }
    const PluginEnvironment& environment() const { return environment_; }
    // The view App draws into; its window is the main window.
    QWidget* view() const { return view_; }

protected:
    TarnwickMacosPlugin(PluginEnvironment environment, QWidget* view);

private:
    PluginEnvironment environment_;
    QPointer<QWidget> view_;
    MacMethodTable methods_;
    NotifyBridge* notify_ = nullptr;
    UriBridge* uri_ = nullptr;
    AutostartBridge* autostart_ = nullptr;
    QSocketNotifier* termSource_ = nullptr;
};

// Binds the work of the "tarnwick/mac" rows; each group of methods binds its
// rows from its own file with one line here (mac_rows.cpp).
void bindMacRows(TarnwickMacosPlugin& plugin);

}  // namespace tarnwick_macos
