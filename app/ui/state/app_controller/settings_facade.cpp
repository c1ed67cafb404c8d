// The settings choices the screens make, kept by the settings store.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/settings_store.h"

void AppController::setThemeMode(ThemeMode mode)
{
    settingsStore().setThemeMode(mode);
}

void AppController::setLanguage(AppLanguage language)
{
    settingsStore().setLanguage(language);
}

void AppController::setAutoConnect(bool on)
{
    settingsStore().setAutoConnect(on);
}

void AppController::setPromoNoticesEnabled(bool on)
{
    settingsStore().setPromoNoticesEnabled(on);
}

QCoro::Task<bool> AppController::resetSettingsFile()
{
    return settingsStore().resetSettingsFile();
}
