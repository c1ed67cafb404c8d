// The controller's start-up, shutdown, error, start-at-login and window
// hooks: each forwards to the lifecycle that runs them.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"

QCoro::Task<> AppController::init()
{
    return lifecycle().init();
}

QCoro::Task<> AppController::shutdown()
{
    return lifecycle().shutdown();
}

void AppController::reportUncaughtException(const QString& error, std::optional<QString> stack)
{
    lifecycle().reportUncaughtException(error, std::move(stack));
}

void AppController::reportUncaughtException(const std::exception_ptr& error, std::optional<QString> stack)
{
    lifecycle().reportUncaughtException(error, std::move(stack));
}

void AppController::logStartupFailure(const QString& text)
{
    lifecycle().logStartupFailure(text);
}

void AppController::onWindowFocused()
{
    lifecycle().onWindowFocused();
}

void AppController::onAppResumed()
{
    lifecycle().onAppResumed();
}

QCoro::Task<std::optional<bool>> AppController::isWindowVisible()
{
    return lifecycle().isWindowVisible();
}

QCoro::Task<bool> AppController::isWindowFocused()
{
    return lifecycle().isWindowFocused();
}

QCoro::Task<> AppController::restoreWindow()
{
    return lifecycle().restoreWindow();
}

QCoro::Task<bool> AppController::openUrlInBrowser(QString url)
{
    return lifecycle().openUrlInBrowser(std::move(url));
}

void AppController::onRelaunchActivation()
{
    lifecycle().onRelaunchActivation();
}

void AppController::logTray(const QString& key, const QString& text)
{
    lifecycle().logTray(key, text);
}

void AppController::onUriCommand(UriCommand command)
{
    lifecycle().onUriCommand(command);
}

QCoro::Task<> AppController::setAutostart(bool enabled)
{
    return lifecycle().setAutostart(enabled);
}

QCoro::Task<> AppController::checkSystemClock()
{
    return lifecycle().checkSystemClock();
}
