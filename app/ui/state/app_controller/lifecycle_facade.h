// The controller's start-up, shutdown, error, start-at-login and window hooks.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <optional>

enum class UriCommand;

class LifecycleFacade : public FacadeBase<LifecycleFacade> {
public:
    QCoro::Task<> init();
    QCoro::Task<> shutdown();

    // The sink of the app's error hooks; never throws.
    void reportUncaughtException(const QString& error, std::optional<QString> stack = std::nullopt);
    void logStartupFailure(const QString& text);
    void onWindowFocused();
    void onUriCommand(UriCommand command);

    // The other platform's second-launch path; not called on this one.
    void onRelaunchActivation();
    void onAppResumed();

    // Nothing when the window does not answer within 300 ms.
    QCoro::Task<std::optional<bool>> isWindowVisible();
    QCoro::Task<bool> isWindowFocused();
    QCoro::Task<> setAutostart(bool enabled);
    QCoro::Task<> checkSystemClock();

    // The tray and window wiring's log: one line per key and minute.
    void logTray(const QString& key, const QString& text);

    // Brings the window to the front (an update that must be installed asks for it).
    QCoro::Task<> restoreWindow();

protected:
    LifecycleFacade() = default;
    ~LifecycleFacade() = default;
    LifecycleFacade(const LifecycleFacade&) = delete;
    LifecycleFacade& operator=(const LifecycleFacade&) = delete;
};
