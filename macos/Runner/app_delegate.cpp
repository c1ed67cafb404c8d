#include "Runner/app_delegate.h"

#include "Runner/window_return.h"
#include "tarnwick_macos/tarnwick_macos_plugin.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace tarnwick_macos {

AppDelegate::AppDelegate(std::function<void()> terminate, QObject* parent)
    : RuntimeAppDelegate(parent), terminate_(std::move(terminate))
{
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

AppDelegate::~AppDelegate()
{
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    (void)hasVisibleWindows;
    if (auto* plugin = TarnwickMacosPlugin::shared())
        plugin->applicationReopened();
    return true;
}

TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (auto* plugin = TarnwickMacosPlugin::shared())
        return plugin->applicationShouldTerminate();
    return TerminateReply::now;
}

void AppDelegate::reopen(QWidget* window, const QString& activationToken)
{
    const bool visible = window && window->isVisible();
    if (!applicationShouldHandleReopen(visible) || !window)
        return;
    // A hidden window stays hidden: App decides on "relaunch" whether to show it.
    window_return::bringBack(window, activationToken);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance())
        return false;
    if (applicationShouldTerminate() == TerminateReply::now && terminate_)
        terminate_();
    // Later: the quit handshake ends the loop itself. Cancel: nothing happens.
    return true;
}

}  // namespace tarnwick_macos
