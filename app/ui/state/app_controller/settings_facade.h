// The controller's reads and writes of the user's settings (the "settings" document).
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QObject;
enum class AppLanguage;
enum class ThemeMode;

class SettingsFacade : public FacadeBase<SettingsFacade> {
public:
    AppLanguage language() const;
    ThemeMode themeMode() const;
    bool autoConnect() const;
    bool autostart() const;
    bool autostartFailed() const;
    bool telemetryEnabled() const;
    bool promoNotices() const;
    // Run `slot` whenever the language, or the theme mode, in use moves, while `context` lives.
    QMetaObject::Connection connectLanguageChanged(const QObject* context, std::function<void()> slot);
    QMetaObject::Connection connectThemeModeChanged(const QObject* context, std::function<void()> slot);

    // Each sets the field, keeps the value over the restore when that has not
    // ended yet, saves the document and notifies.
    void setThemeMode(ThemeMode mode);
    void setLanguage(AppLanguage language);
    void setAutoConnect(bool on);
    void setPromoNoticesEnabled(bool on);

    // The user's reset: deletes and rewrites the document, then reconnects.
    QCoro::Task<bool> resetSettingsFile();

protected:
    SettingsFacade() = default;
    ~SettingsFacade() = default;
    SettingsFacade(const SettingsFacade&) = delete;
    SettingsFacade& operator=(const SettingsFacade&) = delete;
};
