// One application of this machine that a user may send past the tunnel, and
// the process-wide cache of every application listed so far, so that screens
// can show a friendly name and an icon for an app key stored in the
// split-tunnel rules.
#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

struct InstalledApp {
    QString name;                            // display name; never empty
    QString key;                             // the app key as SplitTunnelRules stores it
    std::optional<QString> installedPath;    // absent for an app known only as a running program
    std::optional<QByteArray> icon;          // PNG data; absent when there was none
    std::optional<QString> path;             // absent when the entry's path was empty

    // An app known only by its key (typed by hand): name and key are the key.
    static InstalledApp fromKey(const QString& key);

    // The icon takes no part in equality.
    bool operator==(const InstalledApp& other) const
    {
        return name == other.name && key == other.key && installedPath == other.installedPath && path == other.path;
    }
    // "InstalledApp(<name>, <key>)".
    QString toString() const;
};

size_t qHash(const InstalledApp& app, size_t seed = 0);

// Puts each app into the known-apps cache under its key, replacing an older one.
void rememberInstalledApps(const QList<InstalledApp>& apps);
// The cached app for exactly this key; nothing when no listing produced it.
std::optional<InstalledApp> knownInstalledApp(const QString& key);
