// Where the window program keeps and registers things, by the same rules as
// App's AppPaths: TARNWICK_HOME, when set, stands in for the home folder and
// the XDG base-folder variables are then ignored; otherwise an XDG variable
// that names an absolute path wins over its fallback under HOME.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick_macos {

class NativePaths {
public:
    // TARNWICK_HOME, else HOME; nothing when both are unset or empty.
    static std::optional<QString> home();
    // $XDG_DATA_HOME, else ~/.local/share.
    static std::optional<QString> dataHome();
    // $XDG_CONFIG_HOME, else ~/.config.
    static std::optional<QString> configHome();
    // The system's data folders, most important first: the absolute entries
    // of $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
    static QStringList systemDataFolders();
    // The log folder shared with App ("native.log" beside "app.log").
    static std::optional<QString> logFolder();

    // The folder of per-user sockets: "ru.tarnwick.mac" under TARNWICK_HOME
    // while it is set, else under $XDG_RUNTIME_DIR, else a per-user folder in
    // the temporary folder, and when that one is not private to the user
    // (another owner, a link, or open to others) "ru.tarnwick.mac" in the
    // user's cache folder. Created 0700; nothing when the folder it settles
    // on cannot be made private.
    static std::optional<QString> privateRuntimeFolder();
    // Creates `path` 0700, or accepts an existing real folder owned by this
    // user and closed to everyone else.
    static bool makePrivateFolder(const QString& path);

    // The program that system registrations name: the installed one when it
    // exists as an executable file, else the running one.
    static QString registeredProgram(const QString& installFolder);
    // The path of the running executable.
    static QString runningProgram();

private:
    // $XDG_CACHE_HOME, else ~/.cache.
    static std::optional<QString> cacheHome();
    // $XDG_STATE_HOME, else ~/.local/state.
    static std::optional<QString> stateHome();
    static std::optional<QString> xdgBase(const char* variable, const QString& fallback);
};

}  // namespace tarnwick_macos
