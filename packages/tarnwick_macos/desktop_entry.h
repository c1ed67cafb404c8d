// Desktop Entry files as the freedesktop rules want them: the quoting of the
// Exec value, the reading of an entry's keys and the atomic write of an entry.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick_macos {

class DesktopEntry {
public:
    // The quoted arguments joined by blanks; nothing when one is refused.
    static std::optional<QString> execLine(const QStringList& arguments);

    // The value of `key` in the entry's main group, as written (trimmed);
    // empty when it has none.
    static QString value(const QByteArray& text, const QByteArray& key);
    // The program an entry file's Exec starts (its first word, quotes and
    // escapes undone); nothing when the file cannot be read or has no Exec.
    static std::optional<QString> execProgram(const QString& path);
    // The program's icon name in the desktop's icon theme.
    static constexpr char kIconName[] = "ru.tarnwick.mac";
    // The Icon value of an entry for `program`: the theme's name where the
    // hicolor theme holds the icon in one of `dataFolders` (as the package
    // installs it), else the largest icon rendered into `program`'s bundle
    // ("icons/<n>x<n>/apps/ru.tarnwick.mac.png"); empty when there is none.
    static QString bundleIcon(const QString& program, const QStringList& dataFolders);
    // The same over the user's and the system's data folders.
    static QString bundleIcon(const QString& program);

    // Writes `text` to `path` through a temporary file and a rename, creating
    // the folder; leaves an identical file alone. False on failure.
    static bool writeIfChanged(const QString& path, const QByteArray& text);

private:
    // One argument of an Exec value: quoted when it holds a reserved
    // character, with '"', '`', '$' and '\' escaped inside the quotes, every
    // '\' then doubled by the string rule, and "%" written "%%". Nothing for
    // an argument with a control character: a line break would add keys to
    // the file.
    static std::optional<QString> execArgument(const QString& argument);
};

}  // namespace tarnwick_macos
