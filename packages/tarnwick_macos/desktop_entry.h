// Desktop Entry files as the freedesktop rules want them: the quoting of the
// Exec value and the atomic write of an entry.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick_macos {

class DesktopEntry {
public:
    // One argument of an Exec value: quoted when it holds a reserved
    // character, with '"', '`', '$' and '\' escaped inside the quotes, every
    // '\' then doubled by the string rule, and "%" written "%%". Nothing for
    // an argument with a control character: a line break would add keys to
    // the file.
    static std::optional<QString> execArgument(const QString& argument);
    // The quoted arguments joined by blanks; nothing when one is refused.
    static std::optional<QString> execLine(const QStringList& arguments);

    // Writes `text` to `path` through a temporary file and a rename, creating
    // the folder; leaves an identical file alone. False on failure.
    static bool writeIfChanged(const QString& path, const QByteArray& text);
};

}  // namespace tarnwick_macos
