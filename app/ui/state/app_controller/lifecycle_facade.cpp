// The controller's start-up, shutdown, error, start-at-login and window
// hooks: each forwards to the lifecycle or the sequence that runs them.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/lifecycle_sequences.h"
#include "ui/state/app_controller/navigation_signals.h"

#include <QPointer>

QCoro::Task<> LifecycleFacade::init()
{
    return self().startup_->run();
}

QCoro::Task<> LifecycleFacade::shutdown()
{
    return self().shutdown_->run();
}

void LifecycleFacade::reportUncaughtException(const QString& error, std::optional<QString> stack)
{
    self().lifecycle().reportUncaughtException(error, std::move(stack));
}

void LifecycleFacade::logStartupFailure(const QString& text)
{
    self().lifecycle().logStartupFailure(text);
}

void LifecycleFacade::onWindowFocused()
{
    self().lifecycle().onWindowFocused();
}

void LifecycleFacade::onAppResumed()
{
    self().lifecycle().onAppResumed();
}

QCoro::Task<std::optional<bool>> LifecycleFacade::isWindowVisible()
{
    return self().lifecycle().isWindowVisible();
}

QCoro::Task<bool> LifecycleFacade::isWindowFocused()
{
    return self().lifecycle().isWindowFocused();
}

QCoro::Task<> LifecycleFacade::restoreWindow()
{
    return self().lifecycle().restoreWindow();
}

QMetaObject::Connection ScreenFacade::connectMinuteTick(const QObject* context, std::function<void()> slot)
{
    Lifecycle& life = self().lifecycle();
    life.followMinutes();
    return QObject::connect(&life, &Lifecycle::minuteTicked, context, std::move(slot));
}

QCoro::Task<bool> ScreenFacade::openUrlInBrowser(QString url)
{
    return self().lifecycle().openUrlInBrowser(std::move(url));
}

QCoro::Task<bool> ScreenFacade::openLink(QString url)
{
    QPointer<AppController> controller(&self());
    QCoro::Task<bool> opening = controller->lifecycle().openUrlInBrowser(url);
    const bool opened = co_await std::move(opening);
    if (!opened && controller)
        controller->navSignals().tellNotOpened(NotOpened{NotOpened::What::link, url});
    co_return opened;
}

void LifecycleFacade::onRelaunchActivation()
{
    self().lifecycle().onRelaunchActivation();
}

void LifecycleFacade::logTray(const QString& key, const QString& text)
{
    self().lifecycle().logTray(key, text);
}

void LifecycleFacade::onUriCommand(UriCommand command)
{
    self().lifecycle().onUriCommand(command);
}

QCoro::Task<> LifecycleFacade::setAutostart(bool enabled)
{
    return self().lifecycle().setAutostart(enabled);
}

QCoro::Task<> LifecycleFacade::checkSystemClock()
{
    return self().lifecycle().checkSystemClock();
}

