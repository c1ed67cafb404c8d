// The user's settings as the screens read and change them: the reads come from
// the preferences, the changes go through the settings store.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/content/content_store.h"

void SettingsFacade::setThemeMode(ThemeMode mode)
{
    self().settingsStore().setThemeMode(mode);
}

void SettingsFacade::setLanguage(AppLanguage language)
{
    self().settingsStore().setLanguage(language);
    self().content().onEnvironmentChanged();
}

void SettingsFacade::setAutoConnect(bool on)
{
    self().settingsStore().setAutoConnect(on);
}

void SettingsFacade::setPromoNoticesEnabled(bool on)
{
    self().settingsStore().setPromoNoticesEnabled(on);
}

QCoro::Task<bool> SettingsFacade::resetSettingsFile()
{
    return self().resetSettings();
}

AppLanguage SettingsFacade::language() const
{
    return self().prefs().language();
}

ThemeMode SettingsFacade::themeMode() const
{
    return self().prefs().themeMode();
}

bool SettingsFacade::autoConnect() const
{
    return self().prefs().autoConnect();
}

bool SettingsFacade::autostart() const
{
    return self().prefs().autostart();
}

bool SettingsFacade::autostartFailed() const
{
    return self().prefs().autostartFailed();
}

bool SettingsFacade::telemetryEnabled() const
{
    return self().prefs().telemetryEnabled();
}

bool SettingsFacade::promoNotices() const
{
    return self().prefs().promoNotices();
}

QMetaObject::Connection SettingsFacade::connectLanguageChanged(const QObject* context, std::function<void()> slot)
{
    return QObject::connect(&self().settingsStore(), &SettingsStore::languageChanged, context,
                            [slot = std::move(slot)](AppLanguage) { slot(); });
}

QMetaObject::Connection SettingsFacade::connectThemeModeChanged(const QObject* context, std::function<void()> slot)
{
    return QObject::connect(&self().settingsStore(), &SettingsStore::themeModeChanged, context,
                            [slot = std::move(slot)](ThemeMode) { slot(); });
}
