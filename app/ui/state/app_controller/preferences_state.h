// The user's choices that the settings screen and the shell read.
#pragma once

#include "ui/state/app_controller/theme_mode.h"
#include "ui/strings.h"

struct PreferencesState {
    AppLanguage language = AppLanguage::ru;
    ThemeMode themeMode = ThemeMode::light;
    bool autoConnect = false;
    bool autostart = false;
    // The last switch of start-at-login failed.
    bool autostartFailed = false;
    bool telemetryEnabled = true;
    bool promoNotices = true;
};
