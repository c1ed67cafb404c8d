// The user's choices that the settings screen and the shell read. Each has
// a named read and a named write; persisting them is the settings
// document's work, which calls the writes at its place.
#pragma once

#include "ui/state/app_controller/preferences_state.h"

class Preferences {
public:
    AppLanguage language() const { return state_.language; }
    ThemeMode themeMode() const { return state_.themeMode; }
    bool autoConnect() const { return state_.autoConnect; }
    bool autostart() const { return state_.autostart; }
    // The last switch of start-at-login failed.
    bool autostartFailed() const { return state_.autostartFailed; }
    bool telemetryEnabled() const { return state_.telemetryEnabled; }
    bool promoNotices() const { return state_.promoNotices; }

    void setLanguage(AppLanguage language) { state_.language = language; }
    void setThemeMode(ThemeMode mode) { state_.themeMode = mode; }
    void setAutoConnect(bool on) { state_.autoConnect = on; }
    void setAutostart(bool on) { state_.autostart = on; }
    void setAutostartFailed(bool failed) { state_.autostartFailed = failed; }
    void setTelemetryEnabled(bool on) { state_.telemetryEnabled = on; }
    void setPromoNotices(bool on) { state_.promoNotices = on; }

private:
    PreferencesState state_;
};
