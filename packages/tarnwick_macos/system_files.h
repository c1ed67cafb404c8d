// Small readers of the system's own files (under /proc, /sys and /etc),
// always below a root folder: "/" on a running system, a fixture tree in
// tests. A fact that cannot be read is nothing, never an error.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick_macos {

class SystemFiles {
public:
    explicit SystemFiles(QString root = QStringLiteral("/"));

    // The file's bytes, at most `limit` of them; nothing when unreadable.
    std::optional<QByteArray> read(const QString& relative, qsizetype limit = 64 * 1024) const;
    // The file's text up to its first NUL byte, blanks trimmed; nothing when
    // unreadable or empty.
    std::optional<QString> fact(const QString& relative) const;
    bool exists(const QString& relative) const;
    // The names in a folder, sorted; nothing when the folder cannot be read.
    std::optional<QStringList> list(const QString& relative) const;

private:
    // `relative` (no leading "/") below the root.
    QString path(const QString& relative) const;

    QString root_;
};

}  // namespace tarnwick_macos
