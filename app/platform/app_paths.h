// The one place that turns the user's home folder into the folders where the
// client keeps its files.
//
// On macOS the folders are "Library/Application Support/Tarnwick" and
// "Library/Logs/Tarnwick" under the home folder. Elsewhere they sit under the
// platform's base folders: the data home ($XDG_DATA_HOME, else
// ~/.local/share) and the state home ($XDG_STATE_HOME, else ~/.local/state,
// logs in its "Tarnwick/logs"). The environment variable TARNWICK_HOME, when
// set, stands in for the home folder and the base-folder variables are then
// ignored, so tests get a private, predictable tree.
#pragma once

#include <QString>

#include <optional>

class AppPaths {
public:
    // TARNWICK_HOME, else HOME; nothing when both are unset or empty.
    static std::optional<QString> home();

    // A folder `relative` under the home folder; nothing without a home.
    static std::optional<QString> macHome(const QString& relative);
    // The application-support root; nothing without a home.
    static std::optional<QString> resolve();
    static QString updateDir();
    static QString stateDir();
    // The log folder; nothing without a home.
    static std::optional<QString> logs();
    // The folder of the running executable.
    static QString installDir();
    // The Windows payment page's data folder; unused on this platform.
    static std::optional<QString> webView2Data();
    static std::optional<QString> sub(const std::optional<QString>& base, const QString& name);

private:
    // The application-support root; without a home a private per-user folder
    // (0700, owned by this user) in the system temporary folder. Never empty.
    static QString macData();
};
