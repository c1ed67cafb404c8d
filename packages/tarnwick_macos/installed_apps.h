// The applications of this machine for App's per-application picker: the
// desktop entries of the XDG application folders, then the programs of this
// user that run from the home folder or from a disk image, each with its
// path, name, identifier, program name and a small icon. Nothing is kept
// between calls; every call scans afresh.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <sys/types.h>

namespace tarnwick_macos {

struct InstalledAppsSettings {
    // The "applications" folders in shadowing order: the user's first.
    QStringList roots;
    // The icon theme folders ("icons" beside each "applications") and the pixmaps folder.
    QStringList iconFolders;
    // A running program below the home folder is listed.
    QString home;
    QString procRoot = QStringLiteral("/proc");
    // Programs under mounts of loop devices (attached disk images) are listed too.
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
    // "ru_RU" picks Name[ru_RU], then Name[ru], then Name.
    QString locale;
    int limit = 600;

    // $XDG_DATA_HOME, $XDG_DATA_DIRS (default "/usr/local/share:/usr/share"),
    // the user's home and the current locale.
    static InstalledAppsSettings defaults();
};

namespace InstalledApps {

// A program running outside the scanned entries.
struct Running {
    QString path;   // its executable
    QString name;   // the process name
};

// The scan proper: the entries of the folders, then the running programs
// that none of them starts, at most `limit` in all.
QVariantList gather(const InstalledAppsSettings& settings, const QList<Running>& running);
// This user's processes whose executable lies in the home folder or on a
// disk image, one per executable, in process id order.
QList<Running> runningPrograms(const InstalledAppsSettings& settings);
// Entry files of `folder`: names sorted by character code, hidden ones
// skipped, a ".desktop" name in any letter case taken as it is, a folder
// searched `depth - 1` further.
QStringList bundles(const QString& folder, int depth);
// The map of one entry file; nothing for an entry that is no application,
// hidden, kept off menus or a browser's app shortcut.
std::optional<QVariantMap> describe(const InstalledAppsSettings& settings, const QString& path, const QString& id);
// The file name without a trailing ".desktop" in any letter case.
QString displayName(const QString& path);
// The icon as a 64 x 64 PNG; nothing when only a vector icon or none is found.
std::optional<QByteArray> iconPNG(const InstalledAppsSettings& settings, const QString& icon);

}  // namespace InstalledApps

}  // namespace tarnwick_macos
